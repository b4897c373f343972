// Live captions: batching per track, partial and sealed updates from a scripted backend (the real
// one is the Zipformer sidecar), and the caption lines the host shows.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/LiveWords.hpp"
#include "NelvaCore/Meetings/Capture/WetWords.hpp"
#include "tests/Support/ScriptedMeetingReaders.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva {
namespace {

using testing::ScriptedLiveWordsBackend;
using Update = LiveWords::Update;
using Updates = std::vector<Update>;
using Strings = std::vector<std::string>;
constexpr MeetingTrack me = MeetingTrack::me;
constexpr MeetingTrack them = MeetingTrack::them;

std::vector<float> samples(std::size_t count, float value = 0.1f) {
  return std::vector<float>(count, value);
}

class LiveWordsTest : public ::testing::Test {
 protected:
  // Ends the captions and reads every update up to the end of the stream.
  Updates endAndRead(LiveWords& live) {
    // The end has to come before the reading: the loop below stops when next gives nothing, which
    // is how a finished stream answers.
    live.end();
    return readAll(live);
  }
  static Updates readAll(LiveWords& live) {
    Updates all;
    while (auto update = live.updates.next(testing::testDeadline())) all.push_back(*update);
    return all;
  }

  // The test keeps its own share of the backend, so the logged calls can still be read after the
  // captions have ended.
  std::shared_ptr<ScriptedLiveWordsBackend> backend = std::make_shared<ScriptedLiveWordsBackend>();
};

TEST_F(LiveWordsTest, SendsATracksAudioOnceABatchIsPending) {
  LiveWords live(backend, 4000);
  // The batch size is 4000. Two feeds make 3200 and wait; the third makes 4800, and all of it is
  // sent in one call, not just the first 4000.
  for (int i = 0; i < 3; ++i) live.feed(samples(1600, 0.1f * (i + 1)), me);
  live.feed(samples(100), them);
  endAndRead(live);
  EXPECT_EQ(backend->calls(), (Strings{"liveAudio me 4800", "liveAudio them 100", "liveEnd"}))
      << "the first two feeds made no call";
  const auto audio = backend->audio();
  ASSERT_FALSE(audio.empty());
  ASSERT_EQ(audio[0].size(), 4800u);
  // One sample from each feed, each with its own value, shows that the batch joins them in the
  // order they came.
  EXPECT_FLOAT_EQ(audio[0][0], 0.1f);
  EXPECT_FLOAT_EQ(audio[0][1600], 0.2f);
  EXPECT_FLOAT_EQ(audio[0][4799], 0.3f);
}

TEST_F(LiveWordsTest, PublishesOnlyPartialsThatChangeTheText) {
  // Each feed fills a batch and takes the next answer. The empty text equals the starting state,
  // the second "hi" repeats the first, and the missing answer says nothing, so five answers give
  // two updates.
  for (const char* text : {"", "hi", "hi", "hi there"}) backend->answerAudio("them", text);
  backend->answerAudio("them", std::nullopt);
  LiveWords live(backend, 1000);
  for (int i = 0; i < 5; ++i) live.feed(samples(1000), them);
  EXPECT_EQ(endAndRead(live),
            (Updates{Update::partial(them, "hi"), Update::partial(them, "hi there")}));
}

TEST_F(LiveWordsTest, ACutSealsOnlyTheTracksFedSinceTheLastCut) {
  backend->answerAudio("me", "good morning");
  backend->answerAudio("me", "good morning all");
  backend->answerCut("me", "Good morning, all.");
  LiveWords live(backend, 1000);
  live.feed(samples(1000), me);
  // 300 samples do not fill a batch, so they wait until the cut sends them. The backend must have
  // heard them before it is asked for the sealed text.
  live.feed(samples(300), me);
  live.cut(4.5);
  live.cut(6.0);  // nothing fed since: no call, no update
  EXPECT_EQ(endAndRead(live), (Updates{Update::partial(me, "good morning"),
                                       Update::sealed(me, "Good morning, all.", 4.5)}))
      << "the text of the flushed samples is not published";
  EXPECT_EQ(backend->calls(),
            (Strings{"liveAudio me 1000", "liveAudio me 300", "liveCut me", "liveEnd"}));
}

TEST_F(LiveWordsTest, ACutSealsMeBeforeThem) {
  backend->answerCut("me", "mine");
  backend->answerCut("them", "theirs");
  LiveWords live(backend, 4000);
  // them is fed first on purpose: the order of the seals must not depend on which track spoke
  // first. Each track's pending audio is sent just before its own cut, so me's two calls come
  // before both of them's.
  live.feed(samples(500), them);
  live.feed(samples(700), me);
  live.cut(10);
  EXPECT_EQ(endAndRead(live),
            (Updates{Update::sealed(me, "mine", 10), Update::sealed(them, "theirs", 10)}));
  EXPECT_EQ(backend->calls(), (Strings{"liveAudio me 700", "liveCut me", "liveAudio them 500",
                                       "liveCut them", "liveEnd"}));
}

TEST_F(LiveWordsTest, AMissingCutTextFallsBackToTheLastPartialOrNothing) {
  backend->answerAudio("me", "we agreed");
  LiveWords live(backend, 100);
  live.feed(samples(100), me);
  live.cut(3);  // liveCut answers nothing: the partial stands
  live.feed(samples(50), me);
  live.cut(5);  // no partial since the last cut: an empty seal
  // The last cut still gives a seal, because me was fed before it. The partial "we agreed" was
  // used up by the first seal and must not appear twice.
  EXPECT_EQ(endAndRead(live),
            (Updates{Update::partial(me, "we agreed"), Update::sealed(me, "we agreed", 3),
                     Update::sealed(me, "", 5)}));
}

// Repeated partials are normally held back, but a seal forgets the last text. Otherwise a speaker
// who says the same word again after a cut would get no caption for it.
TEST_F(LiveWordsTest, AfterASealTheSamePartialIsNewAgain) {
  backend->answerAudio("them", "okay");
  backend->answerCut("them", "Okay.");
  backend->answerAudio("them", "okay");
  LiveWords live(backend, 100);
  live.feed(samples(100), them);
  live.cut(2);
  live.feed(samples(100), them);
  EXPECT_EQ(endAndRead(live),
            (Updates{Update::partial(them, "okay"), Update::sealed(them, "Okay.", 2),
                     Update::partial(them, "okay")}));
}

TEST_F(LiveWordsTest, TheEndSendsWhatIsPendingButSealsNothing) {
  backend->answerAudio("me", "and that is all");
  LiveWords live(backend, 4000);
  live.feed(samples(1000), me);
  // The 1000 samples are below the batch size, so it is the end that sends them. Their partial is
  // published before the stream finishes, and no liveCut is made.
  EXPECT_EQ(endAndRead(live), (Updates{Update::partial(me, "and that is all")}));
  EXPECT_EQ(backend->calls(), (Strings{"liveAudio me 1000", "liveEnd"}));
  EXPECT_TRUE(live.updates.isFinished());
}

TEST_F(LiveWordsTest, RequestsAfterTheEndAreDropped) {
  LiveWords live(backend, 100);
  endAndRead(live);
  // 500 samples are well over the batch size of 100, so this feed would reach the backend at once
  // if it were not dropped. The second end must not log another liveEnd either.
  live.feed(samples(500), me);
  live.cut(1);
  live.end();
  EXPECT_EQ(backend->calls(), (Strings{"liveEnd"}));
}

TEST_F(LiveWordsTest, DestroyingWithoutAnEndLeavesTheBackendsStreamsAlone) {
  std::optional<AsyncStream<Update>> updates;
  {
    LiveWords live(backend, 100);
    // The copied stream shares its state with the original, so it can still be read after the
    // captions are gone. Destroying them must finish it, or a reader would wait for more updates.
    updates = live.updates;
  }
  EXPECT_TRUE(updates->isFinished());
  EXPECT_FALSE(updates->next(testing::testDeadline()));
  for (const std::string& call : backend->calls()) EXPECT_NE(call, "liveEnd");
}

TEST_F(LiveWordsTest, CaptionLinesFollowTheUpdates) {
  // Answers are queued per track, so the mixed order here does not matter between me and them.
  // them has no answer for the cut, so its last partial "sounds" is sealed instead.
  backend->answerAudio("me", "so the plan");
  backend->answerAudio("them", "sounds");
  backend->answerAudio("me", "so the plan is");
  backend->answerCut("me", "So the plan is set.");
  backend->answerAudio("them", "sounds good");
  LiveWords live(backend, 1600);
  live.feed(samples(1600), me);
  live.feed(samples(1600), them);
  live.feed(samples(1600), me);
  live.cut(8);
  // After the cut them has no open line left, so this text starts a third line with the next id
  // and does not rewrite "sounds".
  live.feed(samples(1600), them);
  WetWords captions;
  for (const Update& update : endAndRead(live)) captions.apply(update);
  EXPECT_EQ(captions.lines(), (std::vector<WetWords::Line>{
                                  {0, me, "So the plan is set.", 8.0},
                                  {1, them, "sounds", 8.0},
                                  {2, them, "sounds good", std::nullopt},
                              }))
      << "a cut seals every track fed since the last one, with its last partial if need be";
}

class WetWordsTest : public ::testing::Test {
 protected:
  WetWords captions;
};

TEST_F(WetWordsTest, APartialRewritesTheOpenLineOrStartsOneWithText) {
  captions.apply(Update::partial(me, ""));
  // An empty text opens no line and uses up no id, as the 0 given to "hello" shows.
  EXPECT_TRUE(captions.lines().empty());
  captions.apply(Update::partial(me, "hello"));
  captions.apply(Update::partial(them, "hi"));
  // The open line is found by its track, not by its place: me's first line is rewritten although
  // them's line came after it.
  captions.apply(Update::partial(me, "hello there"));
  EXPECT_EQ(captions.lines(), (std::vector<WetWords::Line>{{0, me, "hello there", std::nullopt},
                                                           {1, them, "hi", std::nullopt}}));
  captions.apply(Update::partial(me, ""));
  EXPECT_EQ(captions.lines(),
            (std::vector<WetWords::Line>{{0, me, "", std::nullopt}, {1, them, "hi", std::nullopt}}))
      << "an empty partial keeps the open line";
}

TEST_F(WetWordsTest, ASealClosesTheOpenLineRemovesItOrAddsASealedLine) {
  captions.apply(Update::partial(me, "one"));
  captions.apply(Update::sealed(me, "One.", 2));
  captions.apply(Update::partial(me, "two"));
  // An empty seal removes the open line, but its id 1 is gone for good: the next line gets 2.
  captions.apply(Update::sealed(me, "", 3));  // the open "two" goes
  // them has no open line here, so the seal adds a line that is closed from the start.
  captions.apply(Update::sealed(them, "Three.", 4));
  captions.apply(Update::sealed(them, "", 5));  // no open line: nothing
  EXPECT_EQ(captions.lines(),
            (std::vector<WetWords::Line>{{0, me, "One.", 2.0}, {2, them, "Three.", 4.0}}));
}

TEST_F(WetWordsTest, TranscribedRemovesSealedLinesUpToTheTimeAndAHair) {
  captions.apply(Update::sealed(me, "a", 10.04));
  captions.apply(Update::sealed(them, "b", 10.05));
  captions.apply(Update::sealed(me, "c", 10.06));
  captions.apply(Update::partial(them, "open"));
  // Sealed lines up to 0.05 s past the given time go, with the limit included: 10.05 is removed
  // and 10.06 stays. The open line has no sealing time and is kept.
  captions.transcribed(10);
  EXPECT_EQ(captions.lines(),
            (std::vector<WetWords::Line>{{2, me, "c", 10.06}, {3, them, "open", std::nullopt}}));
}

// Clearing removes open and sealed lines alike but does not reset the count. Ids 0 and 1 were
// used, so the next line is 2 and cannot be mistaken for an earlier one.
TEST_F(WetWordsTest, IdsGoOnAfterAClear) {
  captions.apply(Update::partial(me, "a"));
  captions.apply(Update::sealed(them, "b", 1));
  captions.clear();
  EXPECT_TRUE(captions.lines().empty());
  captions.apply(Update::partial(them, "c"));
  EXPECT_EQ(captions.lines(), (std::vector<WetWords::Line>{{2, them, "c", std::nullopt}}));
}

}  // namespace
}  // namespace nelva
