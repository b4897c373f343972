// The speaker-name guesser's rules, its name search, the prompt it sends and how it reads the
// model's reply. The model call itself is tested against a loopback server
// (SpeakerNameGuesserIntegrationTests.cpp).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Meetings/Notes/SpeakerNameGuesser.hpp"
#include "tests/Meetings/Notes/NoteBuilders.hpp"

namespace nelva {
namespace {

using testing::spokenLine;

// Same helper as in the integration tests: the `them` track separates a remote speaker from one in
// the room, and the one-to-one rule scores the two differently.
TranscriptLine remote(double start, std::string speaker, std::string text) {
  auto line = spokenLine(start, std::move(speaker), std::move(text));
  line.track = MeetingTrack::them;
  return line;
}

// An empty invitee list leaves `callParticipants` unset instead of storing an empty list, so
// `meeting({}, ...)` stands for a record that knows no invitees.
MeetingRecord meeting(std::vector<std::string> invited, std::vector<TranscriptLine> lines) {
  MeetingRecord record;
  if (!invited.empty()) record.callParticipants = std::move(invited);
  record.lines = std::move(lines);
  return record;
}

SpeakerSuggestion proposal(std::string speaker, std::string name, SpeakerNameSource source,
                           double confidence) {
  return {std::move(speaker), std::move(name), source, confidence};
}

TEST(SpeakerNameGuesserRules, OnlyInviteesAreProposed) {
  // One remote speaker would be enough for a one-to-one match, so it is the lack of invitees that
  // keeps the result empty. The null model shows that `suggest` gets by without one here.
  const auto record = meeting({}, {remote(0, "Speaker 2", "hello"), spokenLine(4, "Me", "hi")});
  EXPECT_TRUE(SpeakerNameGuesser::ruleSuggestions(record).empty());
  EXPECT_TRUE(SpeakerNameGuesser::suggest(record, nullptr).empty());
}

TEST(SpeakerNameGuesserRules, CallPeerAndOneToOne) {
  struct Case {
    const char* name;
    MeetingRecord record;
    std::vector<SpeakerSuggestion> expected;
  };
  // Two invitees keep the one-to-one rule out of play, and the peer set below is neither of them.
  // A suggestion can therefore come from the call window alone, and it need not name an invitee.
  auto withPeer = meeting({"Anna Berg", "Ben Ode"},
                          {spokenLine(0, "Me", "hello"), remote(4, "Speaker 2", "hi there")});
  withPeer.callPeer = "Cleo Park";
  // Copied after the peer is set, so the two records differ just in the second remote speaker.
  auto peerTwoRemotes = withPeer;
  peerTwoRemotes.lines.push_back(remote(8, "Speaker 3", "and me"));
  // One-to-one needs a single invitee and a single candidate. "Me" is not a candidate, so "Me"
  // plus Speaker 3 in the room still counts as one person. The confidence falls with the evidence:
  // 0.95 for the call peer, 0.9 for a remote speaker, 0.85 for someone in the room.
  Case cases[] = {
      {"one invitee, one remote speaker",
       meeting({"Anna Berg"}, {spokenLine(0, "Me", "hello"), remote(4, "Speaker 2", "hi")}),
       {proposal("Speaker 2", "Anna Berg", SpeakerNameSource::oneToOne, 0.9)}},
      {"one invitee, nobody on the call, one person in the room",
       meeting({"Anna Berg"}, {spokenLine(0, "Me", "hello"), spokenLine(4, "Speaker 3", "hi")}),
       {proposal("Speaker 3", "Anna Berg", SpeakerNameSource::oneToOne, 0.85)}},
      {"one invitee, two in the room",
       meeting({"Anna Berg"},
               {spokenLine(0, "Speaker 3", "hello"), spokenLine(4, "Speaker 4", "hi")}),
       {}},
      {"one invitee, two remote speakers",
       meeting({"Anna Berg"}, {remote(0, "Speaker 2", "hello"), remote(4, "Speaker 3", "hi")}),
       {}},
      {"the call peer for the one remote speaker, whatever the invitees",
       withPeer,
       {proposal("Speaker 2", "Cleo Park", SpeakerNameSource::callWindow, 0.95)}},
      {"the call peer needs exactly one remote speaker", peerTwoRemotes, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SpeakerNameGuesser::ruleSuggestions(c.record), c.expected);
  }
}

TEST(SpeakerNameGuesserRules, AnInviteeAddressedBeforeATurn) {
  // A mention counts for whoever takes the next turn, not for the one who says it. Speaker 2 gets
  // Anna from the line at 0 s, then Anna and Ben from the one at 12 s. Speaker 3 gets Anna from
  // Speaker 2's line at 4 s, and its own "Anna is right" is followed by "Me", so it counts for
  // nobody.
  const auto record = meeting(
      {"Anna Berg", "Ben Ode"},
      {spokenLine(0, "Me", "Anna, go ahead"),
       remote(4, "Speaker 2", "Thanks. Anna here: the budget first."),
       remote(8, "Speaker 3", "Anna is right"),  // Speaker 2 spoke before: counts for Speaker 3
       spokenLine(12, "Me", "and what do you say, anna and ben?"), remote(16, "Speaker 2", "Well,"),
       remote(20, "Speaker 2", "Ben should say"),
       spokenLine(24, "Speaker 4", "so ben"),  // the room: its own label counts as a speaker
       spokenLine(28, "Me", "ben?")});
  const auto rules = SpeakerNameGuesser::ruleSuggestions(record);
  ASSERT_EQ(rules.size(), 3u);
  // Speaker 2: Anna twice, Ben once (the second line of a run does not count).
  EXPECT_EQ(rules[0].speaker, "Speaker 2");
  // Two of Speaker 2's three mentions are Anna, so she wins over Ben with 0.5 + 0.4 * 2 / 3, about
  // 0.77. A single undisputed mention, as for Speakers 3 and 4, gives 0.9.
  EXPECT_EQ(rules[0].name, "Anna Berg");
  EXPECT_EQ(rules[0].source, SpeakerNameSource::addressed);
  EXPECT_DOUBLE_EQ(rules[0].confidence, 0.5 + 0.4 * 2 / 3);
  EXPECT_EQ(rules[1], proposal("Speaker 3", "Anna Berg", SpeakerNameSource::addressed, 0.9));
  // Speaker 4 after "Ben should say"; the user's own turns never count.
  EXPECT_EQ(rules[2], proposal("Speaker 4", "Ben Ode", SpeakerNameSource::addressed, 0.9));
}

TEST(SpeakerNameGuesserRules, EqualCountsKeepTheEarlierInvitee) {
  // The text says Ben first but the invitee list says Anna first, so the result shows that list
  // order breaks the tie. One mention of two gives 0.5 + 0.4 * 1 / 2 = 0.7.
  const auto record = meeting({"Anna Berg", "Ben Ode"},
                              {spokenLine(0, "Me", "Ben? Anna?"), remote(4, "Speaker 2", "yes")});
  EXPECT_EQ(SpeakerNameGuesser::ruleSuggestions(record),
            (std::vector<SpeakerSuggestion>{
                proposal("Speaker 2", "Anna Berg", SpeakerNameSource::addressed, 0.7)}));
}

TEST(SpeakerNameGuesserMentions, TheFirstNameStandingApart) {
  struct Case {
    const char* text;
    const char* name;
    // Further spellings to look for besides the first word of `name`. Unlike the name, an alias is
    // matched whole, as "Dr. Ode" shows.
    std::vector<std::string> aliases;
    bool found;
  };
  const Case cases[] = {
      {"thanks anna!", "Anna Berg", {}, true},
      {"ANNA, over to you", "Anna Berg", {}, true},
      {"I met annabel", "Anna Berg", {}, false},
      {"joanna said", "Anna Berg", {}, false},
      {"joanna and anna", "Anna Berg", {}, true},  // the second occurrence counts
      {"2anna", "Anna Berg", {}, true},
      {"anna2", "Anna Berg", {}, true},
      {"Berg is here", "Anna Berg", {}, false},
      {"  Anna  ", "  Anna  Berg", {}, true},
      {"Al, please", "Al Smith", {}, false},  // two characters are never looked for
      {"Dr. Ode, please", "Ben Ode", {"Dr. Ode"}, true},
      {"Ode, please", "Ben Ode", {"Od"}, false},
      {"রহিমের সাথে কথা হবে", "রহিম উদ্দিন", {}, true},  // a Bangla ending may follow
      {"রহিমকে বলো", "Rahim", {"রহিম"}, true},
      {"করহিম", "রহিম", {}, false},
      {"কারহিম", "রহিম", {}, false},  // a vowel sign belongs to the letter before it
      {"Rahimer sathe", "Rahim", {}, false},
      {"\u09B0\u09BF\u09AF\u09BC\u09BE\u099C, বলো", "\u09B0\u09BF\u09DF\u09BE\u099C", {}, true},
      {"\u09B0\u09BF\u09DF\u09BE, বলো", "\u09B0\u09BF\u09DF\u09BE", {}, false},  // 2 characters
      {"", "Anna", {}, false},
  };
  for (const auto& c : cases) {
    // The rows have no label of their own, so text and name together identify a failing one.
    SCOPED_TRACE(std::string(c.text) + " / " + c.name);
    EXPECT_EQ(SpeakerNameGuesser::mentions(c.text, c.name, c.aliases), c.found);
  }
}

TEST(SpeakerNameGuesserPrompt, InviteesSpeakersAndTheTranscript) {
  // Covers the details of the format at once: a time with a fraction, a dictated line that must be
  // left out, a time past the hour and Bangla text.
  auto record = meeting({"Anna Berg", "Ben Ode"},
                        {spokenLine(4, "Me", "Anna, could you start?"),
                         remote(7.9, "Speaker 2", "Sure, the budget first."),
                         spokenLine(9, "Me", "an email I dictated", /*dictated=*/true),
                         remote(3725, "Speaker 3", "বাজেট ঠিক আছে")});
  // Seconds are cut, not rounded, so 7.9 becomes 00:07. The hour appears once it is needed: 3725 =
  // 3600 + 2 * 60 + 5 gives 1:02:05. "Me" is not among the speakers to name, and no line break
  // follows the last line.
  EXPECT_EQ(SpeakerNameGuesser::prompt(record, 80),
            "Invitees: Anna Berg; Ben Ode\n"
            "Speakers to name: Speaker 2, Speaker 3\n"
            "\n"
            "Transcript:\n"
            "[00:04] Me: Anna, could you start?\n"
            "[00:07] Speaker 2: Sure, the budget first.\n"
            "[1:02:05] Speaker 3: বাজেট ঠিক আছে");
}

TEST(SpeakerNameGuesserPrompt, LinesAroundMentionsFirstThenTheFirstLines) {
  std::vector<TranscriptLine> lines;
  for (int i = 0; i < 200; ++i) {
    lines.push_back(spokenLine(i * 5.0, i % 2 ? "Speaker 2" : "Me",
                               i == 150 ? "over to you, Anna" : "line " + std::to_string(i)));
  }
  // Dictated lines are not counted among the positions.
  lines.insert(lines.begin() + 10, spokenLine(50, "Me", "Anna dictated", /*dictated=*/true));
  const auto text = SpeakerNameGuesser::prompt(meeting({"Anna Berg"}, lines), 80);
  // 12 is the length of "Transcript:\n", so the text starts at the first transcript line.
  const std::string transcript = text.substr(text.find("Transcript:\n") + 12);
  std::vector<std::string> shown;
  std::size_t from = 0;
  // Splits at line breaks. For the last piece `end` is npos, and `substr` cuts the oversized
  // length at the end of the text before the loop breaks.
  while (from <= transcript.size()) {
    const auto end = transcript.find('\n', from);
    shown.push_back(transcript.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  ASSERT_EQ(shown.size(), 80u);
  EXPECT_EQ(shown[0], "[00:00] Me: line 0");
  EXPECT_EQ(shown[76], "[06:20] Me: line 76");
  EXPECT_EQ(shown[77], "[12:25] Speaker 2: line 149");
  EXPECT_EQ(shown[78], "[12:30] Me: over to you, Anna");
  EXPECT_EQ(shown[79], "[12:35] Speaker 2: line 151");

  // With room for only the mentioned lines, the first ones are left out.
  const auto tight = SpeakerNameGuesser::prompt(meeting({"Anna Berg"}, lines), 2);
  EXPECT_NE(tight.find("line 149\n[12:30] Me: over to you, Anna"), std::string::npos);
  EXPECT_EQ(tight.find("line 151"), std::string::npos);
}

TEST(SpeakerNameGuesserParse, KeepsGuessesOfInviteesForSpeakersOfTheRecord) {
  auto record = meeting(
      {"Anna Berg", "Ben Ode"},
      {spokenLine(0, "Me", "hi"), remote(4, "Speaker 2", "hello"), remote(8, "Speaker 3", "hey")});
  // The guesses are read in order and the first valid one wins. Names match without regard to
  // case, labels exactly. "ANNA BERG" is refused because Speaker 2 already took that name, whereas
  // the refused guesses of "Ben Ode" do not use his up, so Speaker 3 can still get it. A missing
  // reason does no harm.
  const std::string reply = R"({"guesses":[
      {"speaker":"Me","name":"Ben Ode","reason":"the user"},
      {"speaker":"Speaker 9","name":"Ben Ode","reason":"no such label"},
      {"speaker":"speaker 2","name":"Ben Ode","reason":"labels compare exactly"},
      {"speaker":"Speaker 2","name":"anna berg","reason":"introduced herself"},
      {"speaker":"Speaker 3","name":"ANNA BERG","reason":"already given"},
      {"speaker":"Speaker 3","name":"Cleo Park","reason":"not invited"},
      {"speaker":"Speaker 3","name":"Ben Ode"},
      {"speaker":"Speaker 2","name":"Ben Ode","reason":"a second name for one speaker"}]})";
  // The names come back as the invitee list spells them, not as the reply did.
  EXPECT_EQ(SpeakerNameGuesser::parse(reply, record),
            (std::vector<SpeakerSuggestion>{
                proposal("Speaker 2", "Anna Berg", SpeakerNameSource::model, 0.5),
                proposal("Speaker 3", "Ben Ode", SpeakerNameSource::model, 0.5)}));
}

TEST(SpeakerNameGuesserParse, AReplyOfAnotherShapeGivesNothing) {
  const auto record = meeting({"Anna Berg"}, {remote(4, "Speaker 2", "hello")});
  // A reply is taken whole or not at all: in the row with two guesses, the second lacks a name and
  // the sound first one is lost with it. The last row is an ordinary literal because a raw one
  // would not turn \xff into the byte that makes the text invalid UTF-8.
  const char* replies[] = {
      "",
      "Speaker 2 is Anna Berg",
      R"([{"speaker":"Speaker 2","name":"Anna Berg"}])",
      R"({"names":[]})",
      R"({"guesses":{"speaker":"Speaker 2","name":"Anna Berg"}})",
      R"({"guesses":[{"speaker":"Speaker 2","name":"Anna Berg"},{"speaker":"Speaker 2"}]})",
      R"({"guesses":[{"speaker":"Speaker 2","name":7}]})",
      "{\"guesses\":[{\"speaker\":\"Speaker 2\",\"name\":\"Anna \xff\"}]}",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    EXPECT_TRUE(SpeakerNameGuesser::parse(reply, record).empty());
  }
  // An empty list has the right shape and simply holds no guess.
  EXPECT_EQ(SpeakerNameGuesser::parse(R"({"guesses":[]})", record).size(), 0u);
  // The counterpart to the replies above: the same guess in the right shape is accepted, so they
  // fail by their shape and not by the record.
  EXPECT_EQ(SpeakerNameGuesser::parse(R"({"guesses":[{"speaker":"Speaker 2","name":"Anna Berg"}]})",
                                      record)
                .size(),
            1u);
}

}  // namespace
}  // namespace nelva
