// `nelva meeting` on two-voice English meetings (each side silent while the other speaks, spoken
// by flite) beside its limit, in the same run: the raw pocketsphinx decoder on the product's own
// 30-second chunks (MeetingImport::chunks), every track of every chunk a job for the same number
// of workers, each worker loading its model once. product / limit is the wall time of the whole
// `nelva meeting` run (decoding, cutting, storing, transcription, saving) over the raw decoding's
// wall time.
//
//   BM_MeetingOverRawDecoder/<minutes>/<workers>        product / limit with the same workers, and
//                                                        the product's peak resident memory (0:
//                                                        `nelva meeting` with its default readers,
//                                                        which its memory budget caps, against the
//                                                        raw decoder on every core)
//   BM_DecoderResidentMemory/<own>/<decoders>          what each decoder of a reader adds to
//                                                        resident memory, in MB, the language
//                                                        model shared (own 0) or read by each (1)
//   BM_MeetingPeakMemory/<minutes>/<readers>/<input>    peak resident memory of the run, in MB, and
//                                                        over the 5-minute run of the same readers
//                                                        and input when that ran before it
//   BM_MeetingPeakMemory/<minutes>/<readers>/<input>/<speakers>
//                                                        the same with --meeting_speakers, over the
//                                                        5-minute run of the same speakers too, and
//                                                        the host's own peak beside it (hostPeakMB)
//
// The meeting's input (<input>): 0 one stereo WAVE file, me on the left and them on the right; 1
// two mono WAVE files, `nelva meeting ME.wav THEM.wav`; 2 the stereo file as AAC in an .m4a, which
// only ffmpeg reads. The memory runs are 5, 20 and 60 minutes of the stereo file with 4 readers
// unless these flags say otherwise (readers 0: NELVA_MEETING_READERS unset, one per core):
//
//   MeetingBenchmarks --meeting_minutes=5,60,120 --meeting_readers=2,0 --meeting_inputs=0,1,2
//   MeetingBenchmarks --meeting_speakers=0,1 --benchmark_filter=PeakMemory
//
// --meeting_speakers: 0 without speaker models, as the runs without the flag; 1 with them, so
// that the speaker stage runs too: the live diarization blocks of 300 seconds each, the blocks the
// end of the meeting has left, the meeting-wide speakers and their voices. The speaker models are
// a stand-in (tests/Host/StandInSpeakerModels.hpp), since the real sherpa-onnx models cannot be
// installed here: the product's own sidecar script and speaker code on a pure Python sherpa_onnx,
// in frame mode (FAKE_SHERPA_FRAME, 0.25 s), which takes about half a second for a 300-second
// block. Without frames the stand-in makes a segment of every run of equal samples, which for
// speech grows with the square of the block (3 seconds already take 20 s). Frame mode hears speech
// around zero as silence, so the blocks give few speakers or none: the run measures what the host
// reads, holds and sends for the speaker stage, not a real model's memory, which is the sidecar's
// (a child process: in peakMB when it is the largest, never in hostPeakMB). A run in which no
// block reached the stand-in is an error.
//
// Each `nelva meeting` is a fresh process with its own HOME and no text model (port 1 on
// loopback answers nobody, so the notes are skipped at once). The readers are set through
// NELVA_MEETING_READERS.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "NelvaCore/Meetings/Capture/MeetingImport.hpp"
#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "NelvaCore/Platform/ChildProcess.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"
#include "NelvaCore/Platform/Speech/SpeechAudio.hpp"
#include "tests/Host/StandInSpeakerModels.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The turns of the conversation, synthesised once.
const std::vector<std::vector<float>>& turns() {
  static const std::vector<std::vector<float>> spoken = {
      nelva::testing::sentencesWithPauses({"Let us go through the release plan for Friday."}, 0.5),
      nelva::testing::sentencesWithPauses({"The test report is ready and the team agrees."}, 0.5),
      nelva::testing::sentencesWithPauses({"Please send the budget to finance by Thursday."}, 0.5),
      nelva::testing::sentencesWithPauses({"I will book the room for the review next week."}, 0.5)};
  return spoken;
}

enum Input { stereoFile = 0, twoFiles = 1, m4aFile = 2 };

// `minutes` of turns, written frame block by frame block as 16-bit WAVE: one stereo file (me on
// the left), or one mono file per side.
void writeMeeting(const std::vector<fs::path>& paths, int minutes) {
  const bool stereo = paths.size() == 1;
  std::vector<SNDFILE*> files;
  for (const fs::path& path : paths) {
    SF_INFO info{.frames = 0,
                 .samplerate = 16000,
                 .channels = stereo ? 2 : 1,
                 .format = SF_FORMAT_WAV | SF_FORMAT_PCM_16};
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error(sf_strerror(nullptr));
    files.push_back(file);
  }
  const auto total = static_cast<std::size_t>(minutes) * 60 * 16000;
  std::vector<float> frames;
  for (std::size_t written = 0, turn = 0; written < total; ++turn) {
    const std::vector<float>& spoken = turns()[turn % turns().size()];
    const std::size_t count = std::min(spoken.size(), total - written);
    const std::size_t side = turn % 2;  // 0: me (left), 1: them (right)
    if (stereo) {
      frames.assign(2 * count, 0.0f);
      for (std::size_t i = 0; i < count; ++i) frames[2 * i + side] = spoken[i];
      sf_writef_float(files[0], frames.data(), static_cast<sf_count_t>(count));
    } else {
      frames.assign(count, 0.0f);
      for (std::size_t f = 0; f < 2; ++f) {
        sf_writef_float(files[f], f == side ? spoken.data() : frames.data(),
                        static_cast<sf_count_t>(count));
      }
    }
    written += count;
  }
  for (SNDFILE* file : files) sf_close(file);
}

const nelva::testing::TemporaryFolder& meetingFolder() {
  static const nelva::testing::TemporaryFolder folder;
  return folder;
}

// The meeting's files of that input, made on first use.
const std::vector<fs::path>& meetingFiles(int minutes, Input input) {
  static std::map<std::pair<int, Input>, std::vector<fs::path>> made;
  auto found = made.find({minutes, input});
  if (found != made.end()) return found->second;
  const fs::path base = meetingFolder().path() / ("meeting-" + std::to_string(minutes));
  std::vector<fs::path> files;
  if (input == twoFiles) {
    files = {base.string() + "-me.wav", base.string() + "-them.wav"};
    writeMeeting(files, minutes);
  } else if (input == m4aFile) {
    const fs::path wav = meetingFiles(minutes, stereoFile).front();
    files = {base.string() + ".m4a"};
    nelva::ChildProcess child(
        {.executable = nelva::MeetingImport::converterPath,
         .arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", wav.string(),
                       "-c:a", "aac", "-b:a", "96k", files[0].string()},
         .standardError = nelva::ChildProcessOptions::StandardError::inherit});
    const auto exit = child.waitForExit(std::chrono::minutes(30));
    if (!exit || !exit->clean()) throw std::runtime_error("ffmpeg could not make the .m4a");
  } else {
    files = {base.string() + ".wav"};
    writeMeeting(files, minutes);
  }
  return made.emplace(std::pair{minutes, input}, std::move(files)).first->second;
}

const fs::path& meetingFile(int minutes) { return meetingFiles(minutes, stereoFile).front(); }

struct Run {
  double seconds = 0;
  double peakMB = 0;
  double hostPeakMB = 0;
};

// The resident high-water mark of a running process in KiB; 0 once it has exited.
long highWaterKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// `nelva meeting <files>` with `readers` readers (0: as many as the product chooses), and with
// `speakers` its speaker models; its wall time and peak resident memory: as wait4 gives it, the
// largest of the host and the children it waited for (ffmpeg, the sidecar), and the host's own,
// its high-water mark read every 20 ms while it runs.
Run runMeeting(const std::vector<fs::path>& files, int readers,
               const nelva::testing::StandInSpeakerModels* speakers = nullptr) {
  nelva::testing::TemporaryFolder home;
  const std::string homeVar = "HOME=" + home.path().string();
  const std::string models = "NELVA_MODELS_DIR=" + (home.path() / "no-models").string();
  const std::string readersVar = "NELVA_MEETING_READERS=" + std::to_string(readers);
  const std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "");
  std::vector<std::string> speakerVars;
  if (speakers) {
    for (const auto& [name, value] : speakers->environment()) {
      if (value) speakerVars.push_back(name + "=" + *value);
    }
  }
  // Made before the fork: the child only execs.
  std::vector<const char*> argv{NELVA_HOST_EXE, "meeting"};
  for (const fs::path& file : files) argv.push_back(file.c_str());
  argv.push_back(nullptr);
  std::vector<const char*> envp{homeVar.c_str(), models.c_str(), path.c_str(),
                                "NELVA_OLLAMA_URL=http://127.0.0.1:1"};
  if (readers > 0) envp.push_back(readersVar.c_str());
  for (const std::string& variable : speakerVars) envp.push_back(variable.c_str());
  envp.push_back(nullptr);
  const auto began = Clock::now();
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("cannot start nelva");
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execve(NELVA_HOST_EXE, const_cast<char* const*>(argv.data()),
             const_cast<char* const*>(envp.data()));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  long hostKiB = 0;
  pid_t waited = 0;
  while ((waited = ::wait4(child, &status, WNOHANG, &usage)) == 0) {
    hostKiB = std::max(hostKiB, highWaterKiB(child));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("nelva meeting failed");
  }
  return Run{.seconds = std::chrono::duration<double>(Clock::now() - began).count(),
             .peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0,
             .hostPeakMB = static_cast<double>(hostKiB) / 1024.0};
}

// The raw decoder on the chunks' tracks over `workers` threads, each loading the model once and
// decoding whole tracks as the analyser feeds them: one-second pieces, an utterance ended where
// the decoder's voice-activity detector hears silence after speech, and at the track's end. It
// runs the library's full search, with confidences, as a meeting's readings do (the decoder's
// default is the dictation's tree search alone, which would make the limit a cheaper job).
double rawDecoderSeconds(const fs::path& file, int workers) {
  std::vector<std::vector<float>> jobs;
  for (nelva::MeetingChunk& chunk : nelva::MeetingImport::chunks(nelva::MeetingImport::decodeNative(
           file, nelva::MeetingImport::Channels::meLeftThemRight))) {
    for (auto& [track, samples] : chunk.tracks) jobs.push_back(std::move(samples));
  }
  const nelva::PocketsphinxSpeechBackend backend;
  const nelva::PocketsphinxModelFiles files =
      backend.modelFiles(nelva::PocketsphinxSpeechBackend::english());
  std::atomic<std::size_t> next = 0;
  const auto began = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        // Each worker reads the language model itself, as the library alone does.
        nelva::PocketsphinxDecoder decoder(files, nelva::PocketsphinxSearch::full,
                                           nelva::PocketsphinxLanguageModel::own);
        std::vector<std::int16_t> piece;
        for (std::size_t job = next++; job < jobs.size(); job = next++) {
          const std::vector<float>& samples = jobs[job];
          decoder.startUtterance();
          bool heard = false;
          for (std::size_t at = 0; at < samples.size(); at += 16000) {
            const std::size_t end = std::min(at + 16000, samples.size());
            piece.resize(end - at);
            std::transform(samples.begin() + static_cast<std::ptrdiff_t>(at),
                           samples.begin() + static_cast<std::ptrdiff_t>(end), piece.begin(),
                           nelva::toInt16Sample);
            decoder.process(piece);
            const bool speech = decoder.inSpeech();
            heard = heard || speech;
            if (!speech && heard) {
              decoder.endUtterance();
              benchmark::DoNotOptimize(decoder.words(true));
              decoder.startUtterance();
              heard = false;
            }
          }
          decoder.endUtterance();
          benchmark::DoNotOptimize(decoder.words(true));
        }
      });
    }
  }
  return std::chrono::duration<double>(Clock::now() - began).count();
}

void BM_MeetingOverRawDecoder(benchmark::State& state) {
  const auto minutes = static_cast<int>(state.range(0));
  // 0: the product chooses its readers; the limit runs on every core.
  const auto readers = static_cast<int>(state.range(1));
  const int workers = readers > 0 ? readers : static_cast<int>(std::thread::hardware_concurrency());
  const fs::path& file = meetingFile(minutes);
  Run product;
  double limit = 0;
  for (auto _ : state) {
    try {
      product = runMeeting({file}, readers);
      limit = rawDecoderSeconds(file, workers);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
    state.SetIterationTime(product.seconds);
  }
  state.counters["productSeconds"] = product.seconds;
  state.counters["limitSeconds"] = limit;
  state.counters["productOverLimit"] = product.seconds / limit;
  state.counters["productOverAudio"] = product.seconds / (minutes * 60.0);
  state.counters["peakMB"] = product.peakMB;
  state.counters["workers"] = workers;
  // The readers the product ran with: the default is the library's rule on this machine now.
  state.counters["readers"] =
      static_cast<double>(readers > 0 ? static_cast<std::size_t>(readers)
                                      : nelva::MeetingProcessor::ReadingSettings{}.readerCount());
}
BENCHMARK(BM_MeetingOverRawDecoder)
    ->Args({5, 1})
    ->Args({5, 4})
    ->Args({5, 8})
    ->Args({5, 15})
    ->Args({5, 0})
    ->Args({20, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// Resident megabytes of this process now.
double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// What one decoder of a meeting's reading (the full search) adds to resident memory, in a child
// process of its own so that nothing loaded before counts: `decoders` decoders loaded one after
// the other with the language model shared (0) or each reading its own (1), then each decoding
// the same 30 seconds of the conversation. firstMB is the first decoder's load (with what a model
// loads once for all: its lexicon, and the shared tables), nextMB each further one's, and
// decodedMB what decoding added per decoder.
void BM_DecoderResidentMemory(benchmark::State& state) {
  const bool own = state.range(0) == 1;
  const auto decoders = static_cast<int>(state.range(1));
  const nelva::PocketsphinxModelFiles files =
      nelva::PocketsphinxSpeechBackend().modelFiles(nelva::PocketsphinxSpeechBackend::english());
  if (!files.present()) {
    state.SkipWithError("the pocketsphinx English model is not installed");
    return;
  }
  std::vector<std::int16_t> speech;
  while (speech.size() < 30 * 16000) {
    for (const std::vector<float>& turn : turns()) {
      for (const float sample : turn) speech.push_back(nelva::toInt16Sample(sample));
    }
  }
  for (auto _ : state) {
    int pipe[2];
    if (::pipe(pipe) != 0) throw std::runtime_error("no pipe");
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe[0]);
      std::vector<double> figures{residentMB()};
      std::vector<std::unique_ptr<nelva::PocketsphinxDecoder>> loaded;
      bool shared = true;
      for (int d = 0; d < decoders; ++d) {
        loaded.push_back(std::make_unique<nelva::PocketsphinxDecoder>(
            files, nelva::PocketsphinxSearch::full,
            own ? nelva::PocketsphinxLanguageModel::own
                : nelva::PocketsphinxLanguageModel::shared));
        shared =
            shared && loaded.back()->sharesLanguageModel() && loaded.back()->sharesDictionary();
        figures.push_back(residentMB());
      }
      for (auto& decoder : loaded) decoder->decodeWhole(speech);
      figures.push_back(residentMB());
      figures.push_back(shared ? 1 : 0);
      const auto bytes = figures.size() * sizeof(double);
      const bool written = ::write(pipe[1], figures.data(), bytes) == static_cast<ssize_t>(bytes);
      ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    std::vector<double> figures(static_cast<std::size_t>(decoders) + 3);
    const auto bytes = figures.size() * sizeof(double);
    const bool read = ::read(pipe[0], figures.data(), bytes) == static_cast<ssize_t>(bytes);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the decoders' child failed");
      return;
    }
    const auto n = static_cast<std::size_t>(decoders);
    state.counters["firstMB"] = figures[1] - figures[0];
    state.counters["nextMB"] = n > 1 ? (figures[n] - figures[1]) / static_cast<double>(n - 1) : 0;
    state.counters["decodedMB"] = (figures[n + 1] - figures[n]) / static_cast<double>(n);
    state.counters["shared"] = figures[n + 2];
  }
}
BENCHMARK(BM_DecoderResidentMemory)
    ->Args({0, 4})
    ->Args({1, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// speakers: -1 without --meeting_speakers (no speaker models, and the counters peakMB,
// peakOverFiveMinutes and productOverAudio alone); 0 without speaker models and 1 with the
// stand-in, both also counting the host's own peak and, with the stand-in, the blocks it
// diarized.
void BM_MeetingPeakMemory(benchmark::State& state, int speakers) {
  const auto minutes = static_cast<int>(state.range(0));
  const auto readers = static_cast<int>(state.range(1));
  const auto input = static_cast<Input>(state.range(2));
  // The 5-minute run of the same readers, input and speakers, when it ran first.
  static std::map<std::tuple<int, Input, int>, Run> fiveMinuteRun;
  Run run;
  std::size_t diarizations = 0;
  for (auto _ : state) {
    try {
      std::optional<nelva::testing::StandInSpeakerModels> models;
      // A frame of 0.25 s: see the top of this file.
      if (speakers == 1) models.emplace("0.25");
      run = runMeeting(meetingFiles(minutes, input), readers, models ? &*models : nullptr);
      if (models) {
        diarizations = models->diarizations();
        if (diarizations == 0) throw std::runtime_error("no block reached the speaker models");
      }
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
    state.SetIterationTime(run.seconds);
  }
  const std::tuple key{readers, input, speakers};
  if (minutes == 5) fiveMinuteRun[key] = run;
  const auto five = fiveMinuteRun.find(key);
  state.counters["peakMB"] = run.peakMB;
  state.counters["productOverAudio"] = run.seconds / (minutes * 60.0);
  if (five != fiveMinuteRun.end()) {
    state.counters["peakOverFiveMinutes"] = run.peakMB / five->second.peakMB;
  }
  if (speakers < 0) return;
  state.counters["hostPeakMB"] = run.hostPeakMB;
  if (five != fiveMinuteRun.end()) {
    state.counters["hostPeakOverFiveMinutes"] = run.hostPeakMB / five->second.hostPeakMB;
  }
  if (speakers == 1) state.counters["diarizations"] = static_cast<double>(diarizations);
}

// The numbers of a flag "--name=1,2,3" taken out of the command line; `fallback` without it.
std::vector<int> numbersFlag(int& argc, char** argv, const char* name, std::vector<int> fallback) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) != 0) continue;
    std::vector<int> numbers;
    for (const char* at = argv[i] + prefix.size(); *at;) {
      char* end = nullptr;
      numbers.push_back(static_cast<int>(std::strtol(at, &end, 10)));
      if (end == at) throw std::invalid_argument(std::string("bad value in ") + argv[i]);
      at = *end == ',' ? end + 1 : end;
    }
    std::copy(argv + i + 1, argv + argc + 1, argv + i);
    --argc;
    return numbers;
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const auto minutes = numbersFlag(argc, argv, "meeting_minutes", {5, 20, 60});
  const auto readers = numbersFlag(argc, argv, "meeting_readers", {4});
  const auto inputs = numbersFlag(argc, argv, "meeting_inputs", {stereoFile});
  const auto speakers = numbersFlag(argc, argv, "meeting_speakers", {-1});
  // Readers, then input, then speakers, then length: a 5-minute run comes before the longer ones
  // it is compared with.
  for (const int r : readers) {
    for (const int input : inputs) {
      for (const int s : speakers) {
        if (s < -1 || s > 1) throw std::invalid_argument("--meeting_speakers takes 0 and 1");
        for (const int m : minutes) {
          std::vector<std::int64_t> args{m, r, input};
          if (s >= 0) args.push_back(s);
          benchmark::RegisterBenchmark("BM_MeetingPeakMemory", BM_MeetingPeakMemory, s)
              ->Args(args)
              ->Iterations(1)
              ->UseManualTime()
              ->Unit(benchmark::kSecond);
        }
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
