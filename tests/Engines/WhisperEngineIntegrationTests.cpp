// The Whisper engine against the python3 fake sidecar: the exact "load" line, "wlang" and "wen"
// with the prompt trimmed or left out, answers that are none rather than empty, no process for
// empty audio, failures that never throw, no use of the gate, and a new process after the child
// died.

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Engines/WhisperEngine.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"

namespace nelva {
namespace {

using nelva::testing::eventually;
using nelva::testing::failureOf;
using nelva::testing::FakeEngineSidecar;
using nelva::testing::ModelsFolder;
using nelva::testing::processGone;
using nelva::testing::ScopedEnvironment;
using nelva::testing::someSpeech;
using nelva::testing::testPython;
using Texts = std::vector<std::string>;

// Runs the engine against a real child process and checks both its answers and the requests the
// child recorded. The fixture installs an encoder, a decoder and a tokens file, which the engine
// needs before it will start anything. A test sets the reply for an operation with override, which
// holds until it is replaced or cleared, then calls the engine and reads the record. That record
// spans successive children, so a second "load" in ops() marks a restart or a retry.
class WhisperEngineTest : public ::testing::Test {
 protected:
  WhisperEngineTest() {
    models.install("whisper-small/small-encoder.int8.onnx");
    models.install("whisper-small/small-decoder.int8.onnx");
    models.install("whisper-small/small-tokens.txt");
  }

  // Gives the engine the fake's own lookup, so these tests need no environment variable. Nothing
  // is started here; the first request or prepare() does that.
  std::shared_ptr<WhisperEngine> make() {
    return std::make_shared<WhisperEngine>(models.path() / "whisper-small", testPython(),
                                           fake.lookup());
  }

  // The request's fields besides "id".
  static Json fieldsOf(const FakeEngineSidecar::Request& request) {
    // Works on a copy and drops "id", which differs from request to request, so that the rest can
    // be compared exactly.
    Json fields = request.line;
    fields.erase("id");
    return fields;
  }

  // Fixture members outlive the engines made in a test body, so the script and the model folder
  // are still there while an engine shuts down.
  FakeEngineSidecar fake;
  ModelsFolder models;
};

TEST_F(WhisperEngineTest, LoadsTheFolderWithFourThreadsThenAsksForTheLanguage) {
  // The constructor that takes only paths is given no lookup, so this variable is what leads it to
  // the fake script.
  ScopedEnvironment script("NELVA_SIDECAR", fake.script().string());
  WhisperEngine engine(models.paths());
  fake.override("wlang", {{"reply", {{"lang", "bn"}}}});
  EXPECT_EQ(engine.language(someSpeech()), "bn");
  fake.override("wlang", {{"reply", {{"lang", "<|en|>"}}}});
  EXPECT_EQ(engine.language(someSpeech()), "<|en|>") << "the tag is not passed on unchanged";

  const auto requests = fake.requests();
  // Two calls make three requests, because the first sends "load" ahead of its own. The check also
  // guards the indexing below.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].line, (Json{{"id", 1},
                                    {"op", "load"},
                                    {"whisper", models.paths().whisperDirectory().string()},
                                    {"threads", 4}}));
  // JSON comparison treats 4 and 4.0 as equal, so the integer type needs a check of its own.
  EXPECT_TRUE(requests[0].line["threads"].is_number_integer()) << requests[0].raw;
  EXPECT_EQ(requests[1].line,
            (Json{{"id", 2}, {"op", "wlang"}, {"pcm", SidecarProcess::encode(someSpeech())}}));
  EXPECT_EQ(fake.starts().size(), 1u);
}

TEST_F(WhisperEngineTest, PromptIsTrimmedAndLeftOutWhenNothingRemains) {
  struct Case {
    const char* name;
    std::optional<std::string> prompt;
    std::optional<std::string> sent;
  };
  // Trimming covers Unicode blanks as well as ASCII ones: the no-break space, the line separator
  // U+2028 and the ideographic space U+3000. Only the ends are cut, so the double space and the
  // line break inside "Quarterly  review\nof sales" survive.
  const Case cases[] = {
      {"no prompt", std::nullopt, std::nullopt},
      {"empty prompt", "", std::nullopt},
      {"only blanks and line breaks", " \t\r\n \u00A0\u2028 ", std::nullopt},
      {"blanks around a word", "  Rahim \n", "Rahim"},
      {"inner blanks and breaks stay", "\n Quarterly  review\nof sales \t",
       "Quarterly  review\nof sales"},
      {"Bangla prompt", "\u3000আজকের মিটিং ", "আজকের মিটিং"},
  };
  auto engine = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine->english(someSpeech(), c.prompt), "wen");
    // The record grows over the whole loop, so the request just sent is the last one.
    const auto sent = fake.requestsOf("wen");
    ASSERT_FALSE(sent.empty());
    Json expected = {{"op", "wen"}, {"pcm", SidecarProcess::encode(someSpeech())}};
    // With nothing left to send, the key must be absent; an empty or null "prompt" would fail the
    // comparison.
    if (c.sent) expected["prompt"] = *c.sent;
    EXPECT_EQ(fieldsOf(sent.back()), expected) << sent.back().raw;
  }
  // english without a prompt is english with none.
  EXPECT_EQ(engine->english(someSpeech()), "wen");
  EXPECT_FALSE(fake.requestsOf("wen").back().line.contains("prompt"));
  // All the requests above went to one loaded child.
  EXPECT_EQ(fake.count("load"), 1u);
}

TEST_F(WhisperEngineTest, TextIsPassedOnAsGivenAndAMissingTextIsNoAnswer) {
  auto engine = make();
  struct Case {
    const char* name;
    Json reply;
    std::optional<std::string> answer;
  };
  // An empty text is an answer and stays "", whereas a missing text or one of the wrong type is
  // none. Blanks around the text are kept; only the prompt is trimmed.
  const Case cases[] = {
      {"text with blanks", {{"text", " Hello there. "}}, " Hello there. "},
      {"empty text", {{"text", ""}}, ""},
      {"no text", Json::object(), std::nullopt},
      {"text that is a number", {{"text", 3}}, std::nullopt},
      {"text that is a list", {{"text", {"a"}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.override("wen", {{"reply", c.reply}});
    EXPECT_EQ(engine->english(someSpeech(), "p"), c.answer);
  }
  // Only a string under "lang" counts as a language, so neither a number there nor a string under
  // "text" is taken.
  for (const Json& reply : {Json::object(), Json{{"lang", 1}}, Json{{"text", "en"}}}) {
    SCOPED_TRACE(reply.dump());
    fake.override("wlang", {{"reply", reply}});
    EXPECT_EQ(engine->language(someSpeech()), std::nullopt);
  }
}

TEST_F(WhisperEngineTest, EmptySamplesAnswerNothingAndStartNoProcess) {
  int lookups = 0;
  WhisperEngine engine(models.path() / "whisper-small", testPython(), [&] {
    ++lookups;
    return std::optional<std::filesystem::path>(fake.script());
  });
  const std::vector<float> none;
  EXPECT_EQ(engine.language(none), std::nullopt);
  EXPECT_EQ(engine.english(none), std::nullopt);
  EXPECT_EQ(engine.english(none, "a prompt"), std::nullopt);
  // Empty audio is turned away before the script is even looked up, so it costs nothing on an
  // engine that was never loaded.
  EXPECT_EQ(lookups, 0);
  EXPECT_TRUE(fake.starts().empty());
  EXPECT_EQ(engine.sidecar(), nullptr);

  // A loaded engine sends nothing for them either.
  fake.override("wlang", {{"reply", {{"lang", "en"}}}});
  EXPECT_EQ(engine.language(someSpeech()), "en");
  EXPECT_EQ(engine.language(none), std::nullopt);
  EXPECT_EQ(engine.english(none, "a prompt"), std::nullopt);
  // Of the three calls since the lookup count was checked, only the one with audio left requests:
  // its "load" and its "wlang".
  EXPECT_EQ(fake.ops(), (Texts{"load", "wlang"}));
}

TEST_F(WhisperEngineTest, FailuresNeverThrowAndGiveNoAnswer) {
  auto engine = make();
  const std::shared_ptr<MeetingWhisper> whisper = engine;

  fake.override("load", {{"error", "sherpa_onnx is not installed"}});
  EXPECT_EQ(whisper->language(someSpeech()), std::nullopt);
  EXPECT_EQ(whisper->english(someSpeech()), std::nullopt);
  // prepare() throws the message that the two calls above swallowed. Each of the three tries loads
  // anew, since a failed load leaves no sidecar behind.
  EXPECT_EQ(failureOf([&] { engine->prepare(); }), "sherpa_onnx is not installed");
  EXPECT_EQ(engine->sidecar(), nullptr);
  EXPECT_TRUE(processGone(fake.starts().back())) << "a failed load left its process running";
  fake.clearOverride("load");

  fake.override("wen", {{"error", "decode failed"}});
  EXPECT_EQ(whisper->english(someSpeech(), std::string("prompt")), std::nullopt);
  // A null error is a failure too, although it carries no message.
  fake.override("wlang", {{"error", nullptr}});
  EXPECT_EQ(whisper->language(someSpeech()), std::nullopt);
  // Unlike a failed load, an error in answer to a request leaves the child and its model in place.
  const auto process = engine->sidecar();
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(process->isRunning()) << "a failed request ended the process";

  // The child dies while answering: no answer, and no exception either.
  fake.override("wen", {{"exit", 0}});
  EXPECT_EQ(whisper->english(someSpeech()), std::nullopt);
  fake.clearOverride("wen");
  // The child is gone after the exit, so this call starts a new one and loads it before asking.
  EXPECT_EQ(whisper->english(someSpeech()), "wen");
  // Three failed loads come first, then the load that worked with the two refused requests and the
  // one the child died on, and last the new child's "load" and "wen".
  EXPECT_EQ(fake.ops(),
            (Texts{"load", "load", "load", "load", "wen", "wlang", "wen", "load", "wen"}));
}

TEST_F(WhisperEngineTest, ChildThatDiedIsReplacedByANewProcessThatLoadsFirst) {
  auto engine = make();
  EXPECT_EQ(engine->english(someSpeech()), "wen");
  const auto first = engine->sidecar();
  const long pid = fake.starts().at(0);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  // The engine learns of the death with a delay. Without this wait the next request could still go
  // to the dead child and come back with no answer.
  ASSERT_TRUE(eventually([&] { return !first->isRunning(); }));

  EXPECT_EQ(engine->english(someSpeech(), "x"), "wen");
  EXPECT_NE(engine->sidecar(), first);
  EXPECT_EQ(fake.ops(), (Texts{"load", "wen", "load", "wen"}));
  const auto requests = fake.requests();
  EXPECT_NE(requests[2].pid, pid);
  // The "load" and the "wen" carry the same process id, so the model was loaded into the very
  // child that answered.
  EXPECT_EQ(requests[2].pid, requests[3].pid);
  EXPECT_EQ(requests[2].line["whisper"], (models.path() / "whisper-small").string());
}

TEST_F(WhisperEngineTest, TakesNoPartInTheGateAndShutdownFreesTheModel) {
  // A busy large model in the process-wide gate does not hold Whisper back.
  const auto& gate = LargeModelGate::shared();
  ASSERT_TRUE(gate->acquire("busy-large-model", false, nullptr));
  gate->setBusy("busy-large-model", true);
  auto engine = make();
  engine->prepare();
  // The second prepare() finds the model loaded and sends nothing, as the single "load" before the
  // first "wen" in the final list shows.
  engine->prepare();
  EXPECT_EQ(engine->english(someSpeech()), "wen");
  // Whisper does not appear among the residents although it has just answered.
  EXPECT_EQ(gate->resident(), Texts{"busy-large-model"});
  // The gate belongs to the whole process, so the entry must go or later tests would find a busy
  // model in it.
  gate->released("busy-large-model");

  const long pid = fake.starts().at(0);
  engine->shutdown();
  EXPECT_EQ(engine->sidecar(), nullptr);
  EXPECT_TRUE(processGone(pid));
  engine->shutdown();  // twice is harmless
  // A shutdown is not final: the next request starts a process and loads the model again, which
  // gives the second "load" below.
  EXPECT_EQ(engine->english(someSpeech()), "wen");
  EXPECT_EQ(fake.ops(), (Texts{"load", "wen", "load", "wen"}));
}

}  // namespace
}  // namespace nelva
