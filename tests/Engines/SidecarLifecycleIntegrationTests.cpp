// The shared life of a batch engine's model in its sidecar, against the python3 fake sidecar:
// lazy loading, reloading into a new process, the model-missing checks and their order, the
// clean-up of a failed load, the busy mark, the gate hand-over in both directions (refused and
// waiting), shutdown, and overlapping prepares.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "NelvaCore/Engines/SidecarLifecycle.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nelva::testing::eventually;
using nelva::testing::failureOf;
using nelva::testing::FakeEngineSidecar;
using nelva::testing::processGone;
using nelva::testing::TemporaryFolder;
using nelva::testing::testPython;
using nelva::testing::writeFile;
using Texts = std::vector<std::string>;

// Makes the audio fields of a request: `count` samples of one constant value, encoded as
// SidecarProcess expects. The fake's reply gives the number of samples it received, so the length
// is what a test varies; pcm(1600) comes back as samples 1600.
Json pcm(std::size_t count) {
  return {{"pcm", SidecarProcess::encode(std::vector<float>(count, 0.25f))}};
}

// Gives each test its own fake sidecar, model folder and gate, so counts of starts and requests
// begin at zero. Lifecycles are locals of the test bodies and are therefore destroyed before these
// members, on which their settings depend.
class SidecarLifecycleTest : public ::testing::Test {
 protected:
  SidecarLifecycleTest() {
    fs::create_directories(models.path() / "indic-transcribe-core");
    // This file is what makes the model count as installed, because the isInstalled check in
    // make() looks for it and nothing else.
    writeFile(marker(), "weights");
  }

  fs::path folder(const std::string& name = "indic-transcribe-core") const {
    return models.path() / name;
  }
  fs::path marker() const { return folder() / "model.safetensors"; }

  // A lifecycle of the core model; gated when a gate id is given.
  std::shared_ptr<SidecarLifecycle> make(std::optional<std::string> gateID = std::nullopt,
                                         bool wait = false) {
    // The marker's path is captured by value, and the file is looked for whenever the check runs,
    // not once at construction. The load fields become part of the "load" line that the first test
    // compares in full.
    SidecarLifecycle::Settings settings{
        .modelDirectory = folder(),
        .python = testPython(),
        .isInstalled = [path = marker()] { return fs::exists(path); },
        .loadFields = {{"core", folder().string()}, {"dtype", "fp16"}},
        .findScript = fake.lookup(),
    };
    // Without an id, settings.gate stays unset and the lifecycle takes no part in the hand-over.
    // Lifecycles made with an id all share the fixture's single gate, so two ids in one test
    // compete for it.
    if (gateID) {
      settings.gate = SidecarLifecycle::GateUse{
          .gate = gate, .id = *gateID, .acquire = true, .wait = wait, .markBusy = true};
    }
    return SidecarLifecycle::make(std::move(settings));
  }

  FakeEngineSidecar fake;
  TemporaryFolder models;
  // Must stay declared before `gate`: members are initialised in declaration order, and an atomic
  // cannot be copied, so countingGate works on this very object.
  std::atomic<int> pauses{0};
  std::shared_ptr<LargeModelGate> gate = nelva::testing::countingGate(pauses);
};

TEST_F(SidecarLifecycleTest, FirstRequestLoadsThenSendsAndALoadedModelIsNotLoadedAgain) {
  auto lifecycle = make();
  EXPECT_EQ(lifecycle->sidecar(), nullptr) << "something was started at construction";
  const auto reply = lifecycle->request("core", pcm(1600));
  EXPECT_EQ(SidecarProcess::text(reply, "text"), "core");
  EXPECT_EQ(SidecarProcess::number(reply, "samples"), 1600.0);
  // Adds no line to the log, since the model is already loaded: the three requests counted below
  // are one load and two recognitions.
  lifecycle->prepare();
  lifecycle->request("core", pcm(800));

  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  // The load is the first line to the new process, hence id 1, and it carries the configured load
  // fields beside the op.
  EXPECT_EQ(requests[0].line,
            (Json{{"id", 1}, {"op", "load"}, {"core", folder().string()}, {"dtype", "fp16"}}));
  EXPECT_EQ(fake.ops(), (Texts{"load", "core", "core"}));
  EXPECT_EQ(fake.starts().size(), 1u);
}

TEST_F(SidecarLifecycleTest, ProcessThatExitedIsReplacedByANewOneThatLoadsAgain) {
  auto lifecycle = make();
  lifecycle->prepare();
  const auto first = lifecycle->sidecar();
  // The child exits when it gets "core" instead of answering, so the request fails after it has
  // been sent.
  fake.override("core", {{"exit", 0}});
  EXPECT_EQ(failureOf([&] { lifecycle->request("core", pcm(16)); }), "sidecar exited");
  fake.clearOverride("core");
  // The dead process stays in place after the failure; it is replaced only when the next request
  // comes. That is why the pointer is unchanged while isRunning() is false.
  EXPECT_EQ(lifecycle->sidecar(), first) << "a failed request let go of the process";
  EXPECT_FALSE(first->isRunning());

  EXPECT_EQ(SidecarProcess::text(lifecycle->request("core", pcm(16)), "text"), "core");
  EXPECT_NE(lifecycle->sidecar(), first) << "the old SidecarProcess was reused";
  // The first "core" is the one that failed. It appears once before the second load, which shows
  // that a failed request is reported to the caller and not silently sent again.
  EXPECT_EQ(fake.ops(), (Texts{"load", "core", "load", "core"}));
  const auto loads = fake.requestsOf("load");
  EXPECT_NE(loads[0].pid, loads[1].pid);
  EXPECT_EQ(loads[1].line["id"], 1) << "the new process has a new SidecarProcess";
}

TEST_F(SidecarLifecycleTest, MissingModelAndMissingScriptAreReportedInThatOrder) {
  struct Case {
    const char* name;
    bool installed;
    bool scriptFound;
    std::string error;
    // Script lookups expected from a single call. Zero means that the check for the model failed
    // first and the lookup was never reached.
    int lookups;
  };
  const Case cases[] = {
      {"model missing", false, true, "modelMissing(indic-transcribe-core)", 0},
      {"both missing: the model is named, the script not looked up", false, false,
       "modelMissing(indic-transcribe-core)", 0},
      {"script missing", true, false, "modelMissing(nelva_sidecar.py)", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int lookups = 0;
    auto lifecycle = SidecarLifecycle::make({
        .modelDirectory = folder(),
        .python = testPython(),
        .isInstalled = [&c] { return c.installed; },
        .gate = SidecarLifecycle::GateUse{.gate = gate, .id = "core-1", .acquire = true},
        .findScript = [&]() -> std::optional<fs::path> {
          ++lookups;
          if (!c.scriptFound) return std::nullopt;
          return fake.script();
        },
    });
    EXPECT_EQ(failureOf([&] { lifecycle->prepare(); }), c.error);
    EXPECT_EQ(failureOf([&] { lifecycle->request("core", pcm(16)); }), c.error);
    // Doubled because prepare() and request() each go through the checks again; a failed check is
    // not remembered.
    EXPECT_EQ(lookups, 2 * c.lookups);
    EXPECT_TRUE(gate->resident().empty()) << "the gate was taken for a missing model";
  }
  EXPECT_TRUE(fake.starts().empty());
}

TEST_F(SidecarLifecycleTest, ShutdownDuringALoadFailsTheRequestThatWaitedForIt) {
  auto lifecycle = make("core-1");
  // The hold file keeps the reply to "load" back, so the load stays in progress for as long as the
  // test needs.
  fake.override("load", {{"hold", fake.holdFile("load").string()}});
  auto requested = std::async(
      std::launch::async, [&] { return failureOf([&] { lifecycle->request("core", pcm(16)); }); });
  // The shutdown must fall inside the load. Waiting until the fake has logged the request ensures
  // that the child exists and has been asked to load.
  ASSERT_TRUE(fake.waitForCount("load", 1));
  lifecycle->shutdown();
  EXPECT_EQ(requested.get(), "terminated");
  EXPECT_EQ(lifecycle->sidecar(), nullptr);
  EXPECT_TRUE(gate->resident().empty());
  // The request was still waiting for its load when that ended, so its own line must never reach a
  // child.
  EXPECT_EQ(fake.count("core"), 0u);
}

TEST_F(SidecarLifecycleTest, FailedLoadLeavesNoProcessAndNoGateHolder) {
  struct Case {
    const char* name;
    Json loadOverride;
    std::string error;
  };
  const Case cases[] = {
      {"the sidecar's error", {{"error", "no weights in folder"}}, "no weights in folder"},
      {"an error without text", {{"error", nullptr}}, "sidecar error"},
      {"the process exits", {{"exit", 0}}, "sidecar exited"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lifecycle = make("core-1");
    fake.override("load", c.loadOverride);
    EXPECT_EQ(failureOf([&] { lifecycle->prepare(); }), c.error);
    EXPECT_EQ(lifecycle->sidecar(), nullptr);
    EXPECT_TRUE(gate->resident().empty());
    // starts() grows by one in each case, so its last entry is the process of the load that just
    // failed.
    EXPECT_TRUE(processGone(fake.starts().back())) << "the process of the failed load still runs";
  }
  fake.clearOverride("load");
  // The interpreter missing is a failed load as well, and starts nothing.
  auto noPython = SidecarLifecycle::make(
      {.modelDirectory = folder(),
       .python = (models.path() / "python3").string(),
       .isInstalled = [] { return true; },
       .gate = SidecarLifecycle::GateUse{.gate = gate, .id = "core-2", .acquire = true},
       .findScript = fake.lookup()});
  // The python path points into the models folder, where no such file exists. A missing
  // interpreter is reported through the same modelMissing error as a missing model or script.
  EXPECT_EQ(failureOf([&] { noPython->prepare(); }),
            std::string("modelMissing(") + SidecarProcess::pythonMissing + ")");
  EXPECT_TRUE(gate->resident().empty());
  // One start for each of the three cases above and none for the engine without an interpreter.
  EXPECT_EQ(fake.starts().size(), 3u);
}

TEST_F(SidecarLifecycleTest, FailedRecognitionKeepsTheProcessAndClearsTheBusyMark) {
  auto lifecycle = make("core-1");
  lifecycle->prepare();
  fake.override("core", {{"error", "audio too short"}});
  EXPECT_EQ(failureOf([&] { lifecycle->request("core", pcm(16)); }), "audio too short");
  ASSERT_NE(lifecycle->sidecar(), nullptr);
  EXPECT_TRUE(lifecycle->sidecar()->isRunning());
  // Not busy: another large model that does not wait takes the gate and shuts this one down.
  EXPECT_TRUE(gate->acquire("other", false, nullptr));
  EXPECT_EQ(lifecycle->sidecar(), nullptr);
}

TEST_F(SidecarLifecycleTest, LoadingOneLargeModelShutsTheOtherDown) {
  auto first = make("core-1");
  auto second = make("core-2");
  first->request("core", pcm(16));
  const long firstPid = fake.starts().at(0);

  second->request("core", pcm(16));
  EXPECT_EQ(first->sidecar(), nullptr);
  EXPECT_TRUE(processGone(firstPid));
  EXPECT_EQ(gate->resident(), Texts{"core-2"});

  // The next request of the first loads it again, which in turn shuts the second down.
  first->request("core", pcm(16));
  EXPECT_EQ(second->sidecar(), nullptr);
  EXPECT_EQ(gate->resident(), Texts{"core-1"});
  // The model is loaded three times for three requests, because each change of engine costs the
  // other its process.
  EXPECT_EQ(fake.ops(), (Texts{"load", "core", "load", "core", "load", "core"}));
  EXPECT_EQ(fake.starts().size(), 3u);
}

TEST_F(SidecarLifecycleTest, GatedEngineThatDoesNotWaitIsRefusedWhileAnotherIsBusy) {
  auto busy = make("core-1");
  auto refused = make("core-2", /*wait=*/false);
  busy->prepare();
  fake.override("slow", {{"hold", fake.holdFile("slow").string()}});
  auto slow = std::async(std::launch::async, [&] { busy->request("slow", pcm(16)); });
  // Once the fake has logged "slow", the request is under way and the busy mark is set. Without
  // this wait the refused engine might ask too early and get the gate.
  ASSERT_TRUE(fake.waitForCount("slow", 1));

  EXPECT_EQ(failureOf([&] { refused->prepare(); }), "busy");
  EXPECT_EQ(failureOf([&] { refused->request("core", pcm(16)); }), "busy");
  EXPECT_EQ(refused->sidecar(), nullptr);
  EXPECT_EQ(fake.starts().size(), 1u) << "a refused engine started a process";
  EXPECT_EQ(gate->resident(), Texts{"core-1"});

  fake.release("slow");
  // The request must have returned before the next prepare(), or the mark could still be set and
  // the engine be refused again.
  slow.get();
  refused->prepare();
  EXPECT_EQ(busy->sidecar(), nullptr);
  EXPECT_EQ(gate->resident(), Texts{"core-2"});
}

TEST_F(SidecarLifecycleTest, GatedEngineThatWaitsLoadsOnlyAfterTheBusyRequestEnded) {
  auto busy = make("core-1");
  auto waiting = make("core-2", /*wait=*/true);
  busy->prepare();
  fake.override("slow", {{"hold", fake.holdFile("slow").string()}});
  auto slow = std::async(std::launch::async, [&] { busy->request("slow", pcm(16)); });
  ASSERT_TRUE(fake.waitForCount("slow", 1));

  auto prepared = std::async(std::launch::async, [&] { waiting->prepare(); });
  // Two pauses show that the engine asked the gate again after its first wait and was still kept
  // out, so the checks that follow do not merely run ahead of it.
  ASSERT_TRUE(eventually([&] { return pauses.load() >= 2; })) << "the waiting engine never paused";
  // A wait of zero seconds only polls: timeout means that prepare() has not returned yet.
  EXPECT_EQ(prepared.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(fake.count("load"), 1u) << "the waiting engine loaded while the other was busy";

  fake.release("slow");
  slow.get();
  prepared.get();
  EXPECT_EQ(busy->sidecar(), nullptr);
  EXPECT_NE(waiting->sidecar(), nullptr);
  EXPECT_EQ(gate->resident(), Texts{"core-2"});
}

TEST_F(SidecarLifecycleTest, HandOverDuringALoadEndsThatLoad) {
  auto loading = make("core-1");
  auto other = make("core-2");
  fake.override("load", {{"hold", fake.holdFile("first-load").string()}});
  auto prepared =
      std::async(std::launch::async, [&] { return failureOf([&] { loading->prepare(); }); });
  ASSERT_TRUE(fake.waitForCount("load", 1));
  // Cleared once the first child has its held load, so that the second engine's load is answered
  // normally. The first hold is never released; only the hand-over can end that load.
  fake.clearOverride("load");

  other->prepare();  // takes the gate: the model being loaded is given up
  EXPECT_EQ(prepared.get(), "terminated");
  EXPECT_EQ(loading->sidecar(), nullptr);
  EXPECT_TRUE(processGone(fake.starts().at(0))) << "a large model was left loading behind the gate";
  EXPECT_EQ(gate->resident(), Texts{"core-2"});
}

// The second caller comes in through request() rather than prepare(), which shows that both share
// the load in progress. If they did not, the log would hold two loads or two starts.
TEST_F(SidecarLifecycleTest, OverlappingPreparesStartOneProcessAndLoadOnce) {
  auto lifecycle = make("core-1");
  fake.override("load", {{"hold", fake.holdFile("load").string()}});
  auto first = std::async(std::launch::async, [&] { lifecycle->prepare(); });
  ASSERT_TRUE(fake.waitForCount("load", 1));
  auto second = std::async(std::launch::async, [&] { lifecycle->request("core", pcm(16)); });
  // The hold is released only when the second caller is known to be waiting; otherwise it might
  // arrive after the load and the overlap would not be tested.
  ASSERT_TRUE(eventually([&] { return lifecycle->waitingPrepares() == 1; }))
      << "the second prepare did not wait for the first";
  fake.release("load");
  first.get();
  second.get();
  EXPECT_EQ(fake.ops(), (Texts{"load", "core"}));
  EXPECT_EQ(fake.starts().size(), 1u);
  EXPECT_EQ(gate->resident(), Texts{"core-1"});
}

TEST_F(SidecarLifecycleTest, ShutdownEndsTheProcessAndGivesTheGateBack) {
  auto lifecycle = make("core-1");
  lifecycle->prepare();
  lifecycle->shutdown();
  EXPECT_EQ(lifecycle->sidecar(), nullptr);
  EXPECT_TRUE(gate->resident().empty());
  EXPECT_TRUE(processGone(fake.starts().at(0)));
  // Shutdown is not final: the next request starts a new process and loads again.
  lifecycle->request("core", pcm(16));
  EXPECT_EQ(fake.ops(), (Texts{"load", "load", "core"}));

  // An engine that never loaded sends nothing and still gives its id back.
  auto idle = make("core-3");
  // Takes the gate in the idle engine's name, which shuts down the reloaded core-1. The idle
  // engine's shutdown then has an id to give back although it never had a process.
  ASSERT_TRUE(gate->acquire("core-3", false, nullptr));
  EXPECT_NO_THROW(idle->shutdown());
  EXPECT_EQ(gate->resident(), Texts{}) << "core-1 was released by core-3's acquire";
  EXPECT_EQ(fake.starts().size(), 2u);
}

TEST_F(SidecarLifecycleTest, EngineWithoutAGateNeverTouchesOne) {
  auto lifecycle = make();
  ASSERT_TRUE(gate->acquire("large", false, nullptr));
  // A busy holder would refuse a gated engine that does not wait, so the request below succeeds
  // only if the lifecycle never asks the gate.
  gate->setBusy("large", true);
  lifecycle->request("core", pcm(16));  // not refused by the busy large model
  lifecycle->shutdown();
  EXPECT_EQ(gate->resident(), Texts{"large"});
}

TEST_F(SidecarLifecycleTest, ChildStartedWithoutALoadIsNeverUsedForARequest) {
  auto lifecycle = make();
  lifecycle->prepare();
  const auto held = lifecycle->sidecar();
  // SIGKILL cannot be caught, so the child dies without a word to its owner. The test then waits
  // until the SidecarProcess has noticed.
  ASSERT_EQ(::kill(static_cast<pid_t>(fake.starts().at(0)), SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return !held->isRunning(); }));
  // A request that raced with the death started a fresh child, which was never sent "load".
  held->request("pid");
  ASSERT_EQ(fake.starts().size(), 2u);
  ASSERT_TRUE(held->isRunning());

  EXPECT_EQ(SidecarProcess::text(lifecycle->request("core", pcm(16)), "text"), "core");
  EXPECT_EQ(fake.ops(), (Texts{"load", "pid", "load", "core"}));
  const auto loads = fake.requestsOf("load");
  // Three children have started by now: the killed one, the one that only answered "pid", and the
  // one that loaded. Comparing pids proves that the recognition went to the last.
  EXPECT_EQ(fake.requestsOf("core").at(0).pid, loads.back().pid) << "sent to a child with no model";
  EXPECT_TRUE(processGone(fake.starts().at(1))) << "the child without a model was left running";
}

TEST_F(SidecarLifecycleTest, HolderStaysBusyWhileItsLongRequestRunsBesideAShortOne) {
  auto first = make("core-1");
  auto second = make("core-2", /*wait=*/false);
  first->prepare();
  fake.override("slow", {{"hold", fake.holdFile("slow").string()}});
  auto slow = std::async(std::launch::async,
                         [&] { return failureOf([&] { first->request("slow", pcm(16)); }); });
  ASSERT_TRUE(fake.waitForCount("slow", 1));
  // If the mark were a plain flag, the end of this request would clear it while "slow" still runs.
  // The refusal below shows that it lasts until the last running request has ended.
  first->request("core", pcm(16));  // a short request ends while the long one runs

  EXPECT_EQ(failureOf([&] { second->prepare(); }), "busy")
      << "the gate was handed over in the middle of a request";
  EXPECT_NE(first->sidecar(), nullptr);
  fake.release("slow");
  EXPECT_EQ(slow.get(), "no failure");
  second->prepare();
  EXPECT_EQ(first->sidecar(), nullptr);
  EXPECT_EQ(gate->resident(), Texts{"core-2"});
}

TEST_F(SidecarLifecycleTest, HandOverWaitsUntilTheOldModelsProcessIsGone) {
  // Set before any child starts, since a process gets its environment when it is launched. With it
  // the fake records a "violation-" file named after a pid when two large models overlap.
  nelva::testing::ScopedEnvironment resident("FAKE_RESIDENT_DIR", models.path().string());
  auto first = make("core-1");
  auto second = make("core-2");
  fake.override("load", {{"ignore_term", true}});  // the first child shrugs off SIGTERM
  first->prepare();
  fake.clearOverride("load");
  const auto firstPid = static_cast<pid_t>(fake.starts().at(0));

  second->prepare();
  // Not eventually: the old process is gone before the new model is loaded.
  EXPECT_NE(::kill(firstPid, 0), 0) << "two large models were resident at once";
  EXPECT_FALSE(std::filesystem::exists(models.path() /
                                       ("violation-" + std::to_string(fake.starts().at(1)))));
}

TEST_F(SidecarLifecycleTest, GateNeverKeepsAnEngineAlive) {
  std::weak_ptr<SidecarLifecycle> weak;
  {
    auto lifecycle = make("core-1");
    lifecycle->prepare();
    // A weak pointer does not prolong the engine's life, so it expires at the end of the block
    // unless the gate, or something else, holds a strong one. Destruction alone must then end the
    // process and free the gate, as no shutdown() is called.
    weak = lifecycle;
  }
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(processGone(fake.starts().at(0)));
  EXPECT_TRUE(gate->resident().empty()) << "a gone engine stayed a holder";
  EXPECT_TRUE(gate->acquire("other", false, nullptr));
}

}  // namespace
}  // namespace nelva
