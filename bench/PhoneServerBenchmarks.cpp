// `nelva phone serve` under a paired phone's load over loopback, as a child process: its resident
// memory idle, after its first dictation, after random inputs (dictations ended by stop, cancel
// or a dropped connection, and random frames) and after connect/disconnect cycles (each at once
// and after seven quiet seconds; keptMB is the last of these above the first dictation); its
// threads and descriptors at the end; and whether the same sessions got slower: the stop-to-final
// time of one spoken dictation and the handshake time, before the load against after it (ratios in
// the same run). NELVA_PHONE_SERVER_EXE names another build of the host to serve (an older one,
// run beside this one to compare under the same load).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/Support/PhoneLoad/PhoneLoad.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using testing::PhoneLoad;
using testing::PhoneLoadReport;
using testing::ServerFigures;

// The spoken dictation timed before and after the load, this many times each.
constexpr int timedDictations = 5;
// How long the server is left without sessions before its memory is read once more.
constexpr auto quietPeriod = std::chrono::seconds(7);

// The server's figures once its thread count has held still for half a second.
ServerFigures settled(pid_t pid) {
  std::optional<ServerFigures> last = ServerFigures::of(pid);
  int still = 0;
  for (int i = 0; last && still < 5 && i < 300; ++i) {
    std::this_thread::sleep_for(100ms);
    const auto now = ServerFigures::of(pid);
    still = now && now->threads == last->threads ? still + 1 : 0;
    last = now;
  }
  return last.value_or(ServerFigures{});
}

std::vector<double> stopToFinal(PhoneLoad& phone, const std::vector<float>& speech) {
  std::vector<double> times;
  for (int i = 0; i < timedDictations; ++i) {
    const auto [final, timing] = phone.dictate(speech);
    times.push_back(timing.stopToFinalMs);
  }
  phone.disconnect();
  return times;
}

void BM_PhoneServerMemory(benchmark::State& state) {
  const int inputs = int(state.range(0));
  testing::TemporaryFolder home;
  const char* other = std::getenv("NELVA_PHONE_SERVER_EXE");
  testing::PipedProcess server(
      other ? other : NELVA_HOST_EXE, {"phone", "serve", "--address", "127.0.0.1"},
      {{"HOME", home.path().string()},
       {"NELVA_MODELS_DIR", (home.path() / "no-models").string()},
       {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home.path() / "no-bus").string()},
       {"NELVA_DEBUG", std::nullopt}});
  std::string link;
  while (auto byte = server.readExactly(1, 120s)) {
    if (*byte == "\n") break;
    link += *byte;
  }
  const auto pairing = OffloadPairing::fromPairingURL(link);
  if (!pairing) {
    state.SkipWithError(("no pairing link: " + link).c_str());
    return;
  }
  const std::vector<float> speech =
      testing::synthesizeSpeech("Please send the report to the team before the meeting tomorrow.");

  for (auto _ : state) {
    const ServerFigures idle = settled(server.pid());
    PhoneLoad phone(*pairing);
    phone.dictate(speech);
    phone.disconnect();
    const ServerFigures first = settled(server.pid());
    const std::string firstThreads = ServerFigures::threadNames(server.pid());
    const std::vector<double> before = stopToFinal(phone, speech);

    const PhoneLoadReport random = phone.randomInputs(inputs);
    for (const std::string& reason : random.lostFinalReasons) {
      std::fprintf(stderr, "lost final: %s\n", reason.c_str());
    }
    const ServerFigures afterRandom = settled(server.pid());
    // And once the server has had a few seconds without sessions.
    std::this_thread::sleep_for(quietPeriod);
    const ServerFigures quietAfterRandom = settled(server.pid());
    const PhoneLoadReport cycles = phone.connectionCycles(inputs);
    const ServerFigures afterCycles = settled(server.pid());
    std::this_thread::sleep_for(quietPeriod);
    const ServerFigures quietAfterCycles = settled(server.pid());
    const std::vector<double> after = stopToFinal(phone, speech);
    const ServerFigures end = settled(server.pid());
    std::fprintf(stderr, "threads after the first dictation: %s\nthreads at the end: %s\n",
                 firstThreads.c_str(), ServerFigures::threadNames(server.pid()).c_str());

    state.counters["idleMB"] = idle.residentMB;
    state.counters["firstMB"] = first.residentMB;
    state.counters["randomMB"] = afterRandom.residentMB;
    state.counters["randomQuietMB"] = quietAfterRandom.residentMB;
    state.counters["cyclesMB"] = afterCycles.residentMB;
    state.counters["cyclesQuietMB"] = quietAfterCycles.residentMB;
    state.counters["keptMB"] = quietAfterCycles.residentMB - first.residentMB;
    state.counters["threads0"] = double(first.threads);
    state.counters["threads1"] = double(end.threads);
    // Of those, the shared pool's idle threads, kept for the next jobs.
    state.counters["poolThreads0"] = double(first.poolThreads);
    state.counters["poolThreads1"] = double(end.poolThreads);
    state.counters["fds0"] = double(first.descriptors);
    state.counters["fds1"] = double(end.descriptors);
    state.counters["dictations"] = random.dictations;
    state.counters["unanswered"] = random.unanswered + cycles.inputs - cycles.answered;
    state.counters["lostFinals"] = random.lostFinals;
    state.counters["randomS"] = random.seconds;
    state.counters["cyclesS"] = cycles.seconds;
    // Handshakes of the first and the last hundred cycles, and the spoken dictation's
    // stop-to-final before and after: the same sessions, compared in one run.
    const std::size_t span = std::min<std::size_t>(100, cycles.connectMs.size() / 2);
    const double connectBefore = testing::median(
        {cycles.connectMs.begin(), cycles.connectMs.begin() + std::ptrdiff_t(span)});
    const double connectAfter =
        testing::median({cycles.connectMs.end() - std::ptrdiff_t(span), cycles.connectMs.end()});
    state.counters["connectMs0"] = connectBefore;
    state.counters["connectMs1"] = connectAfter;
    state.counters["finalMs0"] = testing::median(before);
    state.counters["finalMs1"] = testing::median(after);
    state.counters["finalRatio"] = testing::median(after) / std::max(testing::median(before), 1e-3);
    state.counters["connectRatio"] = connectAfter / std::max(connectBefore, 1e-3);
  }
  server.closeInput();
  server.wait(60s);
}
BENCHMARK(BM_PhoneServerMemory)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace nelva

BENCHMARK_MAIN();
