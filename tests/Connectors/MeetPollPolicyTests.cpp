#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/MeetNaming.hpp"
#include "NelvaCore/Connectors/MeetPollPolicy.hpp"

namespace nelva {
namespace {

using State = MeetTranscript::State;

const Date t0 = *Date::fromISO8601("2026-03-11T09:30:00Z");

TEST(MeetPollPolicy, TheTwoPlans) {
  const MeetPollPolicy plan;
  EXPECT_EQ(plan.delay(0), 20);
  EXPECT_EQ(plan.delay(1), 40);
  EXPECT_EQ(plan.delay(9), 900);
  EXPECT_EQ(plan.delay(10), std::nullopt);
  EXPECT_EQ(plan.total(), 3120);
  EXPECT_EQ(plan.noTranscriptAfter, 600);
  EXPECT_EQ(plan.notFoundAfter, 300);

  const MeetPollPolicy retry = MeetPollPolicy::retry();
  EXPECT_EQ(retry.delay(0), 0);
  EXPECT_EQ(retry.delay(4), 300);
  EXPECT_EQ(retry.delay(5), std::nullopt);
  EXPECT_EQ(retry.total(), 500);
  EXPECT_EQ(retry.noTranscriptAfter, 600);
  EXPECT_EQ(retry.notFoundAfter, 300);
  EXPECT_NE(retry, plan);

  // Both limits fall within the default plan's waits.
  double waited = 0;
  std::vector<double> lookedAt;
  for (std::size_t attempt = 0; auto wait = plan.delay(attempt); ++attempt) {
    waited += *wait;
    lookedAt.push_back(waited);
  }
  EXPECT_EQ(lookedAt, (std::vector<double>{20, 60, 120, 240, 420, 720, 1020, 1620, 2220, 3120}));
  EXPECT_EQ(MeetPollPolicy{.delays = {}}.total(), 0);
  EXPECT_EQ(MeetPollPolicy{.delays = {}}.delay(0), std::nullopt);
}

TEST(MeetPollDecision, StepByTheFirstRuleThatHolds) {
  const MeetConferenceRecord ended{.name = "conferenceRecords/a", .start = t0 + -3600, .end = t0};
  const MeetConferenceRecord running{.name = "conferenceRecords/a", .start = t0 + -3600};
  const std::vector<MeetTranscriptEntry> entries{
      {.participant = "p/1", .text = "hello", .start = t0 + -600, .end = t0 + -598}};
  auto transcript = [](State state) {
    return MeetTranscript{.name = "conferenceRecords/a/transcripts/t", .state = state};
  };
  const MeetPollStep wait = MeetPollStep::wait();
  const MeetPollStep apply = MeetPollStep::apply(entries);
  struct Case {
    const char* what;
    std::optional<MeetConferenceRecord> record;
    std::vector<MeetTranscript> transcripts;
    std::vector<MeetTranscriptEntry> entries;
    double elapsed;
    double sinceEnd;  // now - t0
    MeetPollStep step;
  };
  const Case cases[] = {
      {"no record, 299 s", std::nullopt, {}, {}, 299, 0, wait},
      {"no record, 300 s",
       std::nullopt,
       {},
       {},
       300,
       0,
       MeetPollStep::done(MeetNamesStatus::notYours())},
      {"still running", running, {}, {}, 100000, 100000, wait},
      {"running with a generated transcript",
       running,
       {transcript(State::fileGenerated)},
       entries,
       100000,
       100000,
       wait},
      {"ended, no transcript, both at 600",
       ended,
       {},
       {},
       600,
       600,
       MeetPollStep::done(MeetNamesStatus::noTranscript())},
      {"ended, no transcript, polled 599 s", ended, {}, {}, 599, 5000, wait},
      {"ended, no transcript, ended 599 s ago", ended, {}, {}, 5000, 599, wait},
      {"generated without entries",
       ended,
       {transcript(State::fileGenerated)},
       {},
       0,
       0,
       MeetPollStep::done(MeetNamesStatus::noTranscript())},
      {"generated with entries", ended, {transcript(State::fileGenerated)}, entries, 0, 0, apply},
      {"ended transcript, 179 s after the end",
       ended,
       {transcript(State::ended)},
       entries,
       1000,
       179,
       wait},
      {"ended transcript, 180 s after the end",
       ended,
       {transcript(State::ended)},
       entries,
       0,
       180,
       apply},
      {"ended transcript without entries", ended, {transcript(State::ended)}, {}, 5000, 5000, wait},
      {"one of two still started",
       ended,
       {transcript(State::fileGenerated), transcript(State::started)},
       entries,
       0,
       100,
       wait},
      {"unknown state, late", ended, {transcript(State::unknown)}, entries, 0, 200, apply},
  };
  const MeetPollPolicy plan;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(MeetPollDecision::step(c.record, c.transcripts, c.entries, c.elapsed, t0 + c.sinceEnd,
                                     plan),
              c.step);
  }
}

TEST(MeetPollDecision, TheLimitsComeFromThePlan) {
  const MeetPollPolicy quick{.delays = {1}, .noTranscriptAfter = 30, .notFoundAfter = 10};
  const MeetConferenceRecord ended{.name = "conferenceRecords/a", .start = t0 + -60, .end = t0};
  EXPECT_EQ(MeetPollDecision::step(std::nullopt, {}, {}, 10, t0, quick),
            MeetPollStep::done(MeetNamesStatus::notYours()));
  EXPECT_EQ(MeetPollDecision::step(ended, {}, {}, 30, t0 + 30, quick),
            MeetPollStep::done(MeetNamesStatus::noTranscript()));
  EXPECT_EQ(MeetPollDecision::step(ended, {}, {}, 29, t0 + 30, quick), MeetPollStep::wait());
  for (const MeetPollStep& step : {MeetPollDecision::step(std::nullopt, {}, {}, 1e9, t0, quick),
                                   MeetPollDecision::step(ended, {}, {}, 1e9, t0 + 1e9, quick)}) {
    const auto* done = std::get_if<MeetPollStep::Done>(&step.value);
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(isFinal(done->status));
  }
}

}  // namespace
}  // namespace nelva
