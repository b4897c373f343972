#include "tests/Support/SyntheticAudio.hpp"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>

#include "NelvaCore/Platform/ChildProcess.hpp"

namespace nelva::testing {

std::vector<float> speechLike(std::size_t samples, std::uint32_t seed) {
  constexpr double rate = 16000;
  constexpr double twoPi = 2 * std::numbers::pi;
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 0.004);
  std::uniform_real_distribution<double> unit(0.0, 1.0);

  std::vector<float> out(samples);
  double phase = 0;
  double syllableLeft = 0;
  double syllableLength = 1;
  bool voiced = true;
  double formants[3] = {700, 1200, 2600};
  std::vector<double> gains;
  for (std::size_t i = 0; i < samples; ++i) {
    if (syllableLeft <= 0) {
      // A new syllable, or now and then a pause between words.
      voiced = unit(random) > 0.2;
      syllableLength = (0.12 + 0.25 * unit(random)) * rate;
      syllableLeft = syllableLength;
      formants[0] = 300 + 600 * unit(random);
      formants[1] = 900 + 1500 * unit(random);
      formants[2] = 2200 + 900 * unit(random);
      gains.clear();
    }
    const double t = static_cast<double>(i) / rate;
    const double pitch = 120 + 40 * std::sin(twoPi * 0.7 * t) + 15 * std::sin(twoPi * 3.1 * t);
    phase += twoPi * pitch / rate;
    if (phase > twoPi) phase -= twoPi;
    double value = 0;
    if (voiced) {
      // The formant gains of the harmonics change slowly; they are worked out every 10 ms.
      if (i % 160 == 0 || gains.empty()) {
        gains.clear();
        for (int harmonic = 1; harmonic * pitch < 4000; ++harmonic) {
          double gain = 0;
          for (double formant : formants) {
            const double distance = (harmonic * pitch - formant) / 150;
            gain += std::exp(-distance * distance);
          }
          gains.push_back(gain / harmonic);
        }
      }
      const double progress = 1 - syllableLeft / syllableLength;
      const double envelope = std::sin(std::numbers::pi * progress);
      for (std::size_t h = 0; h < gains.size(); ++h)
        value += gains[h] * std::sin(static_cast<double>(h + 1) * phase);
      value *= 0.12 * envelope;
    }
    out[i] = static_cast<float>(value + noise(random));
    --syllableLeft;
  }
  return out;
}

std::filesystem::path writeSpeechLikeSound(const std::filesystem::path& path, int rate,
                                           int channels, double seconds, std::uint32_t seed) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> interleaved(frames * static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c) {
    const auto samples = speechLike(frames, seed + static_cast<std::uint32_t>(c));
    for (std::size_t f = 0; f < frames; ++f) interleaved[f * channels + c] = samples[f];
  }
  SF_INFO info{.samplerate = rate, .channels = channels, .format = SF_FORMAT_WAV | SF_FORMAT_FLOAT};
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file)
    throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  const sf_count_t written =
      sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
  if (written != static_cast<sf_count_t>(frames)) {
    throw std::runtime_error("cannot write every frame of " + path.string());
  }
  return path;
}

std::filesystem::path convertToM4a(const std::filesystem::path& source,
                                   const std::filesystem::path& m4a) {
  ChildProcess child({.executable = "/usr/bin/ffmpeg",
                      .arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                    source.string(), "-c:a", "aac", "-b:a", "96k", m4a.string()},
                      .standardError = ChildProcessOptions::StandardError::inherit});
  const auto exit = child.waitForExit(std::chrono::minutes(2));
  if (!exit || !exit->clean()) throw std::runtime_error("ffmpeg could not make " + m4a.string());
  return m4a;
}

}  // namespace nelva::testing
