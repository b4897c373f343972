/*
 * Checks how meeting notes become text to be read aloud: a title, a heading for each section that
 * has items, then one sentence per line. The fixture holds a record with English notes, and tests
 * add notes in other languages or change the title before asking for the text. Speaker labels are
 * replaced by known names, and closing punctuation follows the language of the notes.
 */
#include <gtest/gtest.h>

#include <string>

#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/ReadAloud/ReadAloudText.hpp"

namespace nelva {
namespace {

// All items share one id; the tests compare just the spoken text, so it need not be unique.
NoteItem item(NoteKind kind, std::string text, std::optional<std::string> owner = {},
              std::optional<std::string> due = {}) {
  return NoteItem{.id = "8D7A5C1E-0000-4000-8000-000000000001",
                  .kind = kind,
                  .text = std::move(text),
                  .owner = std::move(owner),
                  .due = std::move(due)};
}

class ReadAloudNotes : public ::testing::Test {
 protected:
  ReadAloudNotes() {
    record.title = "Weekly sync";
    record.notesLanguage = NotesLanguage::english;
    // Speaker 2 is left without a name on purpose, so the label itself should be read for that
    // owner.
    record.speakerNames = {{"Speaker 1", "Rahim"}};
    MeetingNotes english{.title = "Sync", .language = NotesLanguage::english};
    english.summary = {item(NoteKind::summary, "Speaker 1 presented the budget")};
    english.actions = {item(NoteKind::action, "Send the deck.", "Speaker 2", "Friday"),
                       item(NoteKind::action, "Book the room", "Speaker 1"),
                       item(NoteKind::action, "Call the client?")};
    english.questions = {item(NoteKind::question, "  Who owns hiring?  ")};
    record.notes.push_back(english);
  }
  MeetingRecord record;
};

TEST_F(ReadAloudNotes, ReadsTitleHeadingsAndItemsOnePerLine) {
  // The record's title wins over "Sync", the title of the notes. "Send the deck." loses its full
  // stop so that owner and due date can follow after commas, while the question mark in "Call the
  // client?" is kept and gets no full stop after it. Decisions are empty, so they have no heading.
  EXPECT_EQ(ReadAloudText::notes(record, std::nullopt),
            "Weekly sync.\n"
            "Summary.\n"
            "Rahim presented the budget.\n"
            "Action items.\n"
            "Send the deck, Speaker 2, Friday.\n"
            "Book the room, Rahim.\n"
            "Call the client?\n"
            "Open questions.\n"
            "Who owns hiring?");
}

TEST_F(ReadAloudNotes, WithoutNotesInTheLanguageTheTextIsEmpty) {
  // There is no fallback to the English notes when the language asked for is missing.
  EXPECT_EQ(ReadAloudText::notes(record, NotesLanguage::bangla), "");
  EXPECT_EQ(ReadAloudText::notes(MeetingRecord{}, std::nullopt), "");
}

TEST_F(ReadAloudNotes, BanglaNotesUseBanglaHeadingsAndTheDanda) {
  // With the record's title empty, the title of the notes is read instead.
  record.title.clear();
  MeetingNotes bangla{.title = "সাপ্তাহিক বৈঠক", .language = NotesLanguage::bangla};
  bangla.decisions = {item(NoteKind::decision, "বাজেট অনুমোদন হয়েছে"),
                      item(NoteKind::decision, "Launch হবে সোমবার.")};
  bangla.actions = {item(NoteKind::action, "রিপোর্ট পাঠানো।", "Speaker 1", "রবিবার")};
  record.notes.push_back(bangla);
  // The danda after the action's text is dropped before the owner and date are added, then put at
  // the end. The decision that already ends in a full stop keeps it and gets no danda.
  EXPECT_EQ(ReadAloudText::notes(record, NotesLanguage::bangla),
            "সাপ্তাহিক বৈঠক।\n"
            "সিদ্ধান্ত।\n"
            "বাজেট অনুমোদন হয়েছে।\n"
            "Launch হবে সোমবার.\n"
            "করণীয়।\n"
            "রিপোর্ট পাঠানো, Rahim, রবিবার।");
}

TEST_F(ReadAloudNotes, BanglishNotesReadWithTheEnglishHeadings) {
  // The record now holds two sets of notes, so this also shows that the language picks the right
  // one.
  MeetingNotes banglish{.title = "Sync", .language = NotesLanguage::banglish};
  banglish.summary = {item(NoteKind::summary, "Budget final holo")};
  record.notes.push_back(banglish);
  EXPECT_EQ(ReadAloudText::notes(record, NotesLanguage::banglish),
            "Weekly sync.\nSummary.\nBudget final holo.");
}

}  // namespace
}  // namespace nelva
