// The IndicConformer engine against the python3 fake sidecar: the exact "load" line of each
// variant, the "indic" request and its reading, the gate (multi600 refused at once by a busy
// model and shut down by a waiting one, two multi600 engines handing over, bn120 never touching
// it), a failed request, and a new process after the child died.

#include <gtest/gtest.h>
#include <signal.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "NelvaCore/Engines/IndicConformerEngine.hpp"
#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using Variant = IndicConformerEngine::Variant;
using nelva::testing::eventually;
using nelva::testing::failureOf;
using nelva::testing::FakeEngineSidecar;
using nelva::testing::ModelsFolder;
using nelva::testing::processGone;
using nelva::testing::ScopedEnvironment;
using nelva::testing::someSpeech;
using nelva::testing::testPython;
using Texts = std::vector<std::string>;

// Drives engines against a fake child process and checks both sides: the text, error or process
// handle the engine gives back, and the request lines and pids the fake logged. The engines built
// by make() share the fixture's gate, so one engine's request can block or displace another. Tests
// that need a busy model hold its reply on a file, run the transcription on a second thread, check
// the others meanwhile, and then release the file. The log grows through a whole test, so loops
// remember its length before each pass.
class IndicConformerEngineTest : public ::testing::Test {
 protected:
  IndicConformerEngineTest() {
    models.install("indicconformer-bn/model.int8.onnx");
    models.install("indicconformer-600m/assets/encoder.onnx");
    models.install("indic-transcribe-flex/model.safetensors");
  }

  // The variant picks both the model folder and the engine's behaviour. Passing the fixture's gate
  // keeps these engines apart from the process-wide LargeModelGate::shared(), which the engine
  // built from paths uses instead.
  std::shared_ptr<IndicConformerEngine> make(Variant variant) {
    const char* folder = variant == Variant::multi600 ? "indicconformer-600m" : "indicconformer-bn";
    return std::make_shared<IndicConformerEngine>(
        IndicConformerEngine::Configuration{.modelDirectory = models.path() / folder,
                                            .python = testPython(),
                                            .variant = variant,
                                            .gate = gate},
        fake.lookup());
  }

  FakeEngineSidecar fake;
  ModelsFolder models;
  // Declared before the gate, whose initialiser takes it, and so destroyed after the fixture's own
  // pointer to that gate. Tests read it to tell an engine that waited from one that was refused at
  // once.
  std::atomic<int> pauses{0};
  std::shared_ptr<LargeModelGate> gate = nelva::testing::countingGate(pauses);
};

TEST_F(IndicConformerEngineTest, EachVariantSendsExactlyItsLoadFields) {
  // Made from the paths, as the model plan does: the script is found as the application finds it.
  ScopedEnvironment script("NELVA_SIDECAR", fake.script().string());
  const BanglaStackPaths paths = models.paths();
  for (const Variant variant : {Variant::bn120, Variant::multi600}) {
    SCOPED_TRACE(std::string(toString(variant)));
    // The log still holds the earlier variant's lines: before is 0 in the first pass and 2 in the
    // second, and the new load line is at that index.
    const std::size_t before = fake.requests().size();
    {
      // The inner block ends the engine's life before the checks below, so the empty shared gate
      // at the end of the pass shows that destroying the engine gave up its place.
      IndicConformerEngine engine(paths, variant);
      EXPECT_EQ(engine.transcribe(someSpeech(), {}).text(), "indic");
      EXPECT_EQ(LargeModelGate::shared()->resident(),
                variant == Variant::multi600 ? Texts{engine.gateID()} : Texts{});
    }
    // Request ids start again at 1 with each engine's own process, so both variants expect load as
    // 1 and indic as 2. Only multi600 names a decoding.
    const Json load =
        variant == Variant::multi600
            ? Json{{"id", 1},
                   {"op", "load"},
                   {"indic600", paths.indic600Directory().string()},
                   {"decoding", "rnnt"}}
            : Json{{"id", 1}, {"op", "load"}, {"indic", paths.indicDirectory().string()}};
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].line, load) << requests[before].raw;
    EXPECT_EQ(requests[before + 1].line,
              (Json{{"id", 2}, {"op", "indic"}, {"pcm", SidecarProcess::encode(someSpeech())}}));
    EXPECT_TRUE(LargeModelGate::shared()->resident().empty());
  }
}

TEST_F(IndicConformerEngineTest, ReadingIsOneFinalBanglaSegmentAndTheContextChangesNothing) {
  auto engine = make(Variant::bn120);
  // The line feed inside the reply is deliberate: the segment's text is expected with a space
  // there, so a line break from the model does not reach the reading.
  fake.override("indic", {{"reply", {{"text", "আমি ভাত\nখাই"}}}});
  RecognitionContext rich;
  rich.dictionary = {
      DictionaryEntry{.id = makeUUID(), .written = "Gulshan", .soundsLike = {"গুলশান"}}};
  rich.hints = {"Gulshan"};
  rich.hotwords = {"ঢাকা"};
  const Segment first = engine->transcribe(someSpeech(), rich);
  const Segment second = engine->transcribe(someSpeech(), RecognitionContext{});
  EXPECT_EQ(first.text(), "আমি ভাত খাই");
  EXPECT_EQ(first.words, second.words);
  EXPECT_TRUE(first.isFinal);
  EXPECT_EQ(first.language, SpokenLanguage::bangla);
  EXPECT_NE(first.id, second.id);
  for (const Word& word : first.words) {
    EXPECT_EQ(word.start, 0);
    EXPECT_EQ(word.end, 0);
    EXPECT_FALSE(word.confidence.has_value());
  }
  const auto sent = fake.requestsOf("indic");
  ASSERT_EQ(sent.size(), 2u);
  Json a = sent[0].line;
  Json b = sent[1].line;
  // The id differs between two requests to the same process, so it is removed before the remaining
  // fields are compared.
  a.erase("id");
  b.erase("id");
  EXPECT_EQ(a, b) << "the context reached the request";
  EXPECT_EQ(a, (Json{{"op", "indic"}, {"pcm", SidecarProcess::encode(someSpeech())}}));

  // A reply with no text field at all is read as silence: a final segment without words, not an
  // error.
  fake.override("indic", {{"reply", Json::object()}});
  const Segment empty = engine->transcribe(someSpeech(), rich);
  EXPECT_TRUE(empty.words.empty());
  EXPECT_TRUE(empty.isFinal);
}

TEST_F(IndicConformerEngineTest, Bn120NeverTakesTheGateNorIsRefusedByIt) {
  // A holder unrelated to any engine takes the gate and is marked busy, so a bn120 engine that
  // consulted the gate would be refused here.
  ASSERT_TRUE(gate->acquire("large", false, nullptr));
  gate->setBusy("large", true);
  auto engine = make(Variant::bn120);
  EXPECT_EQ(engine->transcribe(someSpeech(), {}).text(), "indic");
  engine->shutdown();
  EXPECT_EQ(gate->resident(), Texts{"large"}) << "bn120 released another holder";
  // Still marked busy: a multi600 engine is refused.
  EXPECT_EQ(failureOf([&] { make(Variant::multi600)->prepare(); }), "busy");
  EXPECT_EQ(pauses.load(), 0);
}

TEST_F(IndicConformerEngineTest, BusyModelRefusesMulti600WithoutStartingAProcess) {
  auto busy = make(Variant::multi600);
  auto refused = make(Variant::multi600);
  EXPECT_NE(busy->gateID(), refused->gateID());
  busy->prepare();
  // The reply is kept back until the hold file appears, which keeps the first engine in the middle
  // of a request for as long as the checks need.
  fake.override("indic", {{"hold", fake.holdFile("indic").string()}});
  auto held = std::async(std::launch::async, [&] { return busy->transcribe(someSpeech(), {}); });
  // The child must have logged the request before the second engine tries; otherwise that engine
  // could arrive while the first is still idle and take the gate over.
  ASSERT_TRUE(fake.waitForCount("indic", 1));

  EXPECT_EQ(failureOf([&] { refused->prepare(); }), "busy");
  EXPECT_EQ(failureOf([&] { refused->transcribe(someSpeech(), {}); }), "busy");
  EXPECT_EQ(refused->sidecar(), nullptr);
  EXPECT_EQ(fake.starts().size(), 1u) << "a refused engine started a process";
  EXPECT_EQ(pauses.load(), 0) << "multi600 waited for the gate";

  fake.release("indic");
  // Getting the result waits until the held transcription has returned, so the first engine is
  // idle when the second one prepares. The earlier refusal did not disturb its answer.
  EXPECT_EQ(held.get().text(), "indic");
  fake.clearOverride("indic");
  // The second multi600 engine to prepare shuts the first one down.
  const long firstPid = fake.starts().at(0);
  refused->prepare();
  EXPECT_EQ(busy->sidecar(), nullptr);
  EXPECT_TRUE(processGone(firstPid));
  EXPECT_EQ(gate->resident(), Texts{refused->gateID()});
}

TEST_F(IndicConformerEngineTest, WaitingAfterMeetingEngineShutsTheBusyMulti600Down) {
  auto conformer = make(Variant::multi600);
  auto waiting = std::make_shared<IndicTranscribeEngine>(
      IndicTranscribeEngine::Configuration{
          .modelDirectory = models.path() / "indic-transcribe-flex",
          .python = testPython(),
          .mode = "mixed",
          .waitForGate = true,
          .gate = gate,
      },
      fake.lookup());
  conformer->prepare();
  const long conformerPid = fake.starts().at(0);
  fake.override("indic", {{"hold", fake.holdFile("indic").string()}});
  auto held =
      std::async(std::launch::async, [&] { return conformer->transcribe(someSpeech(), {}); });
  ASSERT_TRUE(fake.waitForCount("indic", 1));

  auto waited = std::async(std::launch::async, [&] { return waiting->transcribe(someSpeech()); });
  // Two pauses show that the waiting engine found the gate busy, paused and met it busy again,
  // rather than merely being slow to start.
  ASSERT_TRUE(eventually([&] { return pauses.load() >= 2; }));
  // A zero wait only polls the future: the transcription must still be pending. The single load
  // counted next is the conformer's own.
  EXPECT_EQ(waited.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(fake.count("load"), 1u);

  fake.release("indic");
  EXPECT_EQ(held.get().text(), "indic");
  // The waiting engine gets through only after the held request has been answered in full, so the
  // conformer is shut down between requests and loses no text.
  EXPECT_EQ(waited.get(), "core");
  EXPECT_EQ(conformer->sidecar(), nullptr);
  EXPECT_TRUE(processGone(conformerPid));
  EXPECT_EQ(gate->resident(), Texts{waiting->gateID()});
}

TEST_F(IndicConformerEngineTest, FailedRequestsAndLoadsComeBackUnchangedAndLeaveTheGateIdle) {
  auto engine = make(Variant::multi600);
  // The child exits instead of answering load, so prepare fails and must leave neither a process
  // nor a gate holder behind.
  fake.override("load", {{"exit", 3}});
  EXPECT_EQ(failureOf([&] { engine->prepare(); }), "sidecar exited");
  EXPECT_TRUE(gate->resident().empty()) << "a failed load kept its holder";
  EXPECT_EQ(engine->sidecar(), nullptr);
  fake.clearOverride("load");

  engine->prepare();
  const auto process = engine->sidecar();
  fake.override("indic", {{"error", "decoder failed"}});
  // Unlike the exit above, an error reply fails only this request: the message reaches the caller
  // as it is, and the same process stays loaded for the next one.
  EXPECT_EQ(failureOf([&] { engine->transcribe(someSpeech(), {}); }), "decoder failed");
  EXPECT_EQ(engine->sidecar(), process);
  // Not left busy: a model that does not wait takes over at once.
  EXPECT_TRUE(gate->acquire("other", false, nullptr));
  // Handing the gate to another holder shut this engine's process down.
  EXPECT_EQ(engine->sidecar(), nullptr);
}

TEST_F(IndicConformerEngineTest, ChildThatDiedIsReplacedByANewProcessThatLoadsFirst) {
  for (const Variant variant : {Variant::bn120, Variant::multi600}) {
    SCOPED_TRACE(std::string(toString(variant)));
    auto engine = make(variant);
    engine->prepare();
    const auto first = engine->sidecar();
    // The last start in the log is this pass's child, since the log also lists those of the
    // previous variant.
    const long pid = fake.starts().back();
    const std::size_t before = fake.requests().size();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
    // The kill is noticed only after a delay. Without this wait the next request could still go to
    // the dying process and fail instead of starting a new one.
    ASSERT_TRUE(eventually([&] { return !first->isRunning(); }));

    // No prepare comes before this call, so the transcription itself has to start the new process
    // and load the model.
    EXPECT_EQ(engine->transcribe(someSpeech(), {}).text(), "indic");
    EXPECT_NE(engine->sidecar(), first);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].line["op"], "load");
    EXPECT_EQ(requests[before + 1].line["op"], "indic");
    EXPECT_NE(requests[before].pid, pid);
    // Both lines must come from one child: the model is loaded in the same process that then
    // answers the request.
    EXPECT_EQ(requests[before].pid, requests[before + 1].pid);
  }
}

}  // namespace
}  // namespace nelva
