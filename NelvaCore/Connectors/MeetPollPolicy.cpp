/*
 * Decides from what a poll has found whether to wait, finish with a status or apply the
 * transcript. step keeps no state: the caller passes in the fetched data and the elapsed time, and
 * the policy supplies the delays and limits.
 */
#include "NelvaCore/Connectors/MeetPollPolicy.hpp"

#include <algorithm>
#include <numeric>

namespace nelva {

// The delays follow one another, so total() gives 500 here.
MeetPollPolicy MeetPollPolicy::retry() { return MeetPollPolicy{.delays = {0, 20, 60, 120, 300}}; }

std::optional<double> MeetPollPolicy::delay(std::size_t attempt) const {
  if (attempt >= delays.size()) return std::nullopt;
  return delays[attempt];
}

double MeetPollPolicy::total() const { return std::accumulate(delays.begin(), delays.end(), 0.0); }

MeetPollStep MeetPollDecision::step(const std::optional<MeetConferenceRecord>& record,
                                    const std::vector<MeetTranscript>& transcripts,
                                    const std::vector<MeetTranscriptEntry>& entries, double elapsed,
                                    Date now, const MeetPollPolicy& policy) {
  if (!record) {
    return elapsed >= policy.notFoundAfter ? MeetPollStep::done(MeetNamesStatus::notYours())
                                           : MeetPollStep::wait();
  }
  if (!record->end) return MeetPollStep::wait();
  const double sinceEnd = now - *record->end;
  if (transcripts.empty()) {
    // Both limits must pass, so a long search does not give up on a call that has only just ended.
    return elapsed >= policy.noTranscriptAfter && sinceEnd >= policy.noTranscriptAfter
               ? MeetPollStep::done(MeetNamesStatus::noTranscript())
               : MeetPollStep::wait();
  }
  const bool generated = std::ranges::all_of(transcripts, [](const MeetTranscript& transcript) {
    return transcript.state == MeetTranscript::State::fileGenerated;
  });
  if (generated) {
    return entries.empty() ? MeetPollStep::done(MeetNamesStatus::noTranscript())
                           : MeetPollStep::apply(entries);
  }
  // While a transcript is still unfinished, its entries are used only once settledAfterEnd has
  // passed since the call's end.
  return !entries.empty() && sinceEnd >= settledAfterEnd ? MeetPollStep::apply(entries)
                                                         : MeetPollStep::wait();
}

}  // namespace nelva
