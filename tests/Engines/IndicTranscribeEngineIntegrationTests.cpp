// The IndicTranscribe engine against the python3 fake sidecar: the exact "load" line of every
// maker, the "core" request and its reading, the gate (refused at once, waited for, handed over,
// left untouched by the INT4 build), a failed request, and a new process after the child died.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nelva::testing::eventually;
using nelva::testing::failureOf;
using nelva::testing::FakeEngineSidecar;
using nelva::testing::ModelsFolder;
using nelva::testing::processGone;
using nelva::testing::ScopedEnvironment;
using nelva::testing::someSpeech;
using nelva::testing::testPython;
using Texts = std::vector<std::string>;

// Gives each test its own fake sidecar, models folder and gate. A test makes engines with make(),
// steers the fake's replies by operation name, and then reads back the requests and process starts
// the fake recorded. Engines made in one test share the gate, which is how they come to refuse,
// await or unload one another. The overrides stay in force until they are cleared, so a test that
// needs the normal reply again has to clear them itself.
class IndicTranscribeEngineTest : public ::testing::Test {
 protected:
  IndicTranscribeEngineTest() {
    // Each folder gets the one file that marks it as installed. Without it an engine would stop at
    // the missing model and never reach the gate or the sidecar.
    models.install("indic-transcribe-core/model.safetensors");
    models.install("indic-transcribe-core-int4/onnx/encoder.onnx.data");
    models.install("indic-transcribe-flex/model.safetensors");
  }

  // An engine on the test's own gate; the gate's pause counts and barely sleeps.
  std::shared_ptr<IndicTranscribeEngine> make(const std::string& folder, bool waitForGate = false,
                                              std::optional<std::string> mode = std::nullopt) {
    // The dtype is the same for every folder, the INT4 one included, which lets a test show that
    // the INT4 load leaves it out.
    return std::make_shared<IndicTranscribeEngine>(
        IndicTranscribeEngine::Configuration{.modelDirectory = models.path() / folder,
                                             .python = testPython(),
                                             .mode = std::move(mode),
                                             .dtype = "fp16",
                                             .waitForGate = waitForGate,
                                             .useWithoutMerge = true,
                                             .gate = gate},
        fake.lookup());
  }

  FakeEngineSidecar fake;
  ModelsFolder models;
  // Declared before the gate, whose initialiser takes it: members are initialised in the order of
  // their declaration.
  std::atomic<int> pauses{0};
  std::shared_ptr<LargeModelGate> gate = nelva::testing::countingGate(pauses);
};

TEST_F(IndicTranscribeEngineTest, EveryMakerSendsExactlyItsLoadFields) {
  // The makers find the script as the application does, and use the process-wide gate.
  ScopedEnvironment script("NELVA_SIDECAR", fake.script().string());
  const BanglaStackPaths paths = models.paths();
  using Engine = IndicTranscribeEngine;
  struct Case {
    const char* name;
    std::function<std::shared_ptr<Engine>()> make;
    // The id and the operation are added in the loop, as they are the same for every case.
    Json fields;  // besides "id" and "op"
    bool holdsTheGate;
  };
  const std::string core = paths.coreDirectory().string();
  const std::string flex = paths.flexDirectory().string();
  // INT4 folders are sent under their own key and without a dtype, even where the configuration
  // sets one, as the last case does. A mode is sent only when there is one.
  const Case cases[] = {
      {"dictationInt4",
       [&] { return Engine::dictationInt4(paths); },
       {{"core_int4", paths.coreInt4Directory().string()}},
       false},
      {"dictation",
       [&] { return Engine::dictation(paths, false); },
       {{"core", core}, {"dtype", "fp16"}},
       true},
      {"flex",
       [&] { return Engine::flex(paths, "mixed"); },
       {{"core", flex}, {"dtype", "fp32"}, {"mode", "mixed"}},
       true},
      {"init(paths)",
       [&] { return std::make_shared<Engine>(paths); },
       {{"core", core}, {"dtype", "fp32"}},
       true},
      {"afterCall(core)",
       [&] { return Engine::afterCall(paths, SpeechModel::core); },
       {{"core", core}, {"dtype", "fp32"}},
       true},
      {"afterCall with flex installed",
       [&] { return Engine::afterCall(paths); },
       {{"core", flex}, {"dtype", "fp32"}, {"mode", "mixed"}},
       true},
      {"an INT4 folder with a mode",
       [&] {
         return std::make_shared<Engine>(Engine::Configuration{
             .modelDirectory = paths.coreInt4Directory(),
             .python = paths.python,
             .mode = "bn",
             .dtype = "fp16",
         });
       },
       {{"core_int4", paths.coreInt4Directory().string()}, {"mode", "bn"}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One fake serves all cases and its record keeps growing, so each case reads from where the
    // previous one ended: the first from index 0, the second from index 2.
    const std::size_t before = fake.requests().size();
    {
      // The inner scope destroys the engine before the gate is checked for leftovers below.
      const auto engine = c.make();
      // No prepare() comes first, so transcribe has to load the model by itself, which gives the
      // two requests counted below.
      const std::string text = engine->transcribe(someSpeech());
      // This is the fake's normal reply to the operation and not the model's name: the flex and
      // INT4 cases get the same text.
      EXPECT_EQ(text, "core");
      const auto resident = LargeModelGate::shared()->resident();
      EXPECT_EQ(resident, c.holdsTheGate ? Texts{engine->gateID()} : Texts{});
    }
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), before + 2);
    Json load = c.fields;
    // Every case has a new engine, and its numbering starts again at 1: the load is 1 and the
    // reading is 2.
    load["id"] = 1;
    load["op"] = "load";
    // The whole line is compared, so an extra field fails the test just as a missing one does.
    EXPECT_EQ(requests[before].line, load) << requests[before].raw;
    EXPECT_EQ(requests[before + 1].line,
              (Json{{"id", 2}, {"op", "core"}, {"pcm", SidecarProcess::encode(someSpeech())}}));
    // A gone engine leaves no holder behind for the next case.
    EXPECT_TRUE(LargeModelGate::shared()->resident().empty());
  }
}

TEST_F(IndicTranscribeEngineTest, ReadingBecomesOneFinalBanglaSegmentAndTheContextIsNotSent) {
  auto engine = make("indic-transcribe-core");
  // The spaces, the tab and the line end are there to show that the segment is split at any of
  // them, while the plain text keeps them.
  fake.override("core", {{"reply", {{"text", "  আমি\tভাত খাই\n"}}}});
  RecognitionContext context;
  // All three parts of the context are filled, so that any of them leaking into the request would
  // show in the comparison at the end.
  context.dictionary = {
      DictionaryEntry{.id = makeUUID(), .written = "Gulshan", .soundsLike = {"গুলশান"}}};
  context.hints = {"Gulshan"};
  context.hotwords = {"ঢাকা", "Gulshan"};
  const Segment first = engine->transcribe(someSpeech(), context);
  const Segment second = engine->transcribe(someSpeech(), RecognitionContext{});
  EXPECT_EQ(first.text(), "আমি ভাত খাই");
  EXPECT_TRUE(first.isFinal);
  EXPECT_EQ(first.language, SpokenLanguage::bangla);
  ASSERT_EQ(first.words.size(), 3u);
  // The reply carries no timings, so the words have start and end 0.
  EXPECT_EQ(first.words[0], (Word{.text = "আমি", .start = 0, .end = 0}));
  // The same audio and the same reply still give a new segment id each time.
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(second.words, first.words);
  EXPECT_EQ(engine->transcribe(someSpeech()), "  আমি\tভাত খাই\n") << "the plain text is changed";

  const auto sent = fake.requestsOf("core");
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& request : sent) {
    Json fields = request.line;
    // The id differs from request to request; everything else must be the same, with or without a
    // context.
    fields.erase("id");
    EXPECT_EQ(fields, (Json{{"op", "core"}, {"pcm", SidecarProcess::encode(someSpeech())}}));
  }
}

TEST_F(IndicTranscribeEngineTest, ReplyWithoutATextIsAnEmptyReading) {
  auto engine = make("indic-transcribe-core");
  // No text at all, a number, and a list of strings: only a string counts as a reading, and the
  // others are not treated as errors.
  for (const Json& reply : {Json::object(), Json{{"text", 7}}, Json{{"text", {"a", "b"}}}}) {
    SCOPED_TRACE(reply.dump());
    fake.override("core", {{"reply", reply}});
    EXPECT_EQ(engine->transcribe(someSpeech()), "");
    const Segment segment = engine->transcribe(someSpeech(), RecognitionContext{});
    EXPECT_TRUE(segment.words.empty());
    EXPECT_TRUE(segment.isFinal);
    EXPECT_EQ(segment.language, SpokenLanguage::bangla);
  }
}

TEST_F(IndicTranscribeEngineTest, BusyGateRefusesTheDictationEngineWithoutStartingAProcess) {
  auto busy = make("indic-transcribe-flex", /*waitForGate=*/true, "mixed");
  auto refused = make("indic-transcribe-core", /*waitForGate=*/false);
  busy->prepare();
  // With a hold file the fake takes the request but does not answer until release(), which keeps
  // the first engine busy for as long as the test needs.
  fake.override("core", {{"hold", fake.holdFile("core").string()}});
  auto held = std::async(std::launch::async, [&] { return busy->transcribe(someSpeech()); });
  // Waits until the request has reached the fake. Before that the first engine might not be busy
  // yet, and the second would be let in.
  ASSERT_TRUE(fake.waitForCount("core", 1));

  EXPECT_EQ(failureOf([&] { refused->prepare(); }), "busy");
  EXPECT_EQ(failureOf([&] { refused->transcribe(someSpeech(), RecognitionContext{}); }), "busy");
  // The refusal comes before the process start, so the refused engine has nothing to clean up.
  EXPECT_EQ(refused->sidecar(), nullptr);
  EXPECT_EQ(fake.starts().size(), 1u) << "a refused engine started a process";
  // A refused attempt must leave the present holder in its place.
  EXPECT_EQ(gate->resident(), Texts{busy->gateID()});

  fake.release("core");
  EXPECT_EQ(held.get(), "core");
  fake.clearOverride("core");
  // Idle again: the next sentence takes the gate and the other model is shut down.
  EXPECT_EQ(refused->transcribe(someSpeech()), "core");
  // The second engine's load made the gate run the first one's release action, which dropped its
  // sidecar.
  EXPECT_EQ(busy->sidecar(), nullptr);
  EXPECT_EQ(gate->resident(), Texts{refused->gateID()});
}

TEST_F(IndicTranscribeEngineTest, AfterMeetingEngineWaitsForTheBusyModelThenShutsItDown) {
  auto busy = make("indic-transcribe-core", /*waitForGate=*/false);
  auto waiting = make("indic-transcribe-flex", /*waitForGate=*/true, "mixed");
  busy->prepare();
  // Noted now, while there is exactly one start, because the engine has dropped its sidecar by the
  // time the process is checked.
  const long busyPid = fake.starts().at(0);
  fake.override("core", {{"hold", fake.holdFile("core").string()}});
  auto held = std::async(std::launch::async, [&] { return busy->transcribe(someSpeech()); });
  ASSERT_TRUE(fake.waitForCount("core", 1));

  auto waited = std::async(std::launch::async, [&] { return waiting->transcribe(someSpeech()); });
  // A second pause shows that the engine looked again after the first one and was still held back.
  ASSERT_TRUE(eventually([&] { return pauses.load() >= 2; })) << "the waiting engine never paused";
  // A wait of zero only asks whether the result is there; timeout means the call is still running.
  EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(fake.count("load"), 1u) << "the waiting engine loaded while the other was busy";

  // Cleared before the release: the waiting engine may send its own request as soon as the first
  // is answered, and that one must not meet the hold.
  fake.clearOverride("core");
  fake.release("core");
  EXPECT_EQ(held.get(), "core");
  EXPECT_EQ(waited.get(), "core");
  EXPECT_EQ(busy->sidecar(), nullptr);
  // The waiting call has returned by now, so the old process must have ended as part of the
  // hand-over and not some time later.
  EXPECT_TRUE(processGone(busyPid)) << "the other large model was not shut down";
  EXPECT_EQ(gate->resident(), Texts{waiting->gateID()});
}

TEST_F(IndicTranscribeEngineTest, Int4EngineTakesNoPlaceInTheGateAndIsNeverRefused) {
  auto large = make("indic-transcribe-core");
  auto int4 = make("indic-transcribe-core-int4");
  large->prepare();
  fake.override("core", {{"hold", fake.holdFile("core").string()}});
  auto held = std::async(std::launch::async, [&] { return large->transcribe(someSpeech()); });
  ASSERT_TRUE(fake.waitForCount("core", 1));

  // Served while the large model is busy, which it neither waits for nor shuts down.
  auto int4Reading = std::async(std::launch::async, [&] { return int4->transcribe(someSpeech()); });
  // Both requests are held at the same moment. An INT4 engine that waited for the gate would never
  // send the second one, since the first is not answered until the release below.
  ASSERT_TRUE(fake.waitForCount("core", 2));
  fake.release("core");
  EXPECT_EQ(int4Reading.get(), "core");
  EXPECT_EQ(held.get(), "core");
  EXPECT_EQ(gate->resident(), Texts{large->gateID()});
  // The large model was idle or busy beside the INT4 engine, yet kept its process: loading INT4
  // unloads nobody.
  EXPECT_NE(large->sidecar(), nullptr);
  int4->shutdown();
  EXPECT_EQ(gate->resident(), Texts{large->gateID()}) << "the INT4 shutdown released another id";
  // The large model was prepared first, so index 0 is its load and index 1 that of the INT4
  // engine.
  const auto loads = fake.requestsOf("load");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_FALSE(loads[1].line.contains("dtype"));
  EXPECT_TRUE(loads[1].line.contains("core_int4"));
}

TEST_F(IndicTranscribeEngineTest, FailedRequestKeepsTheProcessAndLeavesTheGateIdle) {
  auto engine = make("indic-transcribe-core");
  engine->prepare();
  const auto process = engine->sidecar();
  fake.override("core", {{"error", "audio too short"}});
  EXPECT_EQ(failureOf([&] { engine->transcribe(someSpeech()); }), "audio too short");
  // An error without a message is still a failure and gets a fixed text in its place.
  fake.override("core", {{"error", nullptr}});
  EXPECT_EQ(failureOf([&] { engine->transcribe(someSpeech(), RecognitionContext{}); }),
            "sidecar error");
  fake.clearOverride("core");
  // Two failed requests later it is the same process: an error reply says nothing against the
  // child itself.
  EXPECT_EQ(engine->sidecar(), process);

  // Not busy: the next call reuses the process, and an engine that does not wait is let in.
  EXPECT_EQ(engine->transcribe(someSpeech()), "core");
  // One load and three readings, of which the first two failed and the third was served.
  EXPECT_EQ(fake.ops(), (Texts{"load", "core", "core", "core"}));
  EXPECT_EQ(fake.starts().size(), 1u);
  // Made without waiting, so a busy mark left behind by a failed request would turn this prepare
  // into a "busy" error.
  auto other = make("indic-transcribe-flex");
  EXPECT_NO_THROW(other->prepare());
  EXPECT_EQ(engine->sidecar(), nullptr) << "the idle model was not handed over";
}

TEST_F(IndicTranscribeEngineTest, FailedLoadLeavesNoProcessNoHolderAndTheErrorUnchanged) {
  auto engine = make("indic-transcribe-core");
  fake.override("load", {{"error", "CUDA is not available"}});
  EXPECT_EQ(failureOf([&] { engine->transcribe(someSpeech()); }), "CUDA is not available");
  EXPECT_EQ(engine->sidecar(), nullptr);
  EXPECT_TRUE(gate->resident().empty());
  // The child had started before its load failed, so it has to be ended and not just forgotten.
  EXPECT_TRUE(processGone(fake.starts().at(0)));
  EXPECT_EQ(fake.count("core"), 0u);

  fake.clearOverride("load");
  EXPECT_EQ(engine->transcribe(someSpeech()), "core");
  // Nothing is remembered of the failure: the next call loads again, and only then sends the
  // reading.
  EXPECT_EQ(fake.ops(), (Texts{"load", "load", "core"}));
}

TEST_F(IndicTranscribeEngineTest, ChildThatDiedIsReplacedByANewProcessThatLoadsFirst) {
  auto engine = make("indic-transcribe-core");
  EXPECT_EQ(engine->transcribe(someSpeech()), "core");
  const auto first = engine->sidecar();
  const long pid = fake.starts().at(0);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // kill() returns once the signal is sent. Without this wait the next call could still find the
  // old child running.
  ASSERT_TRUE(eventually([&] { return !first->isRunning(); }));

  EXPECT_EQ(engine->transcribe(someSpeech()), "core");
  EXPECT_NE(engine->sidecar(), first);
  EXPECT_EQ(fake.ops(), (Texts{"load", "core", "load", "core"}));
  const auto requests = fake.requests();
  // Requests 0 and 1 went to the killed process, 2 and 3 are the new load and reading.
  EXPECT_NE(requests[2].pid, pid);
  EXPECT_EQ(requests[2].pid, requests[3].pid) << "the request did not go to the new process";
  // The engine takes the gate again under its old id and must appear there once, not twice.
  EXPECT_EQ(gate->resident(), Texts{engine->gateID()});
}

TEST_F(IndicTranscribeEngineTest, PreparingALoadedEngineSendsNothingAndShutdownFreesTheModel) {
  auto engine = make("indic-transcribe-core");
  engine->prepare();
  engine->prepare();
  // Two calls and one load: the second prepare finds the model loaded.
  EXPECT_EQ(fake.ops(), Texts{"load"});
  const long pid = fake.starts().at(0);
  engine->shutdown();
  EXPECT_EQ(engine->sidecar(), nullptr);
  EXPECT_TRUE(gate->resident().empty());
  EXPECT_TRUE(processGone(pid));
  // Shutdown is not final; the next reading starts a new process and loads the model once more.
  EXPECT_EQ(engine->transcribe(someSpeech()), "core");
  EXPECT_EQ(fake.ops(), (Texts{"load", "load", "core"}));
}

}  // namespace
}  // namespace nelva
