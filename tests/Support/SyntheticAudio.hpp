#pragma once

// Deterministic 16 kHz test audio for the audio-file suites and benchmarks: a speech-like signal
// (a voiced source whose pitch drifts, shaped by three formants, in syllables of about a quarter
// second with pauses between words, over faint noise) that compresses like recorded speech rather
// than like a pure tone.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace nelva::testing {

std::vector<float> speechLike(std::size_t samples, std::uint32_t seed = 1);

// A float WAV file of speech-like samples at the rate, every channel its own (seeds seed,
// seed + 1, ...); returns the path. Throws std::runtime_error when it cannot be written.
std::filesystem::path writeSpeechLikeSound(const std::filesystem::path& path, int rate,
                                           int channels, double seconds, std::uint32_t seed);

// The sound file as AAC in an MP4 container (.m4a), which libsndfile does not read, made by
// ffmpeg; returns the new file's path. Throws std::runtime_error when ffmpeg cannot make it.
std::filesystem::path convertToM4a(const std::filesystem::path& source,
                                   const std::filesystem::path& m4a);

}  // namespace nelva::testing
