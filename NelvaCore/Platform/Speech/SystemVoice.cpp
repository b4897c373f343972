/*
 * Speaks a text by running an installed program that writes a sound file, then reads that file
 * back as mono floats. speak() ties the steps together: it finds the program, puts the text in a
 * temporary folder, waits for the child until the deadline and hands the result to readWave(). The
 * program, its arguments and its display name are chosen in three separate switches, so a new
 * language needs a case in each.
 */
#include "NelvaCore/Platform/Speech/SystemVoice.hpp"

#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/TemporaryFolder.hpp"
#include "NelvaCore/Platform/ChildProcess.hpp"

namespace nelva::SystemVoice {

namespace {

namespace fs = std::filesystem;

// unique_ptr does not call its deleter on null, so a failed sf_open needs no check here.
struct SoundFileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

// The text goes in a file rather than on the command line, so that no text is ever taken for an
// option, and its length is not bounded by the command line's.
std::vector<std::string> arguments(Language language, const fs::path& text, const fs::path& wave) {
  switch (language) {
    case Language::english: return {"-voice", "slt", "-f", text.string(), "-o", wave.string()};
    case Language::bangla: return {"-v", "bn", "-f", text.string(), "-w", wave.string()};
  }
  // Reached only by a value outside the enumeration.
  return {};
}

Spoken readWave(const fs::path& wave, const std::string& who) {
  SF_INFO info{};
  const std::unique_ptr<SNDFILE, SoundFileCloser> file(sf_open(wave.c_str(), SFM_READ, &info));
  // Also catches a program that exits cleanly without having written a file. The channel count
  // must be checked before it is used to size and index the samples.
  if (!file || info.channels < 1 || info.samplerate <= 0) {
    throw std::runtime_error(who + " wrote no sound that can be read");
  }
  std::vector<float> interleaved(static_cast<std::size_t>(info.frames) *
                                 static_cast<std::size_t>(info.channels));
  // The count returned can be lower than the header's, and only the frames really read are copied
  // below.
  const sf_count_t frames = sf_readf_float(file.get(), interleaved.data(), info.frames);
  Spoken spoken{.sampleRate = double(info.samplerate)};
  spoken.samples.reserve(static_cast<std::size_t>(frames));
  for (sf_count_t frame = 0; frame < frames; ++frame) {
    // Both programs write mono; a second channel would be the same voice again.
    spoken.samples.push_back(interleaved[static_cast<std::size_t>(frame * info.channels)]);
  }
  return spoken;
}

}  // namespace

std::string name(Language language) {
  switch (language) {
    case Language::english: return "flite (cmu_us_slt)";
    case Language::bangla: return "espeak-ng (bn)";
  }
  return {};
}

fs::path program(Language language) {
  switch (language) {
    case Language::english: return "/usr/bin/flite";
    case Language::bangla: return "/usr/bin/espeak-ng";
  }
  return {};
}

Spoken speak(std::string_view text, Language language, Deadline deadline) {
  const fs::path executable = program(language);
  // Tested before any file is written or child started, so a missing program is reported as
  // modelMissing and not as a failed run.
  if (::access(executable.c_str(), X_OK) != 0) {
    throw NelvaError::modelMissing(executable.filename().string());
  }
  // Must stay in scope until readWave() has returned, since both the text and the sound file live
  // in it.
  const TemporaryFolder folder("nelva-voice");
  const fs::path textFile = folder.path() / "text.txt";
  const fs::path wave = folder.path() / "spoken.wav";
  writeFileAtomically(textFile, text);
  ChildProcess child({.executable = executable,
                      .arguments = arguments(language, textFile, wave),
                      .standardError = ChildProcessOptions::StandardError::discard});
  // The text goes by file, so nothing is sent on standard input; a child that reads it meets the
  // end instead of waiting.
  child.closeInput();
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(remaining(deadline));
  const std::optional<ChildExit> exit = child.waitForExit(left);
  if (!exit) {
    child.kill();
    // Waits again after the kill so the ended child can be collected, but for 5 seconds at most.
    child.waitForExit(std::chrono::seconds(5));
    throw NelvaError::deadlineExceeded();
  }
  const std::string who = executable.filename().string();
  // Checked before reading, so a partly written file from a failed run is never returned as
  // speech.
  if (!exit->clean()) {
    throw std::runtime_error(who + " failed (" + (exit->signaled ? "signal " : "exit status ") +
                             std::to_string(exit->number) + ")");
  }
  return readWave(wave, who);
}

}  // namespace nelva::SystemVoice
