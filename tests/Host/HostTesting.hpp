#pragma once

// What the host's suites share: a 16 kHz mono 16-bit WAV file of samples, for a command to read,
// and the host's output taken apart into lines and tab-separated fields.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

// Under ThreadSanitizer the pipeline runs slower than a file plays, and the deadline may rightly
// win: the live reading goes in, or, when the model was still loading while a short file played,
// nothing had been read by then and the dictation ends with "Didn't catch that.".
#if defined(__SANITIZE_THREAD__)
inline constexpr bool keepsRealTime = false;
#else
inline constexpr bool keepsRealTime = true;
#endif

inline bool deadlineCameBeforeAnyWord(const ProgramRun& run) {
  return !keepsRealTime && run.status == 1 &&
         run.error.find("Didn't catch that.") != std::string::npos;
}

// Such a run has no text to check: the test ends there, skipped.
#define SKIP_WHEN_THE_DEADLINE_CAME_BEFORE_ANY_WORD(run)                                    \
  if (::nelva::testing::deadlineCameBeforeAnyWord(run)) {                                   \
    GTEST_SKIP() << "the pipeline fell behind the file: the deadline came before any word"; \
  }

inline void writeWave(const std::filesystem::path& path, const std::vector<float>& samples) {
  SF_INFO info{
      .frames = 0, .samplerate = 16000, .channels = 1, .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
  sf_close(file);
}

// The complete lines of a text (a last line without a line feed is left out).
inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  return lines;
}

inline std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (std::size_t at = line.find('\t'); at != std::string::npos; at = line.find('\t', from)) {
    parts.push_back(line.substr(from, at - from));
    from = at + 1;
  }
  parts.push_back(line.substr(from));
  return parts;
}

}  // namespace nelva::testing
