/*
 * Runs the engine against a fake sidecar and checks both the messages it sends and what it makes
 * of the replies. The usual path is begin, which loads the model if needed and starts a job, then
 * poll, which collects finished pieces from a private scratch folder. The engine and the fake meet
 * only through those messages and files, so a test changes a reply with override before making the
 * call that receives it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/ReadAloud/ChatterboxEngine.hpp"
#include "tests/ReadAloud/VoiceEngineTesting.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using testing::FakeEngineSidecar;

class ChatterboxVoiceJobs : public ::testing::Test {
 protected:
  std::shared_ptr<ChatterboxEngine> make(
      const fs::path& model, SidecarLifecycle::ScriptLookup lookup = testing::fakeVoiceSidecar()) {
    return std::make_shared<ChatterboxEngine>(
        ChatterboxEngine::Configuration{.modelDirectory = model, .python = testing::testPython()},
        std::move(lookup));
  }
  // The order of these members matters: engine's initialiser reads models, and being declared
  // last, engine is destroyed before the fake and the model folder it relies on.
  testing::VoiceModels models;
  FakeEngineSidecar fake;
  std::shared_ptr<ChatterboxEngine> engine = make(models.path() / "chatterbox-turbo");
};

TEST_F(ChatterboxVoiceJobs, BeginLoadsRendersIntoThePrivateScratchAndPollTakesThePieces) {
  engine->begin({"Hello there.", "Second piece."}, EnglishVoice::mac);
  const auto load = fake.requestsOf("load");
  ASSERT_EQ(load.size(), 1u);
  EXPECT_EQ(load[0].line["chatterbox"], (models.path() / "chatterbox-turbo").string());

  const auto begun = fake.requestsOf("speak_begin");
  ASSERT_EQ(begun.size(), 1u);
  EXPECT_EQ(begun[0].line["texts"], Json({"Hello there.", "Second piece."}));
  // The job was begun with the mac voice, for which the engine uses maya's folder.
  EXPECT_EQ(begun[0].line["voice"], folder(EnglishVoice::maya)->string());
  const fs::path scratch = *engine->scratch();
  EXPECT_EQ(testing::permissionsOf(scratch), 0700u);
  EXPECT_EQ(begun[0].line["out"], (scratch / "read-1").string());

  const PiecePoll polled = engine->poll();
  // The fake's pieces hold one and two samples, so a mix-up of pieces or lengths would show.
  EXPECT_EQ(polled, (PiecePoll{.done = {{0, {0.25f}}, {1, {0.25f, 0.25f}}}, .left = 0}));
  EXPECT_EQ(fake.requestsOf("speak_poll")[0].line["budget_ms"], 400);
  // Poll deletes the piece files once it has read them, so nothing piles up in the scratch folder.
  EXPECT_TRUE(fs::is_empty(scratch));

  engine->begin({"Again."}, EnglishVoice::james);
  const auto again = fake.requestsOf("speak_begin");
  ASSERT_EQ(again.size(), 2u);
  // The number rises with each job while the folder stays the same, so pieces of an earlier job
  // can't be mistaken for this one's.
  EXPECT_EQ(again[1].line["out"], (scratch / "read-2").string());
  EXPECT_EQ(again[1].line["voice"], folder(EnglishVoice::james)->string());
  EXPECT_EQ(fake.count("load"), 1u);
}

TEST_F(ChatterboxVoiceJobs, PreparedEngineSendsNothingAndShutdownEndsIt) {
  engine->prepare();
  engine->prepare();
  EXPECT_EQ(fake.ops(), std::vector<std::string>{"load"});

  engine->shutdown();
  EXPECT_EQ(engine->sidecar(), nullptr);
  try {
    engine->poll();
    // FAIL returns from the test instead of throwing, so the catch below can't swallow it.
    FAIL() << "poll after shutdown";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::engineNotReady());
  }
  // Shutdown isn't final: begin starts a second process and loads the model again, whereas poll
  // just refused to start anything.
  engine->begin({"Back."}, EnglishVoice::olivia);
  EXPECT_EQ(fake.count("load"), 2u);
  EXPECT_EQ(fake.starts().size(), 2u);
}

TEST_F(ChatterboxVoiceJobs, PollRepliesWithoutPiecesOrLeft) {
  engine->begin({"x"}, EnglishVoice::maya);
  fake.override("speak_poll", {{"reply", {{"left", 3}}}});
  EXPECT_EQ(engine->poll(), (PiecePoll{.left = 3}));
  // With no "left" in the reply, the count takes its default value.
  fake.override("speak_poll", {{"reply", {{"done", Json::array()}}}});
  EXPECT_EQ(engine->poll(), PiecePoll{});
  fake.override("speak_poll", {{"error", "no voice model is loaded"}});
  EXPECT_THROW(engine->poll(), SidecarProcess::Failure);
}

TEST_F(ChatterboxVoiceJobs, FailuresComeBackAsTheyAre) {
  struct Case {
    const char* name;
    fs::path model;
    SidecarLifecycle::ScriptLookup lookup;
    std::string missing;
  };
  testing::TemporaryFolder empty;
  const std::vector<Case> cases = {
      {"model missing", empty.path() / "chatterbox-turbo", testing::fakeVoiceSidecar(),
       "chatterbox-turbo"},
      {"script missing", models.path() / "chatterbox-turbo",
       [] { return std::optional<fs::path>(); }, "nelva_sidecar.py"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto broken = make(c.model, c.lookup);
    // Being installed depends on the model folder alone; a missing script still counts as
    // installed and comes to light at begin.
    EXPECT_EQ(broken->isInstalled(), c.missing != "chatterbox-turbo");
    try {
      broken->begin({"x"}, EnglishVoice::maya);
      FAIL() << "begin succeeded";
    } catch (const NelvaError& error) {
      EXPECT_EQ(error, NelvaError::modelMissing(c.missing));
    }
  }
  // Both lookups fail before any process is started.
  EXPECT_TRUE(fake.starts().empty());

  fake.override("load", {{"error", "missing Python package: torch"}});
  EXPECT_THROW(engine->prepare(), SidecarProcess::Failure);
  // After a failed load the engine keeps no sidecar, so a half-ready process is never taken for a
  // loaded one.
  EXPECT_EQ(engine->sidecar(), nullptr);
}

TEST_F(ChatterboxVoiceJobs, CancelAndShutdownOfAnIdleEngineDoNothing) {
  engine->cancel();
  engine->shutdown();
  EXPECT_TRUE(fake.starts().empty());
  engine->begin({"x"}, EnglishVoice::maya);
  engine->cancel();
  EXPECT_EQ(fake.count("speak_cancel"), 1u);
  // The sidecar now exits instead of answering, and cancel still must not throw.
  fake.override("speak_cancel", {{"exit", 1}});
  engine->cancel();  // a failed cancel is swallowed
}

}  // namespace
}  // namespace nelva
