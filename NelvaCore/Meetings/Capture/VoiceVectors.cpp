/*
 * Scales voice embeddings to unit length, compares them and averages them; similarity and blended
 * both rely on normalized for the scaling.
 */
#include "NelvaCore/Meetings/Capture/VoiceVectors.hpp"

#include <cmath>
#include <cstddef>

namespace nelva::VoiceVectors {

std::vector<float> normalized(std::span<const float> vector) {
  std::vector<float> result(vector.begin(), vector.end());
  float sum = 0;
  for (float value : vector) sum += value * value;
  // Written as a negation so that a NaN sum returns here too; `sum <= 0` would let it through.
  if (!(sum > 0)) return result;
  const float length = std::sqrt(sum);
  for (float& value : result) value /= length;
  return result;
}

float dot(std::span<const float> a, std::span<const float> b) {
  float sum = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += a[i] * b[i];
  return sum;
}

std::optional<float> similarity(std::span<const float> a, std::span<const float> b) {
  if (a.size() != b.size()) return std::nullopt;
  // For (3, 4) and (4, 3) this is 0.6 x 0.8 + 0.8 x 0.6, about 0.96.
  return dot(normalized(a), normalized(b));
}

std::vector<float> blended(std::span<const float> a, float weightA, std::span<const float> b,
                           float weightB, float divisor) {
  std::vector<float> mean(a.size() < b.size() ? a.size() : b.size());
  for (std::size_t i = 0; i < mean.size(); ++i)
    mean[i] = (a[i] * weightA + b[i] * weightB) / divisor;
  // A mean of unit vectors is usually shorter than 1: (1, 0) and (0, 1), equally weighted, give
  // (0.5, 0.5), rescaled to about (0.707, 0.707).
  return normalized(mean);
}

}  // namespace nelva::VoiceVectors
