// A crash loop: three large-model engines sharing one gate, three small ones and two Zipformer
// engines (dictation and live captions) are driven from several threads against fake sidecars
// that die, hang, stop reading, close their output, write without line feeds or shrug off SIGTERM
// at random, while another thread terminates processes and shuts engines down at random. It runs
// until a few hundred children have gone. No caller may wait past its bound, two large models may
// never be resident at once, and once everything is shut down no child, thread or descriptor is
// left.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Engines/SidecarLifecycle.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Engines/Leftovers.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nelva::testing::eventually;
using nelva::testing::FakeEngineSidecar;
using nelva::testing::ScopedEnvironment;
using nelva::testing::TemporaryFolder;
using nelva::testing::testPython;

constexpr std::size_t deathsWanted = 300;
constexpr auto timeLimit = 60s;
// The longest any one call may take: a load, a request twice, the gate's hand-over (which waits
// for the old model's child to be gone) and a shutdown's wait, each bounded, with room to spare.
constexpr auto callBound = 20s;

// The longest call of each kind, across threads.
class Durations {
 public:
  template <class Call>
  void time(const std::string& kind, Call call) {
    const auto started = Clock::now();
    try {
      call();
    } catch (const std::exception&) {
      // Failures are expected here; only how long they took matters.
    }
    const auto took = Clock::now() - started;
    std::lock_guard guard(lock_);
    auto& longest = longest_[kind];
    longest = std::max(longest, took);
  }
  std::map<std::string, Clock::duration> longest() const {
    std::lock_guard guard(lock_);
    return longest_;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::string, Clock::duration> longest_;
};

TEST(SidecarCrashLoop, EveryCallEndsInItsBoundAndNothingIsLeftBehind) {
  FakeEngineSidecar fake;
  TemporaryFolder models;
  TemporaryFolder resident;
  ScopedEnvironment chaos("FAKE_CHAOS", "20240611");
  ScopedEnvironment residency("FAKE_RESIDENT_DIR", resident.path().string());
  const fs::path core = models.path() / "indic-transcribe-core";
  fs::create_directories(core);
  nelva::testing::writeFile(core / "model.safetensors", "weights");
  fs::create_directories(models.path() / "zipformer-bn");

  // A first job gives the pool a thread, and starts whatever threads the runtime makes on the
  // first thread of a process (ThreadSanitizer has one), before the count is taken.
  TaskPool::shared().submit([] {});
  ASSERT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(30)));
  const auto childrenBefore = nelva::testing::childProcesses();
  const long threadsBefore = nelva::testing::threadsBesideThePool();
  const std::size_t descriptorsBefore = nelva::testing::openDescriptors();

  auto gate = std::make_shared<LargeModelGate>(
      [](std::chrono::milliseconds) { std::this_thread::sleep_for(2ms); });
  // Three large models share the gate; three small ones (the INT4 build) take no part in it, so
  // their children come and go in parallel.
  auto engine = [&](int n, bool large, bool wait) {
    SidecarLifecycle::Settings settings{
        .modelDirectory = core,
        .python = testPython(),
        .isInstalled = [] { return true; },
        .loadFields = large ? Json{{"core", core.string()}, {"dtype", "fp16"}}
                            : Json{{"core_int4", core.string()}},
        .findScript = fake.lookup(),
        .loadSeconds = 2,
        .requestSeconds = 0.3,
        .process = {.terminateGrace = 100ms, .outputGrace = 50ms, .maxLineBytes = 1 << 20},
    };
    if (large) {
      settings.gate = SidecarLifecycle::GateUse{.gate = gate,
                                                .id = "core-" + std::to_string(n),
                                                .acquire = true,
                                                .wait = wait,
                                                .markBusy = true};
    }
    return SidecarLifecycle::make(std::move(settings));
  };
  std::vector<std::shared_ptr<SidecarLifecycle>> engines{
      engine(1, true, false),  engine(2, true, false),  engine(3, true, true),
      engine(4, false, false), engine(5, false, false), engine(6, false, false)};
  ZipformerEngine::Configuration configuration{.modelDirectory = models.path() / "zipformer-bn",
                                               .python = testPython()};
  configuration.loadSeconds = 2;
  configuration.streamSeconds = 0.3;
  configuration.liveSeconds = 0.3;
  std::vector<std::shared_ptr<ZipformerEngine>> zipformers{
      std::make_shared<ZipformerEngine>(configuration, fake.lookup()),
      std::make_shared<ZipformerEngine>(configuration, fake.lookup())};

  Durations durations;
  std::atomic<bool> stop{false};
  const auto started = Clock::now();
  auto running = [&] { return !stop.load(); };
  std::vector<std::thread> threads;
  const std::vector<float> sound(800, 0.25f);
  const Json pcm = {{"pcm", SidecarProcess::encode(sound)}};

  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      while (running()) {
        auto& chosen = engines[random() % engines.size()];
        durations.time("request", [&] { chosen->request("core", pcm); });
      }
    });
  }
  for (const auto& zipformer : zipformers) {
    threads.emplace_back([&, zipformer] {
      while (running()) {
        durations.time("prepare", [&] { zipformer->prepare({}); });
        durations.time("dictation", [&] {
          auto events = zipformer->start();
          for (int i = 0; i < 3; ++i) zipformer->append(std::vector<float>(1600, 0.25f));
          zipformer->endSentence();
          zipformer->finish();
        });
        zipformer->cancel();
      }
    });
    threads.emplace_back([&, zipformer] {
      while (running()) {
        durations.time("live", [&] {
          zipformer->liveAudio(sound, "them");
          zipformer->liveCut("them");
        });
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  threads.emplace_back([&] {
    std::mt19937 random(99);
    while (running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 20));
      const auto pick = random() % (2 * engines.size() + zipformers.size());
      if (pick < engines.size()) {
        if (auto held = engines[pick]->sidecar()) {
          durations.time("terminate", [&] { held->terminate(); });
        }
      } else if (pick < 2 * engines.size()) {
        durations.time("shutdown", [&] { engines[pick - engines.size()]->shutdown(); });
      } else {
        durations.time("shutdown", [&] { zipformers[pick - 2 * engines.size()]->shutdown(); });
      }
    }
  });

  std::size_t deaths = 0;
  while (Clock::now() - started < timeLimit) {
    std::this_thread::sleep_for(50ms);
    deaths = fake.starts().size();
    if (deaths >= deathsWanted) break;
  }
  stop = true;
  for (auto& thread : threads) thread.join();

  for (auto& each : engines) each->shutdown();
  for (auto& each : zipformers) each->shutdown();
  engines.clear();
  zipformers.clear();

  EXPECT_GE(deaths, deathsWanted / 2) << "the loop saw too few children come and go";
  for (const auto& [kind, longest] : durations.longest()) {
    SCOPED_TRACE(kind);
    EXPECT_LT(longest, callBound) << "a call waited past its bound";
  }
  for (const auto& entry : fs::directory_iterator(resident.path())) {
    EXPECT_NE(entry.path().filename().string().rfind("violation-", 0), 0u)
        << "two large models were resident at once: " << entry.path().filename();
  }
  EXPECT_TRUE(gate->resident().empty());
  EXPECT_TRUE(eventually([&] { return nelva::testing::childProcesses() == childrenBefore; }, 30s))
      << "a child was left behind";
  EXPECT_TRUE(TaskPool::shared().waitUntilIdle(deadlineAfter(30)));
  EXPECT_TRUE(
      eventually([&] { return nelva::testing::threadsBesideThePool() <= threadsBefore; }, 30s))
      << "a thread was left behind";
  EXPECT_TRUE(
      eventually([&] { return nelva::testing::openDescriptors() <= descriptorsBefore; }, 30s))
      << "a descriptor was left behind";
  RecordProperty("children", static_cast<int>(deaths));
  RecordProperty(
      "seconds",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()));
}

}  // namespace
}  // namespace nelva
