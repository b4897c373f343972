#include "tests/Support/SynthesizedSpeech.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "NelvaCore/Platform/ChildProcess.hpp"
#include "NelvaCore/Text/EditDistance.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

namespace {

std::uint32_t little32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint16_t little16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The samples of a RIFF file of 16-bit mono PCM at 16 kHz, as flite writes it.
std::vector<float> readWave(const std::string& bytes) {
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    throw std::runtime_error("flite wrote no WAVE file");
  }
  bool format = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = little32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (body + size > bytes.size()) break;
    if (id == "fmt " && size >= 16) {
      format = little16(bytes, body) == 1 && little16(bytes, body + 2) == 1 &&
               little32(bytes, body + 4) == 16000 && little16(bytes, body + 14) == 16;
      if (!format) throw std::runtime_error("flite wrote another format than 16 kHz mono PCM");
    } else if (id == "data" && format) {
      std::vector<float> samples(size / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(little16(bytes, body + 2 * i)) / 32768.0f;
      }
      return samples;
    }
    at = body + size + (size & 1);
  }
  throw std::runtime_error("flite's WAVE file has no audio");
}

}  // namespace

std::vector<float> synthesizeSpeech(const std::string& text) {
  TemporaryFolder folder;
  const auto wave = folder.path() / "speech.wav";
  ChildProcess flite({.executable = "/usr/bin/flite",
                      .arguments = {"-voice", "cmu_us_slt", "-t", text, "-o", wave.string()}});
  flite.closeInput();
  const auto exit = flite.waitForExit(std::chrono::seconds(60));
  if (!exit || !exit->clean()) throw std::runtime_error("flite failed on: " + text);
  return readWave(readFile(wave));
}

std::vector<float> sentencesWithPauses(const std::vector<std::string>& sentences,
                                       double pauseSeconds) {
  std::vector<float> samples;
  const auto pause = static_cast<std::size_t>(pauseSeconds * 16000.0);
  for (const std::string& sentence : sentences) {
    const std::vector<float> speech = synthesizeSpeech(sentence);
    samples.insert(samples.end(), speech.begin(), speech.end());
    samples.insert(samples.end(), pause, 0.0f);
  }
  return samples;
}

std::vector<float> underSteadyHiss(std::vector<float> speech) {
  std::uint32_t state = 12345;
  for (float& sample : speech) {
    state = state * 1664525u + 1013904223u;
    sample = std::clamp(sample + 0.08f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f),
                        -1.0f, 1.0f);
  }
  return speech;
}

std::vector<std::string> normalizedWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text + " ") {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') {
      word += c;
    } else if (c >= 'A' && c <= 'Z') {
      word += static_cast<char>(c - 'A' + 'a');
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    }
  }
  return words;
}

double wordErrorRate(const std::string& reference, const std::string& hypothesis) {
  const auto expected = normalizedWords(reference);
  const auto heard = normalizedWords(hypothesis);
  if (expected.empty()) return heard.empty() ? 0.0 : 1.0;
  return static_cast<double>(EditDistance::levenshtein(expected, heard)) /
         static_cast<double>(expected.size());
}

}  // namespace nelva::testing
