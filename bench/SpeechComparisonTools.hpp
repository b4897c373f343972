#pragma once

// What the speech comparison's parts share: one dictation through the `nelva` program built
// beside it, word error rates summed over files, and the deadline the host gives the finish.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::comparison {

// How long the host waits for the final text after the key goes up.
inline constexpr double deadlineMs = 900;

struct Dictated {
  std::string inserted;
  std::string final;
  double finishMs = 0;
  bool ok = false;
  std::string error;  // the program's last line of errors, when it gave no reading
};

// `nelva dictate FILE --language english --report`, the file played in real time as the
// microphone, with `home` as the user's home (and so its data folder).
inline Dictated dictate(const std::filesystem::path& file, const std::filesystem::path& home) {
  const testing::ProgramRun run =
      testing::runProgram(testing::buildBinPath("nelva"),
                          {"dictate", file.string(), "--language", "english", "--report"},
                          {{"HOME", home.string()},
                           {"NELVA_MODELS_DIR", (home / "no-models").string()},
                           {"XDG_DATA_HOME", std::nullopt},
                           {"NELVA_DEBUG", std::nullopt}},
                          std::chrono::minutes(5));
  Dictated result;
  if (run.status != 0) {
    // The program's last two lines of errors (the live readings aside) say why.
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < run.error.size()) {
      std::size_t end = run.error.find('\n', at);
      if (end == std::string::npos) end = run.error.size();
      std::string line = run.error.substr(at, end - at);
      if (!line.empty() && !line.starts_with("live:")) lines.push_back(std::move(line));
      at = end + 1;
    }
    std::string why;
    for (std::size_t i = lines.size() > 2 ? lines.size() - 2 : 0; i < lines.size(); ++i) {
      why += (why.empty() ? "" : " / ") + lines[i];
    }
    result.error = (run.status ? "status " + std::to_string(*run.status) : "timed out") +
                   (why.empty() ? "" : ": " + why);
    return result;
  }
  const std::size_t end = run.output.find('\n');
  if (end == std::string::npos) return result;
  result.inserted = run.output.substr(0, end);
  try {
    const Json report = JsonFields::parse(run.output.substr(end + 1));
    result.final = report.at("final").get<std::string>();
    result.finishMs = report.at("finishMs").get<double>();
    result.ok = true;
  } catch (const std::exception&) {
  }
  return result;
}

// Word error rate over several files: all their errors over all their reference words.
struct Tally {
  double errors = 0;
  double words = 0;
  void add(const std::string& reference, const std::string& heard) {
    const double count = static_cast<double>(testing::normalizedWords(reference).size());
    errors += testing::wordErrorRate(reference, heard) * count;
    words += count;
  }
  void add(const Tally& other) {
    errors += other.errors;
    words += other.words;
  }
  double rate() const { return words > 0 ? errors / words : 0; }
};

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

inline double ratioTo(double best, double value) {
  return best > 0 ? value / best : (value > 0 ? 99 : 1);
}

}  // namespace nelva::comparison
