#pragma once

// Readable speaking turns in test failures.

#include <ostream>

#include "NelvaCore/Meetings/Capture/SpeakerTurn.hpp"

namespace nelva {

inline void PrintTo(const SpeakerTurn& turn, std::ostream* out) {
  *out << "{" << turn.start << ", " << turn.end << ", \"" << turn.speaker << "\"}";
}

}  // namespace nelva
