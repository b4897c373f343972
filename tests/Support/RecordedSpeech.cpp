#include "tests/Support/RecordedSpeech.hpp"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "tests/Support/DegradedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

namespace fs = std::filesystem;

namespace {

// A 10 ms frame is near-silence below this level (about -46 dB of full scale): the breath and
// room between the prompts' words stay out of it.
constexpr double silenceLevel = 0.005;
constexpr std::size_t frame = 160;

double level(const std::vector<float>& samples, std::size_t at) {
  double sum = 0;
  for (std::size_t i = at; i < at + frame; ++i) sum += double(samples[i]) * samples[i];
  return std::sqrt(sum / frame);
}

}  // namespace

fs::path recordedPromptsFolder() { return "/usr/share/asterisk/sounds/en_US_f_Allison"; }

std::vector<Recording> readTranscriptList(const fs::path& list, const fs::path& folder,
                                          const std::string& ending) {
  std::ifstream in(list);
  if (!in) throw std::runtime_error("cannot read the transcript list " + list.string());
  std::vector<Recording> recordings;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      throw std::runtime_error("a line of " + list.string() + " has no TAB: " + line);
    }
    fs::path file = line.substr(0, tab);
    if (!file.has_extension()) file += ending;
    recordings.push_back(
        {.file = file.is_absolute() ? file : folder / file, .words = line.substr(tab + 1)});
  }
  return recordings;
}

std::vector<Recording> recordedPrompts() {
  std::vector<Recording> prompts = readTranscriptList(fixturePath("Speech/allison-prompts.tsv"),
                                                      recordedPromptsFolder(), ".g722");
  for (const Recording& prompt : prompts) {
    if (!fs::is_regular_file(prompt.file)) {
      throw std::runtime_error(
          prompt.file.string() + " is missing: the recorded prompts come from " +
          "Debian's package " + recordedPromptsPackage + " (scripts/install-deps installs it)");
    }
  }
  return prompts;
}

std::vector<float> readRecording(const fs::path& file) {
  if (file.extension() != ".g722") return readSpeechFile(file);
  TemporaryFolder folder;
  const fs::path wav = folder.path() / "decoded.wav";
  const ProgramRun run = runProgram("/usr/bin/ffmpeg",
                                    {"-nostdin", "-loglevel", "error", "-f", "g722", "-i",
                                     file.string(), "-ar", "16000", "-ac", "1", wav.string()},
                                    {}, std::chrono::minutes(1));
  if (run.status != 0) {
    throw std::runtime_error("ffmpeg could not decode " + file.string() + ": " + run.error);
  }
  return readSpeechFile(wav);
}

RecordingJoiner::RecordingJoiner(std::uint64_t seed) : state_(seed) {}

double RecordingJoiner::nextPauseSeconds() {
  // splitmix64: any seed gives a well-spread sequence.
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  z ^= z >> 31;
  return 0.3 + 1.2 * static_cast<double>(z >> 11) / static_cast<double>(1ULL << 53);
}

void RecordingJoiner::append(const std::vector<float>& samples, const std::string& words) {
  // The near-silence at the recording's start and end, frame by frame up to the first louder one.
  const std::size_t frames = samples.size() / frame;
  for (std::size_t i = 0; i < frames && level(samples, i * frame) < silenceLevel; ++i) {
    tone_.insert(tone_.end(), samples.begin() + i * frame, samples.begin() + (i + 1) * frame);
  }
  for (std::size_t i = frames; i > 0 && level(samples, (i - 1) * frame) < silenceLevel; --i) {
    tone_.insert(tone_.end(), samples.begin() + (i - 1) * frame, samples.begin() + i * frame);
  }
  if (!samples_.empty()) {
    const auto pause = static_cast<std::size_t>(nextPauseSeconds() * 16000);
    for (std::size_t i = 0; i < pause; ++i) {
      samples_.push_back(tone_.empty() ? 0.0f : tone_[toneAt_++ % tone_.size()]);
    }
    words_ += ' ';
  }
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  words_ += words;
}

}  // namespace nelva::testing
