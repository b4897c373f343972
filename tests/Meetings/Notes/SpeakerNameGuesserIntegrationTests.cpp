// The speaker-name guesser's one model call through the notes model and a loopback
// language-model server: the exact request, which guesses are kept, and when no call is made.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Meetings/Notes/SpeakerNameGuesser.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"
#include "tests/Meetings/Notes/NotesWriterServer.hpp"

namespace nelva {
namespace {

using testing::promptFixture;
using testing::spokenLine;

// Puts the line on the `them` track, which is what makes its speaker count as remote. Room speech
// is built with spokenLine directly.
TranscriptLine remote(double start, std::string speaker, std::string text) {
  auto line = spokenLine(start, std::move(speaker), std::move(text));
  line.track = MeetingTrack::them;
  return line;
}

class SpeakerNameGuesses : public testing::NotesWriterServer {
 protected:
  // Speaker 2 is addressed by name, Speaker 3 already has a name, Speaker 4 is open.
  MeetingRecord record = [] {
    MeetingRecord r;
    r.callParticipants = std::vector<std::string>{"Anna Berg", "Ben Ode", "Cleo Park"};
    // "Anna, go ahead" comes right before Speaker 2's turn, so the addressed rule can name that
    // speaker. "Agreed." names no invitee before Speaker 4, which leaves that one for the model.
    r.lines = {spokenLine(0, "Me", "Anna, go ahead"), remote(4, "Speaker 2", "The budget first."),
               remote(8, "Speaker 3", "Agreed."), remote(12, "Speaker 4", "I have a question.")};
    r.speakerNames = {{"Speaker 3", "Rahim"}};
    return r;
  }();
  // One mention out of one gives the top of the addressed scale: 0.5 + 0.4 * 1 / 1 = 0.9.
  const SpeakerSuggestion addressed{"Speaker 2", "Anna Berg", SpeakerNameSource::addressed, 0.9};
};

TEST_F(SpeakerNameGuesses, AsksTheModelAboutOpenSpeakersAndKeepsOnlyThose) {
  // Three guesses, one to keep. Speaker 2's must lose to the rule's "Anna Berg", and Speaker 3 was
  // named by hand.
  answer(Json{{"guesses",
               {{{"speaker", "Speaker 2"}, {"name", "Ben Ode"}, {"reason", "covered by a rule"}},
                {{"speaker", "Speaker 4"}, {"name", "cleo park"}, {"reason", "asked a question"}},
                {{"speaker", "Speaker 3"}, {"name", "Ben Ode"}, {"reason", "already named"}}}}});
  const auto suggestions = SpeakerNameGuesser::suggest(record, model);

  expectRequest(0, promptFixture("speaker-guess-system.txt"),
                SpeakerNameGuesser::prompt(record, 80), promptFixture("speaker-guess-schema.txt"),
                300);
  // The prompt lists Speaker 2 and Speaker 3 as well, so the filtering takes place after the reply
  // and not in the request.
  EXPECT_NE(userText(0).find("Speakers to name: Speaker 2, Speaker 3, Speaker 4\n"),
            std::string::npos);
  // The rule's suggestion stands before the model's. The reply's "cleo park" comes back in the
  // invitee's own spelling, with the model's fixed confidence of 0.5.
  EXPECT_EQ(suggestions,
            (std::vector<SpeakerSuggestion>{
                addressed, {"Speaker 4", "Cleo Park", SpeakerNameSource::model, 0.5}}));
}

TEST_F(SpeakerNameGuesses, AFailingCallLeavesTheRuleSuggestions) {
  server.reply({.status = 500, .body = R"({"error":"model not found"})"});
  // The counter is static and may already hold failures from elsewhere, so the test compares with
  // the value before the call.
  const auto failures = Diagnostics::count("SpeakerNameGuesser", "speaker guess request failed");
  EXPECT_EQ(SpeakerNameGuesser::suggest(record, model), std::vector<SpeakerSuggestion>{addressed});
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(Diagnostics::count("SpeakerNameGuesser", "speaker guess request failed"), failures + 1);

  // This reply arrives but is prose instead of the JSON asked for, and the rule's suggestion must
  // survive that too.
  answer("I think Speaker 4 is Cleo.");
  EXPECT_EQ(SpeakerNameGuesser::suggest(record, model), std::vector<SpeakerSuggestion>{addressed});
}

TEST_F(SpeakerNameGuesses, NoCallWithoutAnOpenSpeakerOrWithoutInvitees) {
  // With Speaker 4 named, each remote speaker has either a name or a rule suggestion, so a request
  // could add nothing.
  record.speakerNames["Speaker 4"] = "Dana";
  EXPECT_EQ(SpeakerNameGuesser::suggest(record, model), std::vector<SpeakerSuggestion>{addressed});

  // Speaker 4 is opened again, so the absent invitees alone must stop both the rules and the call.
  record.speakerNames.erase("Speaker 4");
  record.callParticipants.reset();
  EXPECT_TRUE(SpeakerNameGuesser::suggest(record, model).empty());
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace nelva
