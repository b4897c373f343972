#pragma once

// Deterministic 16 kHz test audio for the audio-file suites and benchmarks: a speech-like signal
// (a voiced source whose pitch drifts, shaped by three formants, in syllables of about a quarter
// second with pauses between words, over faint noise) that compresses like recorded speech rather
// than like a pure tone.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nelva::testing {

std::vector<float> speechLike(std::size_t samples, std::uint32_t seed = 1);

}  // namespace nelva::testing
