#pragma once

// The dictation state machine: a pure function from the current state and one event to the next
// state and the ordered effects the host is to carry out. It reads no clock, makes no ids and
// performs no input or output; every time and every new dictation id comes inside an event, so a
// whole dictation can be replayed from its list of events.
//
// No shared state: reduce may run on any thread. The host feeds events one at a time, each to the
// state returned for the previous event, and carries out each returned list in order.
//
//   DictationState state = DictationState::initial();
//   auto step = DictationMachine::reduce(state, DictationEvent::hotkeyDown(t, id, choice, false));
//   state = step.state;
//   for (const DictationEffect& effect : step.effects) host.perform(effect);

#include <vector>

#include "NelvaCore/Dictation/DictationEffect.hpp"
#include "NelvaCore/Dictation/DictationEvent.hpp"
#include "NelvaCore/Dictation/DictationState.hpp"

namespace nelva::DictationMachine {

// Seconds. A hold-mode press released sooner than this, with nothing heard, is dropped silently.
inline constexpr double accidentalTap = 0.2;
// The longest gap from a release to the next press, and the longest hold of that first press,
// for the next press to start a hands-free dictation.
inline constexpr double doubleTap = 0.3;
// From the end of speaking (release, second press or stop) to the insertion deadline.
inline constexpr double cleanupDeadline = 0.9;
// The audio tail passed with closeAudio.
inline constexpr double maxTail = 0.25;

struct Reduction {
  DictationState state;
  std::vector<DictationEffect> effects;
};

// Total: every state and event give a result. An event the state does not act on, or one naming
// another dictation, comes back as the same state with no effects.
Reduction reduce(const DictationState& state, const DictationEvent& event);

}  // namespace nelva::DictationMachine
