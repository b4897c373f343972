/*
 * Checks how long the search for a Meet transcript goes on and what each poll decides. The policy
 * supplies the delays between attempts and the limits for giving up; the decision takes the
 * conference record, its transcripts and entries, and two elapsed times, and answers wait, apply
 * or done. Both are tested as plain calculations with the times passed in, so no test sleeps or
 * reads a clock.
 */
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
  struct Case {
    const char* what;
    MeetPollPolicy plan;
    std::vector<std::optional<double>> firstDelays;  // attempts 0, 1, ...
    double total;
  };
  // An attempt past the end of the list has no delay, which differs from the delay of 0 that
  // starts the retry plan. The totals are the sums of the delays: 0 + 20 + 60 + 120 + 300 = 500
  // for retry.
  const Case cases[] = {
      {"default",
       MeetPollPolicy(),
       {20, 40, 60, 120, 180, 300, 300, 600, 600, 900, std::nullopt, std::nullopt},
       3120},
      {"retry", MeetPollPolicy::retry(), {0, 20, 60, 120, 300, std::nullopt}, 500},
      {"empty", MeetPollPolicy{.delays = {}}, {std::nullopt}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t attempt = 0; attempt < c.firstDelays.size(); ++attempt) {
      EXPECT_EQ(c.plan.delay(attempt), c.firstDelays[attempt]) << attempt;
    }
    EXPECT_EQ(c.plan.total(), c.total);
    // Both limits stay the same whatever the delays are, even for a plan with none.
    EXPECT_EQ(c.plan.noTranscriptAfter, 600);
    EXPECT_EQ(c.plan.notFoundAfter, 300);
  }
  EXPECT_NE(MeetPollPolicy::retry(), MeetPollPolicy());
}

TEST(MeetPollDecision, StepByTheFirstRuleThatHolds) {
  const MeetConferenceRecord ended{.name = "conferenceRecords/a", .start = t0 + -3600, .end = t0};
  // Leaving out the end is what marks the conference as still running.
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
    // Seconds spent polling, counted separately from the time since the conference ended, because
    // some rules need both.
    double elapsed;
    double sinceEnd;  // now - t0
    MeetPollStep step;
  };
  // A missing record is waited for until 300 s of polling, and a running conference waits whatever
  // its transcripts say. With no transcript, both times must reach 600 s. When all transcripts are
  // generated the entries are applied at once, or the search is done if there are none. Otherwise
  // entries are applied from 180 s after the end, so a started transcript beside a generated one
  // still waits at 100 s.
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
  // The conference ended 30 s ago, but polling has lasted only 29 s, so one limit alone is not
  // enough.
  EXPECT_EQ(MeetPollDecision::step(ended, {}, {}, 29, t0 + 30, quick), MeetPollStep::wait());
  // With both times far past the limits, the search must end in a final status and not wait on.
  for (const MeetPollStep& step : {MeetPollDecision::step(std::nullopt, {}, {}, 1e9, t0, quick),
                                   MeetPollDecision::step(ended, {}, {}, 1e9, t0 + 1e9, quick)}) {
    // get_if gives null when the step is of another kind, and the ASSERT stops the test before the
    // pointer is used.
    const auto* done = std::get_if<MeetPollStep::Done>(&step.value);
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(isFinal(done->status));
  }
}

}  // namespace
}  // namespace nelva
