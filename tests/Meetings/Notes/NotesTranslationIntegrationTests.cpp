// Translation of final notes through the notes model and loopback language-model servers: the
// batches and their exact requests, which texts are sent, asking again in halves, and the
// translator that falls back to the notes model.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Meetings/Notes/NotesWriterServer.hpp"

namespace nelva {
namespace {

using nelva::testing::LoopbackHttpServer;
using testing::NotesWriterServer;
using testing::promptFixture;

// The due text comes before the owner, unlike the order of the fields, because most tests here
// need just a due text. Swapped arguments would still compile, as both are optional strings.
NoteItem item(NoteKind kind, std::string text, std::optional<std::string> due = std::nullopt,
              std::optional<std::string> owner = std::nullopt) {
  return NoteItem{.id = makeUUID(),
                  .kind = kind,
                  .text = std::move(text),
                  .owner = std::move(owner),
                  .due = std::move(due),
                  .time = 10};
}

std::string schemaFor(std::size_t lines) {
  // Minimum and maximum are the same number, so the schema asks for exactly one output per line
  // sent.
  const std::string n = std::to_string(lines);
  return R"({"type":"object","required":["lines"],"properties":{"lines":{"type":"array","minItems":)" +
         n + R"(,"maxItems":)" + n + R"(,"items":{"type":"string"}}}})";
}

// The numbered lines of a translation request's user text, without their numbers.
std::vector<std::string> sentLines(const std::string& user) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  // For "1. A\n2. B", nine characters long, the first line ends at 4 and the second starts at 5.
  // No newline follows, so its end is the size, 9; the next start is 10 and the loop stops.
  while (from <= user.size()) {
    const std::size_t end = std::min(user.find('\n', from), user.size());
    const std::string line = user.substr(from, end - from);
    // Cuts at the first ". " alone, so a later full stop inside the text stays.
    lines.push_back(line.substr(line.find(". ") + 2));
    from = end + 1;
  }
  return lines;
}

// A server body that answers every translation request line by line through `translate`.
std::function<std::string(const LoopbackHttpServer::Received&)> translating(
    std::function<std::string(const std::string&)> translate) {
  // The callback is copied into the returned function, which outlives this call. Whatever the
  // callback itself holds by reference must live as long as the server may still call it.
  return [translate](const LoopbackHttpServer::Received& received) {
    const Json body = Json::parse(received.body);
    Json lines = Json::array();
    for (const auto& line : sentLines(body["messages"][1]["content"].get<std::string>())) {
      lines.push_back(translate(line));
    }
    return LoopbackHttpServer::chatAnswer(Json{{"lines", lines}}.dump());
  };
}

// The prefix puts Bengali script into every output, so a line counts as translated although the
// English text is still in it and can be compared.
std::string inBangla(const std::string& text) { return "অনুবাদ " + text; }

// The title is always there and is always the first text sent, so even notes without items cause
// one request. Model and mergeMs have values of their own to show that a translation carries them
// over.
MeetingNotes notesOf(std::vector<NoteItem> summary, std::vector<NoteItem> actions = {}) {
  MeetingNotes notes;
  notes.title = "Vendor call";
  notes.summary = std::move(summary);
  notes.actions = std::move(actions);
  notes.model = "gemma4:e2b";
  notes.mergeMs = 12.5;
  return notes;
}

using NotesTranslation = NotesWriterServer;

TEST_F(NotesTranslation, EnglishAsksNothingAndReturnsTheNotes) {
  const auto notes = notesOf({item(NoteKind::summary, "Budget is fixed")});
  // English is the source language, so the notes come back unchanged and the model is left alone.
  EXPECT_EQ(writer.translate(notes, NotesLanguage::english), notes);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(NotesTranslation, BanglishGoesInNumberedBatchesOfEight) {
  std::vector<NoteItem> summary;
  // Nine points and the title make ten texts, which split into batches of 8 and 2.
  for (int i = 1; i <= 9; ++i)
    summary.push_back(item(NoteKind::summary, "Point " + std::to_string(i)));
  server.setFallback({.bodyFor = translating(inBangla)});
  const auto notes = notesOf(summary);
  const auto translated = writer.translate(notes, NotesLanguage::banglish);

  ASSERT_EQ(server.requestCount(), 2u);
  // Numbering starts at 1 again in the second batch. The last number expected grows with the
  // batch, 120 per line plus 400: 1360 for eight lines and 640 for two.
  expectRequest(0, promptFixture("translation-banglish.txt"),
                "1. Vendor call\n2. Point 1\n3. Point 2\n4. Point 3\n5. Point 4\n6. Point 5\n"
                "7. Point 6\n8. Point 7",
                schemaFor(8), 120 * 8 + 400);
  expectRequest(1, promptFixture("translation-banglish.txt"), "1. Point 8\n2. Point 9",
                schemaFor(2), 120 * 2 + 400);
  EXPECT_EQ(translated.language, NotesLanguage::banglish);
  EXPECT_EQ(translated.title, "অনুবাদ Vendor call");
  ASSERT_EQ(translated.summary.size(), 9u);
  EXPECT_EQ(translated.summary[8].text, "অনুবাদ Point 9");
  // Items keep their ids through the translation, so a translated item can still be matched with
  // its English one.
  EXPECT_EQ(translated.summary[8].id, notes.summary[8].id);
  EXPECT_EQ(translated.model, "gemma4:e2b");
  EXPECT_EQ(translated.mergeMs, 12.5);
}

TEST_F(NotesTranslation, SystemTextFollowsTheLanguage) {
  server.setFallback(
      {.bodyFor = translating([](const std::string& text) { return "onubad " + text; })});
  const auto notes = notesOf({});
  writer.translate(notes, NotesLanguage::romanBanglish);
  // The server's answer changes between the two calls so that each language gets text in its own
  // script: Latin letters for the first, Bengali ones for the second.
  server.setFallback({.bodyFor = translating(inBangla)});
  writer.translate(notes, NotesLanguage::bangla);
  expectRequest(0, promptFixture("translation-roman-banglish.txt"), "1. Vendor call", schemaFor(1),
                520);
  expectRequest(1, promptFixture("translation-bangla.txt"), "1. Vendor call", schemaFor(1), 520);
}

TEST_F(NotesTranslation, BanglaAlsoSendsDueTextsThatAreNotNamesOrLabels) {
  std::vector<NoteItem> actions{
      item(NoteKind::action, "Send the quote", "next week", "Asha"),
      item(NoteKind::action, "Book the hall", "Friday"),
      item(NoteKind::action, "Call the bank", "Me"),
      item(NoteKind::action, "Pay the vendor", "Speaker 2"),
      item(NoteKind::action, "Print badges", "tomorrow morning"),
      item(NoteKind::action, "Order food", "next week"),
  };
  std::vector<NoteItem> summary{item(NoteKind::summary, "Budget is fixed"),
                                item(NoteKind::summary, "Vendor is late")};
  server.setFallback({.bodyFor = translating(inBangla)});
  const auto translated = writer.translate(notesOf(summary, actions), NotesLanguage::bangla);

  // Title, 2 points, 6 actions and 3 due texts: 12 texts, in batches of 8 and 4.
  ASSERT_EQ(server.requestCount(), 2u);
  // A due text directly follows its own action, so a batch limit may fall anywhere between them.
  // The repeated "next week" is sent a second time, not reused from the first batch.
  EXPECT_EQ(userText(0),
            "1. Vendor call\n2. Budget is fixed\n3. Vendor is late\n4. Send the quote\n"
            "5. next week\n6. Book the hall\n7. Call the bank\n8. Pay the vendor");
  EXPECT_EQ(userText(1), "1. Print badges\n2. tomorrow morning\n3. Order food\n4. next week");
  EXPECT_EQ(translated.actions[0].due, "অনুবাদ next week");
  EXPECT_EQ(translated.actions[0].owner, "Asha");
  EXPECT_EQ(translated.actions[1].due, "Friday");
  EXPECT_EQ(translated.actions[2].due, "Me");
  EXPECT_EQ(translated.actions[3].due, "Speaker 2");
  EXPECT_EQ(translated.actions[4].due, "অনুবাদ tomorrow morning");
  EXPECT_EQ(translated.actions[4].text, "অনুবাদ Print badges");

  // Banglish leaves every due text alone: the title, 2 points and 6 actions.
  writer.translate(notesOf(summary, actions), NotesLanguage::banglish);
  ASSERT_EQ(server.requestCount(), 4u);
  // Nine texts again split into 8 and 1, at positions 2 and 3 because the server still holds the
  // two requests from before.
  EXPECT_EQ(sentLines(userText(2)).size(), 8u);
  EXPECT_EQ(userText(3), "1. Order food");
}

TEST_F(NotesTranslation, BatchWithAMissingLineIsAskedAgainInHalves) {
  std::vector<NoteItem> summary;
  for (int i = 1; i <= 7; ++i)
    summary.push_back(item(NoteKind::summary, "Point " + std::to_string(i)));
  // The first answer holds 7 lines for 8; the halves are answered in full.
  server.reply({.body = LoopbackHttpServer::chatAnswer(
                    Json{{"lines", {"a", "b", "c", "d", "e", "f", "g"}}}.dump())});
  server.setFallback({.bodyFor = translating(inBangla)});
  const auto translated = writer.translate(notesOf(summary), NotesLanguage::bangla);
  ASSERT_EQ(server.requestCount(), 3u);
  EXPECT_EQ(userText(1), "1. Vendor call\n2. Point 1\n3. Point 2\n4. Point 3");
  EXPECT_EQ(userText(2), "1. Point 4\n2. Point 5\n3. Point 6\n4. Point 7");
  // Schema and limit are worked out anew for the smaller batch: 120 * 4 + 400 = 880.
  expectRequest(1, promptFixture("translation-bangla.txt"), userText(1), schemaFor(4), 880);
  EXPECT_EQ(translated.title, "অনুবাদ Vendor call");
  EXPECT_EQ(translated.summary[6].text, "অনুবাদ Point 7");
}

TEST_F(NotesTranslation, LineThatKeepsFailingStaysEnglishAndTheRestIsTranslated) {
  // A five-word line that always comes back in English is rejected for Bangla, asked alone
  // and then left as it was.
  const std::string stubborn = "Ask the bank about rates";
  // Captures by reference, which works because stubborn stays alive until the translation below
  // has finished.
  server.setFallback({.bodyFor = translating([&](const std::string& text) {
                        return text == stubborn ? text : inBangla(text);
                      })});
  const auto translated = writer.translate(
      notesOf({item(NoteKind::summary, "Budget is fixed"), item(NoteKind::summary, stubborn)}),
      NotesLanguage::bangla);
  // [title, point, stubborn], then [title] and [point, stubborn], then [point] and [stubborn].
  EXPECT_EQ(server.requestCount(), 5u);
  EXPECT_EQ(userText(4), "1. " + stubborn);
  EXPECT_EQ(translated.title, "অনুবাদ Vendor call");
  EXPECT_EQ(translated.summary[0].text, "অনুবাদ Budget is fixed");
  EXPECT_EQ(translated.summary[1].text, stubborn);
}

TEST_F(NotesTranslation, OutputsLoseListNumbersTheirSourceDidNotHave) {
  server.reply({.body = LoopbackHttpServer::chatAnswer(
                    Json{{"lines", {"১. বৈঠক ", "2) দুইজন tester নিয়োগ", " স্পিকার ৩ বাজেট দেবে\n"}}}
                        .dump())});
  const auto translated =
      writer.translate(notesOf({item(NoteKind::summary, "2) Hire two testers"),
                                item(NoteKind::summary, "Speaker 3 gives the budget")}),
                       NotesLanguage::bangla);
  ASSERT_EQ(server.requestCount(), 1u);
  // The title loses the added list number but keeps its trailing space.
  EXPECT_EQ(translated.title, "বৈঠক ");  // the title is taken as it comes
  // The source itself starts with "2)", so the number belongs to the text and stays.
  EXPECT_EQ(translated.summary[0].text, "2) দুইজন tester নিয়োগ");
  // Points are trimmed, and the translated speaker label is turned back into the form the source
  // used, so it still names the same speaker.
  EXPECT_EQ(translated.summary[1].text, "Speaker 3 বাজেট দেবে");
}

TEST_F(NotesTranslation, FailingTranslatorHandsTheSameRequestToTheNotesModel) {
  LoopbackHttpServer translatorServer;
  translatorServer.setFallback({.status = 500, .body = "translator down"});
  writer.translator = std::make_shared<OllamaNotesModel>("translator:1b", translatorServer.url());
  server.setFallback({.bodyFor = translating(inBangla)});
  const auto translated = writer.translate(notesOf({item(NoteKind::summary, "Budget is fixed")}),
                                           NotesLanguage::bangla);
  // One request on each side: the error from the translator leads straight to the notes model
  // without a second try.
  ASSERT_EQ(translatorServer.requestCount(), 1u);
  ASSERT_EQ(server.requestCount(), 1u);
  const Json asked = Json::parse(translatorServer.requests()[0].body);
  const Json answered = Json::parse(server.requests()[0].body);
  // Messages, schema and options are the same on both sides, so the notes model gets the full
  // task. What differs is the model name.
  EXPECT_EQ(asked["messages"], answered["messages"]);
  EXPECT_EQ(asked["format"], answered["format"]);
  EXPECT_EQ(asked["options"], answered["options"]);
  EXPECT_EQ(asked["model"], Json("translator:1b"));
  EXPECT_EQ(translated.summary[0].text, "অনুবাদ Budget is fixed");
}

TEST_F(NotesTranslation, WorkingTranslatorAnswersAloneAndTheWriterModelNamesTheNotes) {
  LoopbackHttpServer translatorServer;
  translatorServer.setFallback({.bodyFor = translating(inBangla)});
  writer.translator = std::make_shared<OllamaNotesModel>("translator:1b", translatorServer.url());
  // Queued for the notes model, which is asked for the merge. The server has no translation
  // answer, so a translation that went there by mistake would not produce the expected texts.
  answer(R"({"title":"Budget","summary":[{"text":"Budget is fixed","time":"00:10"}]})");
  // The typed note is the sole material here, since no chunk notes are passed, and it is enough
  // for a merge.
  const std::vector<UserNote> typed{{.time = 10, .text = "budget"}};
  const auto notes = writer.merge({}, typed, MeetingTemplate::auto_, NotesLanguage::bangla, false,
                                  false, std::nullopt);
  EXPECT_EQ(server.requestCount(), 1u);  // the merge only
  EXPECT_EQ(translatorServer.requestCount(), 1u);
  EXPECT_EQ(notes.language, NotesLanguage::bangla);
  EXPECT_EQ(notes.title, "অনুবাদ Budget");
  EXPECT_EQ(notes.summary[0].text, "অনুবাদ Budget is fixed");
  // The name stays that of the model that wrote the notes, even though another one translated
  // them.
  EXPECT_EQ(notes.model, "gemma4:e2b");
}

TEST_F(NotesTranslation, FailingNotesModelEndsTheTranslation) {
  server.setFallback({.status = 404, .body = "no model"});
  // A failed request is not handled like a rejected output: nothing stays in English, the error
  // goes to the caller.
  EXPECT_THROW(writer.translate(notesOf({}), NotesLanguage::bangla), NelvaError);
}

}  // namespace
}  // namespace nelva
