#pragma once

// Decides from the host's repeated observations of a call that the call is over: it announces an
// end with a grace period (so the host can show why and let the user keep recording) and confirms
// it only when the same reason still holds once the grace period is over. It reads no clock:
// every time is seconds on one clock of the caller's choice, the same for all calls on one
// detector. A plain value owned by one caller; not for concurrent use.
//
//   CallEndDetector detector;
//   auto decision = detector.observe({.appUsingMic = false, .callWindowOpen = false,
//                                     .leftEvent = false, .themQuiet = 9, .allQuiet = 9},
//                                    now);
//   if (decision.kind == CallEndDetector::Decision::Kind::ending) show(line(*decision.reason));
//   if (decision.kind == CallEndDetector::Decision::Kind::end) stopRecording(*decision.reason);
//   detector.keepRecording();   // the user chose to go on

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

class CallEndDetector {
 public:
  // Why a call ended. Stored as text, the case name.
  enum class Reason { leftCall, windowClosed, micReleased, silence };

  // One observation of the call.
  struct Signals {
    std::optional<bool> appUsingMic;     // none: the host cannot tell
    std::optional<bool> callWindowOpen;  // none: the host cannot tell
    bool leftEvent = false;              // a left event arrived since the last observation
    double themQuiet = 0;                // seconds the other side's track has been quiet
    double allQuiet = 0;                 // seconds both tracks have been quiet

    bool operator==(const Signals&) const = default;
  };

  // The outcome of one observation.
  struct Decision {
    enum class Kind {
      none,    // nothing to do; an announced end, if any, is withdrawn
      ending,  // an end for `reason` is announced and becomes final at `at`
      end,     // the call has ended for `reason`
    };
    Kind kind = Kind::none;
    std::optional<Reason> reason;  // set for ending and end
    double at = 0;                 // set for ending

    static Decision none() { return {}; }
    static Decision ending(Reason reason, double at) { return {Kind::ending, reason, at}; }
    static Decision end(Reason reason) { return {Kind::end, reason, 0}; }

    bool operator==(const Decision&) const = default;
  };

  // Settings, in seconds.
  double grace = 12;          // between announcing an end and confirming it
  double micReleasedFor = 6;  // the call app must have left the microphone this long
  double themQuietFor = 8;    // the other side quiet this long before any end is considered
  double silenceLimit = 300;  // both sides quiet this long for an end by silence

  Decision observe(const Signals& signals, double now);
  // The user chose to keep recording during an announced end: no end is decided until the hold
  // ends (the mic is released and taken again, a left event, or, when mic use cannot be observed,
  // sound on either track within the last 5 seconds).
  void keepRecording();

 private:
  struct Pending {
    Reason reason;
    double at;
  };

  bool sawApp_ = false;
  bool sawWindow_ = false;
  std::optional<double> leftAt_;
  std::optional<double> micOffSince_;
  std::optional<Pending> pending_;
  bool holding_ = false;
  bool holdSawMicOff_ = false;
};

// Stored as the case name ("windowClosed"); parsing takes exactly one of the four.
template <>
struct EnumTextTable<CallEndDetector::Reason> {
  static constexpr std::string_view name = "call-end reason";
  static constexpr std::array<EnumTextEntry<CallEndDetector::Reason>, 4> entries{
      {{CallEndDetector::Reason::leftCall, "leftCall"},
       {CallEndDetector::Reason::windowClosed, "windowClosed"},
       {CallEndDetector::Reason::micReleased, "micReleased"},
       {CallEndDetector::Reason::silence, "silence"}}};
};

// The line the host shows for a reason ("You left the call.").
std::string_view line(CallEndDetector::Reason reason);

}  // namespace nelva
