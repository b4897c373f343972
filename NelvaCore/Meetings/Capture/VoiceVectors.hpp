#pragma once

// Arithmetic on voice embeddings (lists of 32-bit floats) as diarization compares them: scaled to
// unit length, then multiplied element by element and summed, all in 32-bit floats and in element
// order, so that a similarity lands on the same float on every run and a threshold that equals it
// counts as reached. Embeddings of different lengths are never compared. Pure functions.
//
//   auto unit = VoiceVectors::normalized(embedding);          // (3, 4) -> (0.6, 0.8)
//   if (auto s = VoiceVectors::similarity(a, b); s && *s >= 0.6f) sameVoice();

#include <optional>
#include <span>
#include <vector>

namespace nelva::VoiceVectors {

// The vector divided by the square root of its sum of squares. An empty vector, or one whose sum
// of squares is not above zero (all zeros, or not a number), comes back unchanged.
std::vector<float> normalized(std::span<const float> vector);

// The sum of the element-wise products. Both must have the same length (the caller checks).
float dot(std::span<const float> a, std::span<const float> b);

// The dot product of the two vectors after normalising each; none when the lengths differ.
std::optional<float> similarity(std::span<const float> a, std::span<const float> b);

// The element-wise (a x weightA + b x weightB) / divisor, normalised. Same lengths (the caller
// checks).
std::vector<float> blended(std::span<const float> a, float weightA, std::span<const float> b,
                           float weightB, float divisor);

}  // namespace nelva::VoiceVectors
