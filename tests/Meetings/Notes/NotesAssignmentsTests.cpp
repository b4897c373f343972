// Owners and due dates of actions decided from the transcript line each action came from:
// personal and named commitments, explicit deadlines, and the whole decision per item.

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"

namespace nelva {
namespace {

using testing::spokenLine;

TEST(NotesPersonalCommitment, IsTheSpeakersOwnFutureTask) {
  struct Case {
    const char* text;
    bool personal;
  };
  // The line needs a first-person subject with a promise after it, in English, in Bangla script or
  // in Bangla written with Latin letters, and the promise may follow an earlier sentence. The
  // curly apostrophe works like the straight one. A negation, a condition or a question turns the
  // answer to false, and so does "we", because that names no single person.
  const Case cases[] = {
      {"I'll send the deck tomorrow", true},
      {"Sure, I’ll do it", true},
      {"ami kal report pathabo", true},
      {"আমি কাল রিপোর্ট পাঠাবো", true},
      {"ঠিক আছে। আমি দেখব", true},
      {"I WILL check it", true},  // matched lower-cased
      {"I won't send it", false},
      {"If I will go", false},
      {"Can I send it?", false},
      {"We will do it", false},
      {"I will", false},  // no word after it
      {"Hi, will do", false},
      {"আমি করব না", false},
      {"আমি ভাবছি করবোটা", false},  // the verb runs on into more letters
      {"ami kal ekta report likhe tarpor sobar sathe alochona kore tarpor boss ke dekhiye "
       "tarpor abar check kore tarpor pathabo",
       false},  // the verb lies more than 90 characters away
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NotesWriter::personalCommitment(c.text), c.personal);
  }
}

// The result is the name as it stands in the set, not as the line says it: "Rahim" gives "Rahim
// Uddin", and "asha" gives "Asha".
TEST(NotesNamedCommitment, GivesTheOneKnownNameTheLineHandsTheTaskTo) {
  const std::set<std::string> known{"Rahim Uddin", "Asha", "Bilal Khan", "শাহানা"};
  struct Case {
    const char* text;
    std::set<std::string> speakers;
    std::optional<std::string> expected;
  };
  // A first name that fits two speakers, such as Bilal with both a Khan and an Ahmed, is ambiguous
  // and gives nothing. "Me" and "Speaker" belong to labels and are not taken as names, even when
  // the set holds them. Naming a person is not enough either: "Asha knows the plan" hands over no
  // task, and a question or a "not" cancels the handover.
  const Case cases[] = {
      {"Rahim will send the deck", known, "Rahim Uddin"},
      {"Asha, please share the file", known, "Asha"},
      {"asha, Please share the file", known, "Asha"},
      {"Bilal Khan will review it", known, "Bilal Khan"},
      {"Rahim will not send it", known, std::nullopt},
      {"Will Asha send it?", known, std::nullopt},
      {"Bilal will check", {"Bilal Khan", "Bilal Ahmed"}, std::nullopt},
      {"শাহানা কাল রিপোর্ট পাঠাবে", known, "শাহানা"},
      {"Rahim rahim rahim will go", known, std::nullopt},  // the name is three words here
      {"Me will do it", {"Me"}, std::nullopt},
      {"Speaker will do it", {"Speaker 2"}, std::nullopt},
      {"Karim will send it", known, std::nullopt},  // nobody known
      {"Asha will send it, not Bilal", known, std::nullopt},
      {"Asha knows the plan", known, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NotesWriter::namedCommitment(c.text, c.speakers), c.expected);
  }
}

TEST(NotesExplicitDeadline, GivesTheLinesOneDeadlinePhraseInItsOwnWords) {
  struct Case {
    const char* text;
    const char* task;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"I will send the deck by Friday", "Send the deck", "by Friday"},
      {"কাল বিকেল ৫টার মধ্যে পাঠাবো", "Send the report", "কাল বিকেল ৫টার মধ্যে"},
      {"Send it by Friday or by Monday", "Send it", std::nullopt},
      {"Finish until Friday", "Finish", std::nullopt},
      {"Not by Friday", "Send", std::nullopt},
      {"Send it tomorrow", "Send it tomorrow", "tomorrow"},
      {"Send it tomorrow", "Send it", std::nullopt},
      {"I will send it tomorrow", "Send it", "tomorrow"},
      {"Done before next monday at 10am", "Finish", "before next monday at 10am"},
      {"Please send it no later than 5 pm", "Send", "no later than 5 pm"},
      {"Friday-er moddhe dite hobe", "Deliver", "Friday-er moddhe"},
      {"৩টার আগে জানাও", "Tell", "৩টার আগে"},
      {"Send it by EOD", "Send", "by EOD"},
      {"আজকে পাঠাও", "আজকে পাঠাও", "আজকে"},
      {"The tomorrowland build", "Build", std::nullopt},  // not a whole word
      {"We met on Friday", "Meet", std::nullopt},         // a day alone is no deadline
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NotesWriter::explicitDeadline(c.text, c.task), c.expected);
  }
}

NoteItem action(std::string text, std::optional<double> time,
                std::optional<std::string> owner = std::nullopt,
                std::optional<std::string> due = std::nullopt) {
  return testing::noteItem(NoteKind::action, std::move(text), time, std::move(owner),
                           std::move(due));
}

// The two fields that the assignment step may change. The defaulted comparison lets one check
// cover both, and `Assigned{}` stands for an item left with neither.
struct Assigned {
  std::optional<std::string> owner;
  std::optional<std::string> due;
  bool operator==(const Assigned&) const = default;
};

// GoogleTest finds this operator through the namespace of `Assigned` and prints, for example,
// "owner Asha, due -"; without it a failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const Assigned& a) {
  return out << "owner " << a.owner.value_or("-") << ", due " << a.due.value_or("-");
}

// Runs a list of one item and hands back its owner and due, checking on the way that id, text and
// time come through unchanged. Tests that need several items at once call `assignments`
// themselves.
Assigned assignedOne(const NoteItem& item, const std::vector<TranscriptLine>& lines,
                     const SpeakerNameMap& names = {}) {
  const auto result = NotesWriter::assignments({item}, lines, names);
  // ASSERT_EQ does not compile in a function that returns a value, so the size is checked with
  // EXPECT_EQ.
  EXPECT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].id, item.id);
  EXPECT_EQ(result[0].text, item.text);
  EXPECT_EQ(result[0].time, item.time);
  return {result[0].owner, result[0].due};
}

TEST(NotesAssignments, OtherKindsLoseOwnerAndDue) {
  // For an action this line would confirm both Asha and "by Friday", so the kind of the item is
  // the one reason they are cleared.
  const std::vector<TranscriptLine> lines{spokenLine(10, "Me", "Asha will decide by Friday")};
  for (NoteKind kind : {NoteKind::summary, NoteKind::decision, NoteKind::question}) {
    NoteItem item = action("Decide", 10, "Asha", "by Friday");
    item.kind = kind;
    EXPECT_EQ(assignedOne(item, lines), (Assigned{}));
  }
}

TEST(NotesAssignments, AnActionNeedsExactlyOneSpokenLineAtItsTime) {
  // Owner and due both agree with the line used below, so when they vanish the cause is the search
  // for the line and not its words.
  const auto item = action("Send it", 10, "Me", "tomorrow");
  // No line, a line 0.02 s away, two lines at once, and a dictated one.
  EXPECT_EQ(assignedOne(item, {}), (Assigned{}));
  EXPECT_EQ(assignedOne(item, {spokenLine(10.02, "Me", "I will send it tomorrow")}), (Assigned{}));
  // Both lines lie within 0.01 s of the item, so neither can be picked as its source.
  EXPECT_EQ(assignedOne(item, {spokenLine(10, "Me", "I will send it tomorrow"),
                               spokenLine(10.005, "Them", "ok tomorrow")}),
            (Assigned{}));
  EXPECT_EQ(assignedOne(item, {spokenLine(10, "Me", "I will send it tomorrow", true)}),
            (Assigned{}));
  // An item without a time matches no line, not even one at second 0, so a missing time must not
  // be read as zero.
  EXPECT_EQ(assignedOne(action("Send it", {}, "Me"), {spokenLine(0, "Me", "I will")}),
            (Assigned{}));
  // Within 0.01 s it is that line.
  EXPECT_EQ(assignedOne(item, {spokenLine(10.009, "Me", "I will send it tomorrow")}),
            (Assigned{"Me", "tomorrow"}));
}

TEST(NotesAssignments, OwnersAndDuesFollowTheLine) {
  struct Case {
    const char* name;
    NoteItem item;
    TranscriptLine line;
    Assigned expected;
  };
  // Turns speaker labels into names, and results carry the name: a task promised by "Speaker 2"
  // belongs to "Rahim Uddin". "Me" has no entry.
  const SpeakerNameMap names{{"Speaker 2", "Rahim Uddin"}, {"Speaker 3", "Asha"}};
  // What the line commits to outweighs the owner the item came with: the first case arrives with
  // Asha and leaves with the speaker. Without a commitment the given owner survives if the line
  // names that person, if it is the speaker's own label, or if it is a group and the line has a
  // group word such as "সবাই". A given due needs to be in the line and to name a time: "Friday"
  // stays as it is, "ASAP" gives way to "by Friday", and "the demo" goes although the line says
  // it. A Bangla weekday matches its English name and keeps its own spelling.
  const Case cases[] = {
      {"first person: the speaker",
       action("Send the deck", 5, "Asha"),
       spokenLine(5, "Speaker 2", "I'll send the deck"),
       {"Rahim Uddin", std::nullopt}},
      {"pronoun owner skipped, speaker by commitment",
       action("Do it", 5, "I"),
       spokenLine(5, "Speaker 3", "I will do it"),
       {"Asha", std::nullopt}},
      {"named in the line",
       action("Send the deck", 5, "Rahim"),
       spokenLine(5, "Speaker 3", "Rahim will send the deck"),
       {"Rahim Uddin", std::nullopt}},
      {"owner the line names survives",
       action("Share it", 5, "Bilal"),
       spokenLine(5, "Speaker 3", "Bilal has the file, share it"),
       {"Bilal", std::nullopt}},
      {"owner the line does not name goes",
       action("Share it", 5, "Bilal"),
       spokenLine(5, "Speaker 3", "share it soon"),
       {std::nullopt, std::nullopt}},
      {"owner given as the speaker's label",
       action("Check", 5, "Speaker 3"),
       spokenLine(5, "Speaker 3", "checking that"),
       {"Asha", std::nullopt}},
      {"group owner with a group word",
       action("Review", 5, "team"),
       spokenLine(5, "Me", "সবাই মিলে করব"),
       {"team", std::nullopt}},
      {"group owner without one",
       action("Review", 5, "Everyone"),
       spokenLine(5, "Me", "review it later"),
       {std::nullopt, std::nullopt}},
      {"due the line says and that names a time",
       action("Ship", 5, std::nullopt, "Friday"),
       spokenLine(5, "Me", "ship it by Friday"),
       {std::nullopt, "Friday"}},
      {"due replaced by the line's deadline",
       action("Ship", 5, std::nullopt, "ASAP"),
       spokenLine(5, "Me", "ship it by Friday"),
       {std::nullopt, "by Friday"}},
      {"due the line does not say removed",
       action("Ship", 5, std::nullopt, "ASAP"),
       spokenLine(5, "Me", "ship it soon"),
       {std::nullopt, std::nullopt}},
      {"Bangla due in an English line",
       action("Ship", 5, std::nullopt, "শুক্রবার"),
       spokenLine(5, "Me", "ship on friday"),
       {std::nullopt, "শুক্রবার"}},
      {"a due without a time word is not kept",
       action("Ship", 5, std::nullopt, "the demo"),
       spokenLine(5, "Me", "ship it for the demo"),
       {std::nullopt, std::nullopt}},
      {"names from the transcript's speakers",
       action("Send it", 5),
       spokenLine(5, "Me", "Karim will send it"),
       {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra line at second 50 is too far from the item to be its source, but its speaker still
    // counts as known. That speaker is not called Karim, so the last case finds no owner.
    EXPECT_EQ(assignedOne(c.item, {c.line, spokenLine(50, "Speaker 9", "bye")}, names), c.expected);
  }
}

TEST(NotesAssignments, KnownNamesIncludeTheSpeakersOfTheLines) {
  // Karim Ali speaks at second 9, away from the action, and there is no name map here. His label
  // alone makes him known, so "Karim" in the first line resolves to the full name.
  const std::vector<TranscriptLine> lines{spokenLine(5, "Me", "Karim will send it"),
                                          spokenLine(9, "Karim Ali", "ok")};
  EXPECT_EQ(assignedOne(action("Send it", 5), lines), (Assigned{"Karim Ali", std::nullopt}));
}

TEST(NotesAssignments, TwoActionsAtOneMomentKeepOnlyWhatTheLineConfirms) {
  // The line holds two tasks, a promise by the speaker and a job for Bilal. With two actions at
  // second 20 nothing tells which of them the promise or the deadline belongs to.
  const std::vector<TranscriptLine> lines{
      spokenLine(20, "Speaker 2", "I'll send the deck by Friday and Bilal books the room")};
  // "ASAP" is not in the line and goes without a replacement, whereas "Bilal" and "Friday" are
  // both in it.
  const std::vector<NoteItem> items{action("Send the deck", 20, std::nullopt, "ASAP"),
                                    action("Book the room", 20, "Bilal", "Friday")};
  const auto result = NotesWriter::assignments(items, lines, {});
  ASSERT_EQ(result.size(), 2u);
  // Neither gets the speaker, a named owner or the line's deadline phrase.
  EXPECT_EQ(result[0].owner, std::nullopt);
  EXPECT_EQ(result[0].due, std::nullopt);
  // Given values the line confirms survive.
  EXPECT_EQ(result[1].owner, "Bilal");
  EXPECT_EQ(result[1].due, "Friday");
}

}  // namespace
}  // namespace nelva
