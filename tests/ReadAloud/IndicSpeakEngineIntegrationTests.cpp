/*
 * Tests the Bangla engine against a fake sidecar, with weight on the gate it shares with other
 * large models. Loading makes the engine a resident of the gate, and begin marks it busy until
 * poll finds nothing left, the sidecar dies or the job is cancelled. While it is busy no other
 * model is let in; once idle, it can be unloaded to make room. The tests also cover the scratch
 * files, the backend name and the clearing of a cache folder at load.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/ReadAloud/IndicSpeakEngine.hpp"
#include "tests/ReadAloud/VoiceEngineTesting.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngineSidecar;

class BanglaVoice : public ::testing::Test {
 protected:
  std::shared_ptr<IndicSpeakEngine> make(const fs::path& folder) {
    return std::make_shared<IndicSpeakEngine>(
        IndicSpeakEngine::Configuration{
            .models = folder, .python = testing::testPython(), .gate = gate},
        testing::fakeVoiceSidecar());
  }
  // Whether another large model would be let in right now without waiting. Being let in
  // unloads the engine, as the gate does.
  bool gateIsFree() {
    // The false asks for an answer without waiting. A successful call has an effect:
    // "someone-else" is let in and the engine loses its sidecar, so call this last or expect a
    // reload.
    return gate->acquire("someone-else", false, [] {});
  }
  bool holds(const std::string& id) {
    const auto ids = gate->resident();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  testing::VoiceModels models;
  FakeEngineSidecar fake;
  // Must be declared before engine, because make copies it into the configuration; in the other
  // order engine would be built from a pointer not yet constructed.
  std::shared_ptr<LargeModelGate> gate = std::make_shared<LargeModelGate>();
  std::shared_ptr<IndicSpeakEngine> engine = make(models.path());
};

TEST_F(BanglaVoice, SpeakAndBeginShareTheCounterAndMacSpeaksWithTheFirstVoice) {
  const std::vector<float> samples = engine->speak("আমি", ReadAloudVoice::mac);
  // The word is three scalars long, hence three samples.
  EXPECT_EQ(samples, std::vector<float>(3, 0.5f));  // the fake: one 0.5 per scalar
  const fs::path scratch = *engine->scratch();
  const auto spoken = fake.requestsOf("speak");
  ASSERT_EQ(spoken.size(), 1u);
  EXPECT_EQ(spoken[0].line["out"], (scratch / "piece-1.f32").string());
  EXPECT_EQ(spoken[0].line["speaker"], "Rani");
  EXPECT_FALSE(fs::exists(scratch / "piece-1.f32"));

  engine->begin({"এক", "দুই"}, ReadAloudVoice::arif);
  const auto begun = fake.requestsOf("speak_begin");
  ASSERT_EQ(begun.size(), 1u);
  // Speak took number 1 and begin takes 2 from the same counter, though the name prefixes differ.
  EXPECT_EQ(begun[0].line["out"], (scratch / "read-2").string());
  EXPECT_EQ(begun[0].line["speaker"], "Arif");
  EXPECT_EQ(engine->poll().done.size(), 2u);

  const auto load = fake.requestsOf("load");
  ASSERT_EQ(load.size(), 1u);
  // The id is copied from the request itself since its value isn't fixed. Comparing the whole
  // object also catches any extra field.
  EXPECT_EQ(load[0].line, (Json{{"id", load[0].line["id"]},
                                {"op", "load"},
                                {"speak", (models.path() / "indic-speak").string()},
                                {"snac", (models.path() / "snac-24khz").string()},
                                {"mlx", true}}));
  EXPECT_EQ(engine->backend(), "fake");
  EXPECT_TRUE(holds(engine->gateID()));
}

TEST_F(BanglaVoice, TheGateStaysBusyFromBeginUntilNothingIsLeft) {
  engine->begin({"এক", "দুই", "তিন"}, ReadAloudVoice::nila);
  // An empty "done" with 2 left means the job is still running, so this poll must not release the
  // gate.
  fake.override("speak_poll", {{"reply", {{"done", Json::array()}, {"left", 2}}}});
  EXPECT_EQ(engine->poll().left, 2);
  EXPECT_FALSE(gateIsFree());
  fake.clearOverride("speak_poll");
  EXPECT_EQ(engine->poll().left, 0);
  EXPECT_TRUE(gateIsFree());
  EXPECT_EQ(engine->sidecar(), nullptr);  // given up to the newcomer
}

TEST_F(BanglaVoice, APollThatFindsTheSidecarGoneClearsBusy) {
  engine->begin({"এক"}, ReadAloudVoice::rani);
  // The process has exited, so no job can still be running and the busy mark must go even though
  // poll throws.
  fake.override("speak_poll", {{"exit", 1}});
  EXPECT_THROW(engine->poll(), SidecarProcess::Failure);
  EXPECT_TRUE(gateIsFree());
}

TEST_F(BanglaVoice, APollThatFailsOtherwiseLeavesBusy) {
  engine->begin({"এক"}, ReadAloudVoice::rani);
  // Here the sidecar answers with an error but stays alive, and its job may still be running. Busy
  // therefore holds until cancel ends it.
  fake.override("speak_poll", {{"error", "voice failed"}});
  EXPECT_THROW(engine->poll(), SidecarProcess::Failure);
  EXPECT_FALSE(gateIsFree());
  engine->cancel();
  EXPECT_EQ(fake.count("speak_cancel"), 1u);
  EXPECT_TRUE(gateIsFree());
}

TEST_F(BanglaVoice, FailedBeginAndFailedLoadLeaveTheGateFree) {
  fake.override("speak_begin", {{"error", "busy"}});
  EXPECT_THROW(engine->begin({"এক"}, ReadAloudVoice::rani), SidecarProcess::Failure);
  EXPECT_TRUE(gateIsFree());

  // A second engine is needed to test a failed load, as the first has already loaded successfully.
  auto other = make(models.path());
  fake.override("load", {{"error", "missing Python package: torch"}});
  EXPECT_THROW(other->prepare(), SidecarProcess::Failure);
  // The failed load must give back its place in the gate, or an engine with no process would go on
  // counting as a resident.
  EXPECT_FALSE(holds(other->gateID()));
  EXPECT_EQ(other->sidecar(), nullptr);
  EXPECT_EQ(other->backend(), std::nullopt);
}

TEST_F(BanglaVoice, TheLoadAnswerSaysWhichBackendSpeaks) {
  struct Case {
    const char* name;
    Json reply;
  };
  for (const Case& c :
       std::vector<Case>{{"none", Json::object()}, {"a number", {{"backend", 3}}}}) {
    SCOPED_TRACE(c.name);
    // Both replies are successful loads, so a missing or non-text backend gives nullopt and is not
    // an error.
    fake.override("load", {{"reply", c.reply}});
    auto fresh = make(models.path());
    fresh->prepare();
    EXPECT_EQ(fresh->backend(), std::nullopt);
    fresh->shutdown();
  }
}

TEST_F(BanglaVoice, EachLoadRemovesTheMlxCacheButARunningEngineTouchesNothing) {
  const fs::path mlx = models.path() / "indic-speak-mlx";
  fs::create_directories(mlx / "cache");
  testing::writeFile(mlx / "cache" / "weights", "old");
  engine->prepare();
  EXPECT_FALSE(fs::exists(mlx));

  // The folder is put back so that a second removal would show. The engine is already running, so
  // prepare neither loads nor deletes.
  fs::create_directories(mlx);
  engine->prepare();
  EXPECT_TRUE(fs::exists(mlx));
  EXPECT_EQ(fake.count("load"), 1u);
}

TEST_F(BanglaVoice, MissingModelChangesNothing) {
  testing::TemporaryFolder empty;
  fs::create_directories(empty.path() / "indic-speak-mlx");
  auto missing = make(empty.path());
  EXPECT_FALSE(missing->isInstalled());
  try {
    missing->speak("এক", ReadAloudVoice::rani);
    FAIL() << "speak without a model";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::modelMissing("indic-speak"));
  }
  // The check for the model comes before the cache removal, the gate and the process start, so a
  // failed call leaves all three untouched.
  EXPECT_TRUE(fs::exists(empty.path() / "indic-speak-mlx"));
  EXPECT_TRUE(gate->resident().empty());
  EXPECT_TRUE(fake.starts().empty());
}

TEST_F(BanglaVoice, IdleCancelShutdownAndPoll) {
  engine->cancel();
  engine->shutdown();
  // Poll on an engine that was never started throws and doesn't start one.
  EXPECT_THROW(engine->poll(), NelvaError);
  EXPECT_TRUE(fake.starts().empty());
  engine->prepare();
  EXPECT_TRUE(holds(engine->gateID()));
  engine->shutdown();
  EXPECT_FALSE(holds(engine->gateID()));
  EXPECT_EQ(engine->backend(), "fake");  // the last load's, kept
}

}  // namespace
}  // namespace nelva
