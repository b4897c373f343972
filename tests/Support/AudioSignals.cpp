/*
 * Makes sine signals and measures how closely samples follow one. Both generators compute each
 * value from the frame's absolute position in the stream, so planar and interleaved output agree
 * and a later call can continue an earlier one. The fit assumes phase counted from its own first
 * sample, which is harmless because it solves for sine and cosine together.
 */
#include "tests/Support/AudioSignals.hpp"

#include <cmath>
#include <numbers>

namespace nelva::testing {

AudioPCMBuffer sineBuffer(AudioFormat format, std::uint32_t frames, std::int64_t first,
                          double frequency, const std::vector<float>& amplitudes) {
  AudioPCMBuffer buffer(format, frames);
  for (std::uint32_t c = 0; c < format.channelCount; ++c) {
    // Channels without an amplitude of their own are silent.
    const float amplitude = c < amplitudes.size() ? amplitudes[c] : 0.0f;
    float* plane = buffer.channel(c);
    for (std::uint32_t f = 0; f < frames; ++f) {
      const double t = double(first + f) / format.sampleRate;
      plane[f] = amplitude * float(std::sin(2 * std::numbers::pi * frequency * t));
    }
  }
  return buffer;
}

std::vector<float> interleavedSine(AudioFormat format, std::int64_t frames, std::int64_t first,
                                   double frequency, const std::vector<float>& amplitudes) {
  std::vector<float> out(std::size_t(frames) * format.channelCount);
  for (std::int64_t f = 0; f < frames; ++f) {
    const double t = double(first + f) / format.sampleRate;
    const double value = std::sin(2 * std::numbers::pi * frequency * t);
    for (std::uint32_t c = 0; c < format.channelCount; ++c) {
      const float amplitude = c < amplitudes.size() ? amplitudes[c] : 0.0f;
      // Frame 2, channel 1 of a stereo stream lands at 2 x 2 + 1 = 5.
      out[std::size_t(f) * format.channelCount + c] = amplitude * float(value);
    }
  }
  return out;
}

SineFit fitSine(std::span<const float> samples, double frequency, double rate) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const double phase = 2 * std::numbers::pi * frequency * double(n) / rate;
    const double s = std::sin(phase);
    const double c = std::cos(phase);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    xs += samples[n] * s;
    xc += samples[n] * c;
  }
  // Zero when sine and cosine cannot be told apart, as with a single sample or a frequency of 0;
  // the fit then reports amplitude and residual 0.
  const double determinant = ss * cc - sc * sc;
  if (samples.empty() || determinant == 0) return {};
  const double a = (xs * cc - xc * sc) / determinant;
  const double b = (xc * ss - xs * sc) / determinant;
  double left = 0;
  for (std::size_t n = 0; n < samples.size(); ++n) {
    const double phase = 2 * std::numbers::pi * frequency * double(n) / rate;
    const double e = samples[n] - (a * std::sin(phase) + b * std::cos(phase));
    left += e * e;
  }
  // Independent of phase: a = 3 and b = 4 give amplitude 5.
  return {.amplitude = std::hypot(a, b), .residual = std::sqrt(left / double(samples.size()))};
}

}  // namespace nelva::testing
