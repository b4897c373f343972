#include "NelvaCore/Calls/CallEndDetector.hpp"

#include <array>
#include <string>

namespace nelva {

namespace {

using Reason = CallEndDetector::Reason;

struct ReasonRow {
  Reason reason;
  std::string_view line;
};

// The silence line is fixed text on purpose: it does not follow silenceLimit.
constexpr std::array<ReasonRow, 4> reasonRows = {{
    {Reason::leftCall, "You left the call."},
    {Reason::windowClosed, "The call window closed."},
    {Reason::micReleased, "The call app stopped using the mic."},
    {Reason::silence, "Nothing heard for 5 minutes."},
}};

const ReasonRow& row(Reason reason) {
  for (const auto& r : reasonRows) {
    if (r.reason == reason) return r;
  }
  return reasonRows.front();
}

// Sound on either track within this many seconds ends a hold when mic use cannot be observed.
constexpr double holdSoundWithin = 5;

}  // namespace

std::string_view line(Reason reason) { return row(reason).line; }

void CallEndDetector::keepRecording() {
  holding_ = true;
  holdSawMicOff_ = false;
  pending_.reset();
  leftAt_.reset();
}

CallEndDetector::Decision CallEndDetector::observe(const Signals& s, double now) {
  const bool micInUse = s.appUsingMic == true;
  const bool micReleased = s.appUsingMic == false;
  const bool micUnknown = !s.appUsingMic.has_value();
  const bool windowOpen = s.callWindowOpen == true;
  const bool windowClosed = s.callWindowOpen == false;
  // When the other side was last heard.
  const double lastThem = now - s.themQuiet;

  if (micInUse) sawApp_ = true;
  if (windowOpen) sawWindow_ = true;
  if (micInUse || micUnknown) micOffSince_.reset();
  if (micReleased && sawApp_ && !micOffSince_) micOffSince_ = now;
  if (s.leftEvent) leftAt_ = now;

  if (holding_) {
    if (micReleased) holdSawMicOff_ = true;
    if (holdSawMicOff_ && micInUse) {
      // The app let go of the microphone and took it again: a new call, or the same one resumed.
      holding_ = false;
      holdSawMicOff_ = false;
      if (!s.leftEvent) leftAt_.reset();
    } else if (s.leftEvent) {
      holding_ = false;
      holdSawMicOff_ = false;
    } else if (micUnknown && s.allQuiet < holdSoundWithin) {
      holding_ = false;
      holdSawMicOff_ = false;
      leftAt_.reset();
    } else {
      pending_.reset();
      return Decision::none();
    }
  }

  // A release the other side talked through was not the end of the call; the app has to be seen
  // on the microphone again before a new release counts.
  if (micOffSince_ && *micOffSince_ <= lastThem) {
    sawApp_ = false;
    micOffSince_.reset();
  }

  if (s.themQuiet < themQuietFor) {
    if (leftAt_ && *leftAt_ <= lastThem) leftAt_.reset();
    if (!windowOpen) sawWindow_ = false;
    pending_.reset();
    return Decision::none();
  }

  std::optional<Reason> reason;
  if (leftAt_) {
    reason = Reason::leftCall;
  } else if (windowClosed && sawWindow_) {
    reason = Reason::windowClosed;
  } else if (micOffSince_ && !windowOpen && now - *micOffSince_ >= micReleasedFor) {
    reason = Reason::micReleased;
  } else if (!micInUse && !windowOpen && s.allQuiet >= silenceLimit) {
    reason = Reason::silence;
  }
  if (!reason) {
    pending_.reset();
    return Decision::none();
  }

  if (pending_ && pending_->reason == *reason) {
    if (now < pending_->at) return Decision::ending(*reason, pending_->at);
    pending_.reset();
    return Decision::end(*reason);
  }
  pending_ = Pending{*reason, now + grace};
  return Decision::ending(*reason, pending_->at);
}

}  // namespace nelva
