#pragma once

// How long the host keeps looking for Meet's transcript after a Google Meet recording, and what
// one look's result means for the next step. The host owns the loop, its sleeping, its attempt
// number and its polling time; these are plain values and pure functions, safe from any thread.
//
//   MeetPollPolicy plan;                                   // or MeetPollPolicy::retry()
//   for (std::size_t attempt = 0; auto wait = plan.delay(attempt); ++attempt) {
//     sleepFor(*wait);                                     // the host's own, cancellable
//     auto look = service.meetLook(...);
//     auto step = MeetPollDecision::step(look.record, look.transcripts, look.entries,
//                                        polledSeconds, Date::now(), plan);
//     if (!std::holds_alternative<MeetPollStep::Wait>(step.value)) break;
//   }

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "NelvaCore/Connectors/MeetRecords.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Meetings/Records/RecordStatuses.hpp"

namespace nelva {

struct MeetPollPolicy {
  // The wait before each look, in seconds, by attempt number from 0.
  std::vector<double> delays{20, 40, 60, 120, 180, 300, 300, 600, 600, 900};
  double noTranscriptAfter = 600;  // seconds to wait for a transcript before noTranscript
  double notFoundAfter = 300;      // seconds to wait for the conference record before notYours

  // The plan of a renewed look: its first look happens at once.
  static MeetPollPolicy retry();

  // The wait before the attempt; none once the attempt number reaches the number of delays.
  std::optional<double> delay(std::size_t attempt) const;
  // The sum of all delays (0 for none).
  double total() const;

  bool operator==(const MeetPollPolicy&) const = default;
};

struct MeetPollStep {
  struct Done {
    MeetNamesStatus status;  // final
    bool operator==(const Done&) const = default;
  };
  struct Apply {
    std::vector<MeetTranscriptEntry> transcript;  // the entries to name the speakers from
    bool operator==(const Apply&) const = default;
  };
  struct Wait {
    bool operator==(const Wait&) const = default;
  };

  std::variant<Done, Apply, Wait> value;

  static MeetPollStep done(MeetNamesStatus status) { return {Done{std::move(status)}}; }
  static MeetPollStep apply(std::vector<MeetTranscriptEntry> transcript) {
    return {Apply{std::move(transcript)}};
  }
  static MeetPollStep wait() { return {Wait{}}; }

  bool operator==(const MeetPollStep&) const = default;
};

namespace MeetPollDecision {

// A transcript not yet in its final state is taken once this long has passed since the
// conference ended, whatever the plan.
inline constexpr double settledAfterEnd = 180;

// The next step after a look, by the first rule that holds (limits included):
//   no record                         done(notYours) once elapsed >= notFoundAfter, else wait
//   the record has no end             wait
//   ended, no transcript              done(noTranscript) once both elapsed and the time since
//                                     the end reach noTranscriptAfter, else wait
//   every transcript fileGenerated    apply(entries) with entries, else done(noTranscript)
//   otherwise                         apply(entries) with entries once the end lies
//                                     settledAfterEnd seconds back, else wait
// `elapsed` is the seconds the host has been polling; the plan's delays are not looked at.
MeetPollStep step(const std::optional<MeetConferenceRecord>& record,
                  const std::vector<MeetTranscript>& transcripts,
                  const std::vector<MeetTranscriptEntry>& entries, double elapsed, Date now,
                  const MeetPollPolicy& policy);

}  // namespace MeetPollDecision

}  // namespace nelva
