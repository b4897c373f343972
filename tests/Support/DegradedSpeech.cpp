/*
 * Turns text into speech recordings with chosen defects by running flite, Festival and sox as
 * child processes. Speech is synthesized to a WAV file, converted to headerless 16 kHz samples,
 * padded and perhaps mixed with noise in memory, then written back through sox, which applies the
 * remaining effects. Intermediate files have fixed names in the maker's folder and are overwritten
 * by each call, so calls that share a folder must not overlap.
 */
#include "tests/Support/DegradedSpeech.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "NelvaCore/Platform/ChildProcess.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

namespace {

namespace fs = std::filesystem;

// Turns seconds into sample counts, so it has to match the 16000 handed to sox throughout;
// otherwise pauses and noise would come out at the wrong length.
constexpr double rate = 16000.0;

// Standard input is closed at once, so a program that reads it sees the end instead of waiting. No
// exit status after the 120 second wait and an unclean exit both throw, with the command line in
// the message.
void run(const std::string& program, const std::vector<std::string>& arguments) {
  ChildProcess child({.executable = program, .arguments = arguments});
  child.closeInput();
  const auto exit = child.waitForExit(std::chrono::seconds(120));
  if (!exit || !exit->clean()) {
    std::string line = program;
    for (const std::string& argument : arguments) line += " " + argument;
    throw std::runtime_error("failed: " + line);
  }
}

// sox dithers whatever it writes back to 16 bits after an effect or a change of rate, with noise
// drawn afresh on every run unless it runs repeatably: the sets are then the same samples in
// every run, so that two runs' word error rates compare.
void sox(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "-R");
  run("/usr/bin/sox", arguments);
}

const std::vector<std::string> rawFormat = {"-t", "raw", "-e", "signed", "-b", "16", "-c", "1"};

// Raw files have no header, so sox must be told the format, and it applies format options to the
// file name that follows them. The same list therefore serves as input or output, depending on
// where it stands.
std::vector<std::string> rawArguments(const fs::path& file, int sampleRate) {
  std::vector<std::string> arguments = rawFormat;
  arguments.insert(arguments.end(), {"-r", std::to_string(sampleRate), file.string()});
  return arguments;
}

// Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5. An odd byte at the end is dropped.
std::vector<float> readRaw(const fs::path& file) {
  const std::string bytes = readFile(file);
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t value;
    std::memcpy(&value, bytes.data() + 2 * i, 2);
    samples[i] = static_cast<float>(value) / 32768.0f;
  }
  return samples;
}

void writeRaw(const fs::path& file, const std::vector<float>& samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Clamping comes first because added noise can push a sample beyond full scale: 1.5 becomes
    // 1.0 and then 32767, the largest value 16 bits hold.
    const float scaled = std::nearbyint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f);
    const auto value = static_cast<std::int16_t>(scaled);
    std::memcpy(bytes.data() + 2 * i, &value, 2);
  }
  writeFile(file, bytes);
}

// The mean power of the speech: 20 ms frames within 40 dB of the loudest frame, so the pauses
// do not count as speech.
double speechPower(const std::vector<float>& samples) {
  constexpr std::size_t frame = 320;
  std::vector<double> powers;
  // Only whole frames of 320 samples count, so a remainder is ignored and fewer than 320 samples
  // give a power of 0.
  for (std::size_t at = 0; at + frame <= samples.size(); at += frame) {
    double sum = 0;
    for (std::size_t i = at; i < at + frame; ++i) sum += double(samples[i]) * samples[i];
    powers.push_back(sum / frame);
  }
  if (powers.empty()) return 0;
  const double loudest = *std::max_element(powers.begin(), powers.end());
  double sum = 0;
  std::size_t count = 0;
  for (const double power : powers) {
    // 40 dB below the loudest is a factor of 10^(-40/10) = 1e-4 in power.
    if (power >= loudest * 1e-4) {
      sum += power;
      ++count;
    }
  }
  return count ? sum / static_cast<double>(count) : 0;
}

// Speaks the text into a WAV file in the voice's own rate.
void synthesize(const Voice& voice, const std::string& text, const fs::path& wave) {
  const std::string stretch = std::to_string(voice.stretch);
  if (voice.synthesizer == Synthesizer::flite) {
    run("/usr/bin/flite", {"-voice", voice.name, "--setf", "duration_stretch=" + stretch, "-t",
                           text, "-o", wave.string()});
    return;
  }
  const fs::path textFile = wave.parent_path() / "voice.txt";
  writeFile(textFile, text + "\n");
  // Festival carries on in its default voice when the one asked for is not installed; the first
  // expression makes that a failure. The diphone voices take their rate from Duration_Stretch,
  // the statistical (HTS) ones from their engine's speed, where above 1 speaks faster.
  const std::string select = "(voice_" + voice.name + ")";
  const std::string check = "(if (not (symbol-bound? 'voice_" + voice.name + ")) (exit 1))";
  // A stretch of 1.25 becomes a speed of 0.8, so both kinds of voice slow down alike.
  const std::string speed = std::to_string(1.0 / voice.stretch);
  const std::string rate =
      voice.name.ends_with("_hts")
          ? "(set! hts_engine_params (append hts_engine_params '((\"-r\" " + speed + "))))"
          : "(Parameter.set 'Duration_Stretch " + stretch + ")";
  // The order matters: the check must run before the voice is selected, and the HTS rate appends
  // to a parameter list already in place, so it follows the selection.
  run("/usr/bin/text2wave",
      {"-o", wave.string(), "-eval", check, "-eval", select, "-eval", rate, textFile.string()});
}

// Splits at '|'.
std::vector<std::string> parts(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  for (;;) {
    const std::size_t bar = text.find('|', at);
    pieces.push_back(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
    if (bar == std::string::npos) return pieces;
    at = bar + 1;
  }
}

}  // namespace

const std::vector<Voice>& fliteVoices() {
  static const std::vector<Voice> voices = {
      {"cmu_us_slt", 1.0}, {"cmu_us_rms", 1.0},  {"cmu_us_awb", 1.0}, {"kal16", 1.0},
      {"cmu_us_slt", 0.8}, {"cmu_us_rms", 1.25}, {"cmu_us_awb", 0.8}, {"kal16", 1.25}};
  return voices;
}

const std::vector<Voice>& festivalVoices() {
  constexpr Synthesizer festival = Synthesizer::festival;
  static const std::vector<Voice> voices = {
      {"kal_diphone", 1.0, festival},           {"ked_diphone", 1.0, festival},
      {"cmu_us_slt_arctic_hts", 1.0, festival}, {"kal_diphone", 1.25, festival},
      {"ked_diphone", 0.85, festival},          {"cmu_us_slt_arctic_hts", 1.25, festival}};
  return voices;
}

const std::vector<Voice>& speechSetVoices() {
  static const std::vector<Voice> voices = [] {
    std::vector<Voice> both;
    const auto& flite = fliteVoices();
    const auto& festival = festivalVoices();
    // Alternates the two lists while both last: 8 and 6 voices give 14, with the two left-over
    // flite voices at the end.
    for (std::size_t i = 0; i < std::max(flite.size(), festival.size()); ++i) {
      if (i < flite.size()) both.push_back(flite[i]);
      if (i < festival.size()) both.push_back(festival[i]);
    }
    return both;
  }();
  return voices;
}

std::string referenceText(const SpokenText& spoken) {
  std::string text;
  for (const char c : spoken.text) {
    // The bar is dropped without a space in its place, so the text needs its own space beside it:
    // "one|two" would become "onetwo".
    if (c != '|') text += c;
  }
  return text;
}

DegradedSpeechMaker::DegradedSpeechMaker(fs::path folder) : folder_(std::move(folder)) {}

std::vector<float> DegradedSpeechMaker::speak(const SpokenText& spoken, bool withPauses) {
  std::vector<std::string> pieces = parts(spoken.text);
  // Spoken as a single utterance, so the bars leave no break in the speech.
  if (!withPauses) pieces = {referenceText(spoken)};
  std::vector<float> samples;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const fs::path wave = folder_ / "voice.wav";
    const fs::path raw = folder_ / "voice.raw";
    synthesize(spoken.voice, pieces[i], wave);
    std::vector<std::string> convert = {wave.string()};
    const auto out = rawArguments(raw, 16000);
    convert.insert(convert.end(), out.begin(), out.end());
    sox(convert);
    const std::vector<float> speech = readRaw(raw);
    samples.insert(samples.end(), speech.begin(), speech.end());
    // Pauses go between pieces, not after the last. The counter is a member that carries on across
    // calls, so the lengths repeat between runs only if the texts are made in the same order.
    if (i + 1 < pieces.size()) {
      // 0.3 to 1.5 s, a different length each time, the same in every run.
      const double seconds = 0.3 + 0.3 * static_cast<double>(pauseCounter_++ % 5);
      samples.insert(samples.end(), static_cast<std::size_t>(seconds * rate), 0.0f);
    }
  }
  return samples;
}

fs::path DegradedSpeechMaker::make(const SpokenText& spoken, Degradation degradation,
                                   const std::string& name) {
  std::vector<float> samples = speak(spoken, degradation == Degradation::pauses);
  // A quarter second of room before and after, as a recording has.
  samples.insert(samples.begin(), 4000, 0.0f);
  samples.insert(samples.end(), 4000, 0.0f);
  const fs::path clean = folder_ / (name + ".clean.raw");
  const fs::path file = folder_ / (name + ".wav");

  // The padding is already in place, so the noise also runs through the quiet before and after the
  // speech.
  if (degradation == Degradation::noise20 || degradation == Degradation::noise10) {
    const fs::path noiseFile = folder_ / "noise.raw";
    // A tenth of a second more than needed, so that the noise reaches the last sample.
    const double seconds = static_cast<double>(samples.size()) / rate + 0.1;
    std::vector<std::string> arguments = {"-n"};
    const auto out = rawArguments(noiseFile, 16000);
    arguments.insert(arguments.end(), out.begin(), out.end());
    arguments.insert(arguments.end(),
                     {"synth", std::to_string(seconds), "pinknoise", "vol", "0.3"});
    sox(arguments);
    const std::vector<float> noise = readRaw(noiseFile);
    const double snr = degradation == Degradation::noise20 ? 20.0 : 10.0;
    const double noisePower = speechPower(noise);
    // Power grows with the square of the gain, hence the root: at equal powers 20 dB gives 0.1 and
    // 10 dB about 0.32. Since speechPower() skips pauses, silence in the recording does not lower
    // the noise level.
    const double gain =
        noisePower > 0 ? std::sqrt(speechPower(samples) / noisePower / std::pow(10.0, snr / 10))
                       : 0;
    for (std::size_t i = 0; i < samples.size() && i < noise.size(); ++i) {
      samples[i] += static_cast<float>(gain * noise[i]);
    }
  }
  writeRaw(clean, samples);

  std::vector<std::string> arguments = rawArguments(clean, 16000);
  // For sox, options before the output name set that file's format and words after it are effects.
  // So telephone is stored at 8000 Hz and band-limited, stereo44 only changes rate and channels,
  // and quiet scales the amplitude by 0.1.
  switch (degradation) {
    case Degradation::clean:
    case Degradation::noise20:
    case Degradation::noise10:
    case Degradation::pauses: arguments.insert(arguments.end(), {file.string()}); break;
    case Degradation::reverb:
      arguments.insert(arguments.end(), {file.string(), "reverb", "50", "50", "60"});
      break;
    case Degradation::telephone:
      arguments.insert(arguments.end(), {"-r", "8000", file.string(), "sinc", "300-3400"});
      break;
    case Degradation::quiet:
      arguments.insert(arguments.end(), {file.string(), "vol", "-20dB"});
      break;
    case Degradation::stereo44:
      arguments.insert(arguments.end(), {"-r", "44100", "-c", "2", file.string()});
      break;
  }
  sox(arguments);
  fs::remove(clean);
  return file;
}

// Whatever rate and channel count the file has, sox converts it to 16 kHz mono, so telephone and
// stereo44 files come back in the same form as the others.
std::vector<float> readSpeechFile(const fs::path& file) {
  TemporaryFolder folder;
  const fs::path raw = folder.path() / "speech.raw";
  std::vector<std::string> arguments = {file.string()};
  const auto out = rawArguments(raw, 16000);
  arguments.insert(arguments.end(), out.begin(), out.end());
  sox(arguments);
  return readRaw(raw);
}

// Samples beyond -1 to 1 are clipped on the way, and sox picks the file type from the name's
// extension.
void writeSpeechFile(const fs::path& file, const std::vector<float>& samples) {
  TemporaryFolder folder;
  const fs::path raw = folder.path() / "speech.raw";
  writeRaw(raw, samples);
  std::vector<std::string> arguments = rawArguments(raw, 16000);
  arguments.push_back(file.string());
  sox(arguments);
}

}  // namespace nelva::testing
