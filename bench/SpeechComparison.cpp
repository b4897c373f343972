// How well the product hears English, beside the recogniser it wraps. For every set of test
// speech (flite's and festival's voices and rates, degraded by sox: see
// tests/Support/DegradedSpeech.hpp) it runs
//   (a) the raw pocketsphinx decoder on the samples, through the library's C interface and
//       nothing of ours: one decoder per set and option set, each file one utterance, fed in 1 s
//       pieces with the default options, given whole with them (normalised by the file's own
//       cepstral mean), with a narrower successor window in the second (flat) search (as the
//       product's full-search reader runs it), with the flat search switched off and with the tree
//       search only;
//   (b) the product: `nelva dictate FILE --language english --report` (the file played in real
//       time as the microphone, one data folder per set, so later files start from what earlier
//       ones taught it) and the meeting path's EnglishChunkRecognizer on the same samples;
// and prints each one's word error rate (edit distance over lower-case words without
// punctuation), the ratio of the product's to the best raw one it could be (the dictation reads
// as the audio comes, so against the best raw reading fed as it comes; the meeting path against
// the best of all), and how long the dictation's finish took against the 0.9 s the host waits
// after the key goes up.
//
//   SpeechComparison                         every set, 28 files each (every voice twice)
//   SpeechComparison --files 4 --sets clean,noise10 --jobs 2
//   SpeechComparison --meeting               a 5-minute two-voice meeting, chunk by chunk
//   SpeechComparison --finish                dictations of 10, 30 and 60 s: finish / deadline
//   SpeechComparison --real [LIST]           real recorded speech, cold and warm (see
//                                            RealSpeechComparison.hpp); with --spoiling or
//                                            --meeting its other two comparisons
//
// Needs flite, festival and its voices, sox, pocketsphinx-en-us and the nelva program built
// beside this one.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Dictation/AudioCapture.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Capture/ChunkCutter.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "NelvaCore/Platform/FileAudioBackend.hpp"
#include "bench/RealSpeechComparison.hpp"
#include "bench/SpeechComparisonTools.hpp"
#include "tests/Support/DegradedSpeech.hpp"
#include "tests/Support/RawPocketsphinx.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace {

using namespace nelva;
using namespace nelva::testing;
using namespace nelva::comparison;
namespace fs = std::filesystem;

// Sentences of everyday dictation, with the places where the pauses set stops.
const std::vector<std::string> texts = {
    "please send the quarterly report | to the whole team before the meeting tomorrow",
    "the weather has been unusually warm this week | so the garden needs more water",
    "we should finish the budget review | before the end of the month",
    "can you call the doctor | and move my appointment to friday afternoon",
    "i will pick up the children from school | at half past three today",
    "the new office is on the second floor | next to the conference room",
    "remember to buy milk bread and eggs | on the way home tonight",
    "the train was late again this morning | because of the heavy snow",
    "our customers want faster delivery | and better prices this year",
    "let me know if you need any help | with the presentation slides",
};

struct Take {
  SpokenText spoken;
  fs::path file;
};

// The file as the product hears it: played by the file backend into the capture, which converts
// every tapped buffer to 16 kHz mono as it does a microphone's (as fast as the tap takes them).
std::vector<float> capturedSamples(const fs::path& file) {
  const auto backend = FileAudioBackend::open(file, {.speed = 0});
  const auto capture = AudioCapture::make(300, {.backend = backend});
  capture->start();
  backend->waitUntilFinished(std::chrono::minutes(1));
  capture->stop();
  return capture->read(0, capture->samplesWritten());
}

// How far the product's samples are from sox's: the power of their difference below sox's, in
// dB, at the shift (in samples, within 64) where they agree best; the shift goes with it.
struct SampleDifference {
  double decibels = 0;
  int shift = 0;
};

SampleDifference difference(const std::vector<float>& sox, const std::vector<float>& captured) {
  SampleDifference best{.decibels = 0, .shift = 0};
  double signal = 0;
  for (const float v : sox) signal += double(v) * v;
  if (signal <= 0) return best;
  for (int shift = -64; shift <= 64; ++shift) {
    double error = 0;
    for (std::size_t i = 0; i < sox.size(); ++i) {
      const auto j = static_cast<std::ptrdiff_t>(i) + shift;
      const double other = j >= 0 && static_cast<std::size_t>(j) < captured.size()
                               ? captured[static_cast<std::size_t>(j)]
                               : 0.0;
      error += (sox[i] - other) * (sox[i] - other);
    }
    const double decibels = error > 0 ? 10 * std::log10(error / signal) : -200;
    if (shift == -64 || decibels < best.decibels) best = {.decibels = decibels, .shift = shift};
  }
  return best;
}

struct SetResult {
  Degradation degradation = Degradation::clean;
  // RawPocketsphinx::candidates(), in order, on the files and on the product's own samples.
  std::vector<Tally> raw = std::vector<Tally>(RawPocketsphinx::candidates().size());
  std::vector<Tally> rawCaptured = raw;
  Tally dictated;  // the report's final reading
  Tally inserted;  // what went out
  Tally chunk;     // the meeting path
  std::vector<double> finishMs;
  int insertedFinal = 0;
  int files = 0;
  SampleDifference worstDifference{.decibels = -200, .shift = 0};
  // The tree search's own cost (the part of the product's decoding that must keep up with the
  // audio): thread CPU time and wall time per second of audio, over the set and its worst file.
  double audioSeconds = 0;
  double treeCpuSeconds = 0;
  double treeWallSeconds = 0;
  double worstCpuPerSecond = 0;
};

double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string text(const std::string& reference, const std::string& heard) {
  return "    ref: " + reference + "\n    got: " + heard + "\n";
}

SetResult runSet(Degradation degradation, int files, const fs::path& folder, bool verbose) {
  SetResult result{.degradation = degradation};
  const fs::path setFolder = folder / ("set" + std::to_string(static_cast<int>(degradation)));
  fs::create_directories(setFolder / "home");
  DegradedSpeechMaker maker(setFolder);
  std::vector<Take> takes;
  for (int i = 0; i < files; ++i) {
    const SpokenText spoken{
        .text = texts[static_cast<std::size_t>(i) % texts.size()],
        .voice = speechSetVoices()[static_cast<std::size_t>(i) % speechSetVoices().size()]};
    takes.push_back({spoken, maker.make(spoken, degradation, "take" + std::to_string(i))});
  }
  std::vector<std::unique_ptr<RawPocketsphinx>> raws, rawCaptured;
  for (const auto& options : RawPocketsphinx::candidates()) {
    raws.push_back(std::make_unique<RawPocketsphinx>(options));
    rawCaptured.push_back(std::make_unique<RawPocketsphinx>(options));
  }
  // The sets run side by side in this process: each is a source of its own, as each microphone is.
  EnglishChunkRecognizer chunk("en-US");
  chunk.useAudioSource(setFolder.filename().string());
  std::string log;
  for (const Take& take : takes) {
    const std::string reference = referenceText(take.spoken);
    const std::vector<float> samples = readSpeechFile(take.file);
    std::string rawText;
    double cpu = 0;
    auto wallBefore = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < raws.size(); ++i) {
      // The last is the tree search alone: the part of the product's decoding that must keep up.
      const bool tree = i + 1 == raws.size();
      const double cpuBefore = threadCpuSeconds();
      wallBefore = std::chrono::steady_clock::now();
      const std::string text = raws[i]->decode(samples);
      if (tree) cpu = threadCpuSeconds() - cpuBefore;
      if (i == 0) rawText = text;
      result.raw[i].add(reference, text);
    }
    const double seconds = static_cast<double>(samples.size()) / 16000;
    result.treeCpuSeconds += cpu;
    result.treeWallSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    result.audioSeconds += seconds;
    result.worstCpuPerSecond = std::max(result.worstCpuPerSecond, cpu / seconds);
    const std::vector<float> captured = capturedSamples(take.file);
    for (std::size_t i = 0; i < rawCaptured.size(); ++i) {
      result.rawCaptured[i].add(reference, rawCaptured[i]->decode(captured));
    }
    const SampleDifference apart = difference(samples, captured);
    if (apart.decibels > result.worstDifference.decibels) result.worstDifference = apart;
    std::string chunkText;
    for (const TimedWord& word : chunk.recognize(samples)) chunkText += word.text + " ";
    result.chunk.add(reference, chunkText);
    const Dictated dictated = dictate(take.file, setFolder / "home");
    result.dictated.add(reference, dictated.ok ? dictated.final : "");
    result.inserted.add(reference, dictated.inserted);
    if (dictated.ok) {
      result.finishMs.push_back(dictated.finishMs);
      if (dictated.inserted == dictated.final) ++result.insertedFinal;
    }
    ++result.files;
    if (verbose) {
      log += "  " + take.spoken.voice.name + " x" + std::to_string(take.spoken.voice.stretch) +
             "\n" + text(reference, rawText) + "    dictated: " + dictated.final + " (finish " +
             std::to_string(static_cast<int>(dictated.finishMs)) + " ms)" +
             "\n    chunk: " + chunkText + "\n";
    }
  }
  if (verbose)
    std::fprintf(stderr, "%s:\n%s", std::string(toString(degradation)).c_str(), log.c_str());
  return result;
}

// The lowest rate of the raw readers, those given whole files left out unless `whole`.
double bestRaw(const std::vector<Tally>& raw, bool whole) {
  const auto options = RawPocketsphinx::candidates();
  double best = 1;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (whole || !options[i].wholeUtterance) best = std::min(best, raw[i].rate());
  }
  return best;
}

void printTable(const std::vector<SetResult>& results) {
  const std::vector<std::string> names = RawPocketsphinx::candidateNames();
  std::string header = "| set | files |";
  std::string rule = "|---|---|";
  for (const std::string& name : names) {
    header += " " + name + " |";
    rule += "---|";
  }
  std::printf(
      "%s best raw as it comes (a) | dictate final (b) | b / a | inserted = final | best raw "
      "(a') | chunk (b) | chunk / a' | finish median / deadline | finish max / deadline |\n"
      "%s---|---|---|---|---|---|---|---|---|\n",
      header.c_str(), rule.c_str());
  std::vector<double> streamed, everyRaw, dictated, chunks;
  for (const SetResult& r : results) {
    const double best = bestRaw(r.raw, false);
    const double bestOfAll = bestRaw(r.raw, true);
    const double finishMax =
        r.finishMs.empty() ? 0 : *std::max_element(r.finishMs.begin(), r.finishMs.end());
    std::printf("| %s | %d |", std::string(toString(r.degradation)).c_str(), r.files);
    for (const Tally& raw : r.raw) std::printf(" %.1f %% |", 100 * raw.rate());
    std::printf(" %.1f %% | %.1f %% | %.2f | %d of %d | %.1f %% | %.1f %% | %.2f | %.2f | %.2f |\n",
                100 * best, 100 * r.dictated.rate(), ratioTo(best, r.dictated.rate()),
                r.insertedFinal, r.files, 100 * bestOfAll, 100 * r.chunk.rate(),
                ratioTo(bestOfAll, r.chunk.rate()), median(r.finishMs) / deadlineMs,
                finishMax / deadlineMs);
    streamed.push_back(best);
    everyRaw.push_back(bestOfAll);
    dictated.push_back(r.dictated.rate());
    chunks.push_back(r.chunk.rate());
  }
  std::printf("| median over the sets |");
  for (std::size_t i = 0; i < names.size() + 1; ++i) std::printf(" |");
  std::printf(" %.1f %% | %.1f %% | | | %.1f %% | %.1f %% | | | |\n", 100 * median(streamed),
              100 * median(dictated), 100 * median(everyRaw), 100 * median(chunks));

  // The same decoders on the samples the product's capture made of each file: where the two
  // differ, the conversion is to blame, not what the product does with the samples.
  std::printf("\n| set | captured vs sox, worst file |");
  for (const std::string& name : names) std::printf(" %s, sox / captured |", name.c_str());
  std::printf(" tree search CPU s per s, set / worst file | wall s per s |\n|---|---|");
  for (std::size_t i = 0; i < names.size(); ++i) std::printf("---|");
  std::printf("---|---|\n");
  for (const SetResult& r : results) {
    const double audio = std::max(r.audioSeconds, 1e-9);
    std::printf("| %s | %.0f dB at %+d samples |", std::string(toString(r.degradation)).c_str(),
                r.worstDifference.decibels, r.worstDifference.shift);
    for (std::size_t i = 0; i < r.raw.size(); ++i) {
      std::printf(" %.1f %% / %.1f %% |", 100 * r.raw[i].rate(), 100 * r.rawCaptured[i].rate());
    }
    std::printf(" %.2f / %.2f | %.2f |\n", r.treeCpuSeconds / audio, r.worstCpuPerSecond,
                r.treeWallSeconds / audio);
  }
}

// Dictations of about 10, 30 and 60 s of speech without a pause long enough to end an
// utterance, the key going up right after the last word: the finish against the deadline.
void finishTimes(const fs::path& folder) {
  std::printf("| speech | finish | finish / deadline | inserted = final |\n|---|---|---|---|\n");
  DegradedSpeechMaker maker(folder);
  for (const double seconds : {10.0, 30.0, 60.0}) {
    std::vector<float> samples;
    for (std::size_t i = 0; static_cast<double>(samples.size()) < seconds * 16000; ++i) {
      const SpokenText spoken{.text = texts[i % texts.size()], .voice = fliteVoices()[1]};
      const std::vector<float> speech = maker.speak(spoken, false);
      samples.insert(samples.end(), speech.begin(), speech.end());
      // 0.2 s between sentences: too short for the recogniser to end its utterance.
      samples.insert(samples.end(), 3200, 0.0f);
    }
    samples.resize(static_cast<std::size_t>(seconds * 16000));
    const fs::path file = folder / ("long" + std::to_string(int(seconds)) + ".wav");
    writeSpeechFile(file, samples);
    const fs::path home = folder / ("home" + std::to_string(int(seconds)));
    fs::create_directories(home);
    const Dictated dictated = dictate(file, home);
    std::printf("| %.0f s | %.0f ms | %.2f | %s |\n", seconds, dictated.finishMs,
                dictated.finishMs / deadlineMs,
                dictated.ok && dictated.inserted == dictated.final ? "yes" : "no");
  }
}

// A meeting of two voices taking turns for about five minutes, each turn degraded another way,
// cut into chunks by the product's live chunker; the raw decoder and the chunk recogniser read
// the same chunks, and each one's transcript (its chunks' words in order) is scored against
// what was said.
void meeting(const fs::path& folder) {
  DegradedSpeechMaker maker(folder);
  const auto every = allValues<Degradation>();
  const std::vector<Voice> voices = {{"cmu_us_rms", 1.0}, {"cmu_us_slt", 1.0}};
  std::vector<float> samples;
  std::string reference;
  for (std::size_t turn = 0; static_cast<double>(samples.size()) < 300 * 16000; ++turn) {
    const SpokenText spoken{.text = texts[turn % texts.size()], .voice = voices[turn % 2]};
    const Degradation degradation = every[(turn / 2) % every.size()];
    const std::vector<float> speech =
        readSpeechFile(maker.make(spoken, degradation, "turn" + std::to_string(turn)));
    samples.insert(samples.end(), speech.begin(), speech.end());
    // Between turns, the pause of a conversation.
    samples.insert(samples.end(), static_cast<std::size_t>(16000 * (0.4 + 0.3 * (turn % 3))), 0.0f);
    reference += referenceText(spoken) + " ";
  }
  ChunkCutter cutter = ChunkCutter::livePieces({MeetingTrack::them});
  std::vector<MeetingChunk> chunks = cutter.append(samples, MeetingTrack::them);
  if (auto last = cutter.flush()) chunks.push_back(std::move(*last));

  std::vector<std::unique_ptr<RawPocketsphinx>> raws;
  for (const auto& options : RawPocketsphinx::candidates()) {
    raws.push_back(std::make_unique<RawPocketsphinx>(options));
  }
  std::vector<std::string> rawTexts(raws.size());
  std::string chunkText;
  EnglishChunkRecognizer recognizer("en-US");
  recognizer.useAudioSource("meeting them");
  for (const MeetingChunk& chunk : chunks) {
    const std::vector<float>& audio = chunk.tracks.at(MeetingTrack::them);
    for (std::size_t i = 0; i < raws.size(); ++i) rawTexts[i] += raws[i]->decode(audio) + " ";
    for (const TimedWord& word : recognizer.recognize(audio)) chunkText += word.text + " ";
  }
  double best = 1;
  std::printf("| reader | words wrong |\n|---|---|\n");
  const std::vector<std::string> names = RawPocketsphinx::candidateNames();
  for (std::size_t i = 0; i < raws.size(); ++i) {
    const double rate = wordErrorRate(reference, rawTexts[i]);
    best = std::min(best, rate);
    std::printf("| %s | %.1f %% |\n", names[i].c_str(), 100 * rate);
  }
  const double product = wordErrorRate(reference, chunkText);
  std::printf(
      "| chunk recogniser | %.1f %% |\n\n%.0f s of speech in %zu chunks; chunk / best raw "
      "= %.2f\n",
      100 * product, static_cast<double>(samples.size()) / 16000, chunks.size(),
      best > 0 ? product / best : 0);
}

}  // namespace

int main(int argc, char** argv) {
  int files = static_cast<int>(2 * speechSetVoices().size());
  int jobs = 4;
  bool verbose = false;
  bool finish = false;
  bool wholeMeeting = false;
  bool real = false;
  bool spoiling = false;
  RealSpeechOptions realOptions;
  const auto every = allValues<Degradation>();
  std::vector<Degradation> sets(every.begin(), every.end());
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--files" && i + 1 < argc) {
      files = std::max(1, std::atoi(argv[++i]));
      realOptions.files = files;
    } else if (argument == "--jobs" && i + 1 < argc) {
      jobs = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--verbose") {
      verbose = true;
    } else if (argument == "--finish") {
      finish = true;
    } else if (argument == "--meeting") {
      wholeMeeting = true;
    } else if (argument == "--real") {
      real = true;
      if (i + 1 < argc && !std::string(argv[i + 1]).starts_with("--")) {
        realOptions.list = fs::absolute(argv[++i]);
      }
    } else if (argument == "--spoiling") {
      spoiling = true;
    } else if (argument == "--per-length" && i + 1 < argc) {
      realOptions.perLength = std::max(1, std::atoi(argv[++i]));
    } else if (argument == "--sets" && i + 1 < argc) {
      sets.clear();
      std::string list = argv[++i];
      for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        const std::string name = list.substr(at, comma - at);
        for (const Degradation d : every) {
          // Named without their spaces: "noise10" is "noise 10 dB".
          std::string compact(toString(d));
          std::erase(compact, ' ');
          if (!name.empty() && compact.starts_with(name)) sets.push_back(d);
        }
        at = comma + 1;
      }
    } else {
      std::fprintf(stderr,
                   "usage: SpeechComparison [--files N] [--jobs N] [--sets a,b] [--verbose] | "
                   "--finish | --meeting\n"
                   "       SpeechComparison --real [LIST] [--files N] [--per-length N] [--jobs N] "
                   "[--spoiling | --meeting] [--verbose]\n");
      return 2;
    }
  }
  TemporaryFolder folder;
  if (real) {
    realOptions.jobs = jobs;
    realOptions.verbose = verbose;
    if (wholeMeeting) {
      compareRealMeeting(folder.path());
    } else if (spoiling) {
      compareSpoiling(realOptions, folder.path());
    } else {
      compareRealSpeech(realOptions, folder.path());
    }
    return 0;
  }
  if (finish) {
    finishTimes(folder.path());
    return 0;
  }
  if (wholeMeeting) {
    meeting(folder.path());
    return 0;
  }
  std::vector<SetResult> results(sets.size());
  for (std::size_t first = 0; first < sets.size(); first += static_cast<std::size_t>(jobs)) {
    std::vector<std::future<SetResult>> running;
    for (std::size_t i = first; i < std::min(sets.size(), first + jobs); ++i) {
      running.push_back(
          std::async(std::launch::async, runSet, sets[i], files, folder.path(), verbose));
    }
    for (std::size_t i = 0; i < running.size(); ++i) results[first + i] = running[i].get();
  }
  printTable(results);
  return 0;
}
