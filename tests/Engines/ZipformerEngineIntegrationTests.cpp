// The Zipformer engine against a python3 fake sidecar that behaves like a tiny recogniser (every
// batch with sound is heard as one more word) and logs every request line: the load line, when
// it is sent again, the batching of appended audio, the events of readings and sentence cuts,
// finish and cancel, the long pass and its sample file, and live captions per key.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Engines/ZipformerTesting.hpp"
#include "tests/Support/StreamRecorder.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nelva::testing::entry;
using nelva::testing::errorText;
using nelva::testing::eventually;
using nelva::testing::failureOf;
using nelva::testing::ScopedEnvironment;
using nelva::testing::silence;
using nelva::testing::speech;
using nelva::testing::StreamRecorder;
using nelva::testing::testPython;
using nelva::testing::Texts;
using nelva::testing::textsOf;
using nelva::testing::ZipformerEngineTest;

// --- Loading --------------------------------------------------------------------------------

TEST_F(ZipformerEngineTest, LoadLineCarriesTheConfigurationAndTheContextsHotwords) {
  // Two checks share this table because a parsed line cannot show how a number was spelled: fields
  // is compared with the parsed request, and rawFragment is searched for in the text that was
  // sent. That is what tells a score written as 1.0 from one written as 1.
  struct Case {
    const char* name;
    ZipformerEngine::Configuration configuration;
    RecognitionContext context;
    Json fields;              // the load line without id and op
    std::string rawFragment;  // how the score is written on the line
  };
  RecognitionContext rich;
  // Written with the nukta apart; its hotword line has the precomposed letter.
  const std::string decomposed = "ন\u09AF\u09BC\u09BE পল্টন";
  // Unicode's NFC keeps this letter as two code points, so plain NFC would not turn the decomposed
  // text into this one; the engine has to compose it when it builds the hotword list.
  const std::string precomposed = "ন\u09DF\u09BE পল্টন";
  // Two of these five entries reach the load line. Dhaka is marked English, the third entry is
  // disabled, and Quennavale is left out although it is enabled and valid for both languages like
  // the first entry, from which its Latin letters set it apart.
  rich.dictionary = {entry("গুলশান"), entry("Dhaka", EntryLanguage::english),
                     entry("বনানী", EntryLanguage::both, /*enabled=*/false), entry("Quennavale"),
                     entry(decomposed, EntryLanguage::bangla)};
  // A dictionary line given again (also in another normal form) is sent once; a hotword given
  // twice by the context is sent twice.
  rich.hotwords = {"মতিঝিল", "গুলশান", "মতিঝিল", decomposed, "ধানমন্ডি"};
  const std::string folder = modelFolder.string();
  // In the second case the dictionary gives two hotwords, which come first. The context adds its
  // five minus the two already there, so the line carries 2 + 3 = 5 texts in a fixed order, and a
  // change of that order fails the comparison.
  const Case cases[] = {
      {"defaults and an empty context",
       configuration(),
       {},
       {{"zipformer", folder}, {"beam", 4}, {"hotwords_score", 1.0}, {"hotwords", Json::array()}},
       "\"hotwords_score\":1.0"},
      {"every field set",
       {.modelDirectory = modelFolder,
        .python = testPython(),
        .beamSize = 6,
        .hotwordsScore = 0.1f,
        .shippedHotwords = "/opt/nelva/office-en-bn.txt"},
       rich,
       {{"zipformer", folder},
        {"beam", 6},
        // The 32-bit score widened: the nearest float to 0.1, not 0.1 itself.
        {"hotwords_score", static_cast<double>(0.1f)},
        {"hotwords", Json::array({"গুলশান", precomposed, "মতিঝিল", "মতিঝিল", "ধানমন্ডি"})},
        {"hotwords_file", "/opt/nelva/office-en-bn.txt"}},
       "\"hotwords_score\":0.10000000149011612"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = makeEngine(c.configuration);
    engine->prepare(c.context);
    // The fake logs for the whole test, so in the second round the list also holds the first
    // engine's load; the last line is the one this round sent.
    const auto loads = fake.requestsOf("load");
    ASSERT_FALSE(loads.empty());
    Json expected = c.fields;
    // Request ids count per engine, not per test: the second engine starts at 1 again.
    expected["id"] = 1;
    expected["op"] = "load";
    EXPECT_EQ(loads.back().line, expected);
    EXPECT_NE(loads.back().raw.find(c.rawFragment), std::string::npos) << loads.back().raw;
    EXPECT_EQ(engine->loadedHotwords(), c.fields["hotwords"].get<Texts>());
    engine->shutdown();
  }
}

// The engine compares what it would load with what the running process already has. Equal means no
// request; different means one more load with the complete list, sent to the same process and
// without any other request before it.
TEST_F(ZipformerEngineTest, SameContextLoadsOnceAndAChangedOneReloadsOnTheSameProcess) {
  RecognitionContext context;
  context.dictionary = {entry("গুলশান")};
  auto engine = preparedEngine(context);
  engine->prepare(context);
  EXPECT_EQ(fake.count("load"), 1u) << "a repeated prepare sent something";

  context.dictionary.push_back(entry("বনানী"));
  engine->prepare(context);
  engine->prepare(context);
  const auto loads = fake.requestsOf("load");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].line["hotwords"], Json::array({"গুলশান", "বনানী"}));
  EXPECT_EQ(fake.starts().size(), 1u);
  EXPECT_EQ(loads[0].pid, loads[1].pid);
  EXPECT_EQ(fake.ops(), (Texts{"load", "load"}));
}

// An unchanged context is not enough to skip the load: the engine must also notice that the
// process holding the hotwords is gone. The same empty context is prepared twice here, and the
// second time still needs a new process and a new load.
TEST_F(ZipformerEngineTest, ProcessThatExitedIsStartedAgainAndReloaded) {
  auto engine = preparedEngine();
  fake.override("lend", {{"exit", 0}});
  engine->liveEnd();  // the process exits instead of answering; the failure is not passed on
  fake.clearOverride("lend");

  engine->prepare({});
  const auto loads = fake.requestsOf("load");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_NE(loads[0].pid, loads[1].pid);
  EXPECT_EQ(fake.starts().size(), 2u);
  // The same SidecarProcess was kept: ids go on counting (load 1, lend 2, load 3).
  EXPECT_EQ(loads[1].line["id"], 3);
}

TEST_F(ZipformerEngineTest, MissingModelFolderGivesModelMissingAndStartsNoProcess) {
  auto engine = makeEngine(configuration());
  // This works because the fixture leaves the folder empty; std::filesystem::remove fails on a
  // folder that has contents.
  fs::remove(modelFolder);
  try {
    engine->prepare({});
    // ADD_FAILURE does not leave the test, so the checks after the try block still run and show
    // whether a process was started.
    ADD_FAILURE() << "prepare succeeded";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::modelMissing("zipformer-bn"));
  }
  EXPECT_TRUE(fake.starts().empty());
  EXPECT_FALSE(engine->hasSidecar());
}

// The folder is checked after the decision that a load is needed and before the request is sent.
// So the unchanged context passes without the folder, while the changed one fails with the load
// count still at 1.
TEST_F(ZipformerEngineTest, ModelFolderRemovedFromALoadedEngineIsFoundOnTheNextLoad) {
  RecognitionContext context;
  auto engine = preparedEngine(context);
  fs::remove(modelFolder);
  EXPECT_NO_THROW(engine->prepare(context)) << "nothing to load: the folder is not looked at";
  context.hotwords = {"মতিঝিল"};
  try {
    engine->prepare(context);
    ADD_FAILURE() << "prepare succeeded";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::modelMissing("zipformer-bn"));
  }
  EXPECT_EQ(fake.count("load"), 1u);
}

TEST_F(ZipformerEngineTest, FailedLoadStoresNothing) {
  // A new process is dropped.
  fake.override("load", {{"error", "cannot read model.onnx"}});
  auto engine = makeEngine(configuration());
  EXPECT_EQ(failureOf([&] { engine->prepare({}); }), "cannot read model.onnx");
  EXPECT_FALSE(engine->hasSidecar());
  EXPECT_FALSE(engine->loadedHotwords().has_value());
  // This has to be an ASSERT, since the next line indexes the list.
  ASSERT_EQ(fake.starts().size(), 1u);
  const long dropped = fake.starts()[0];
  // Signal 0 delivers nothing and just asks whether the pid exists. A process that has exited but
  // was not yet waited for still counts as existing, so this passes once the engine has both ended
  // and reaped it; polling allows for the time that takes.
  EXPECT_TRUE(eventually([&] { return ::kill(dropped, 0) != 0; })) << "the process was left";

  // An existing one stays, with the hotwords it had.
  fake.clearOverride("load");
  engine->prepare({});
  RecognitionContext other;
  other.hotwords = {"মতিঝিল"};
  // An error without a text must still count as a failure; the engine then uses its own wording,
  // "sidecar error".
  fake.override("load", {{"error", nullptr}});
  EXPECT_EQ(failureOf([&] { engine->prepare(other); }), "sidecar error");
  EXPECT_TRUE(engine->hasSidecar());
  // An empty list is not the same as no value: here a process is loaded with zero hotwords, while
  // after the first failed load nothing was loaded at all.
  EXPECT_EQ(engine->loadedHotwords(), Texts{});
  fake.clearOverride("load");
  engine->prepare({});  // the old list still loaded in the running process: nothing sent
  // The three are the first failed load, the successful one and the failed reload. A fourth would
  // mean that the failed reload had replaced or cleared the stored list.
  EXPECT_EQ(fake.count("load"), 3u);
}

TEST_F(ZipformerEngineTest, OverlappingPreparesStartOneProcessAndLoadOnce) {
  auto engine = makeEngine(configuration());
  // The fake keeps the load unanswered until release is called, which holds the first prepare
  // inside the engine long enough for the second to arrive.
  fake.override("load", {{"hold", fake.holdFile("load").string()}});
  auto first = std::async(std::launch::async, [&] { engine->prepare({}); });
  ASSERT_TRUE(fake.waitForCount("load", 1));
  auto second = std::async(std::launch::async, [&] { engine->prepare({}); });
  // Without this wait the load could be released before the second thread had entered prepare, and
  // the test would pass without any overlap.
  ASSERT_TRUE(eventually([&] { return engine->waitingPrepares() == 1; }))
      << "the second prepare did not wait for the first";
  fake.release("load");
  // get rethrows what prepare threw on the other thread, so a failure there fails the test.
  first.get();
  second.get();
  EXPECT_EQ(fake.count("load"), 1u);
  EXPECT_EQ(fake.starts().size(), 1u);
}

TEST_F(ZipformerEngineTest, DefaultScriptIsTheOneNamedByTheEnvironment) {
  ScopedEnvironment script("NELVA_SIDECAR", fake.script().string());
  // The engine is built directly because makeEngine would pass the fake's own script lookup, and
  // the default search would never run.
  ZipformerEngine engine(configuration());
  engine.prepare({});
  EXPECT_EQ(fake.ops(), Texts{"load"});
}

// --- Dictation stream -----------------------------------------------------------------------

TEST_F(ZipformerEngineTest, AudioIsSentInBatchesOfAtLeastAChunkAndOnlyWhileAStreamIsOpen) {
  auto engine = preparedEngine();
  // If these 1600 samples were kept, the next 1000 would make 2600 and be sent at once, which the
  // count of 0 below rules out.
  engine->append(speech(1600));  // before start: dropped
  StreamRecorder<TranscriptEvent> recorder(engine->start());

  // The two buffers have different values so that the encoded comparison also catches samples
  // joined in the wrong order.
  const auto first = speech(1000, 0.25f);
  const auto second = speech(600, -0.5f);
  engine->append(first);
  EXPECT_EQ(fake.count("audio"), 0u) << "1000 samples were sent";
  // 1000 + 600 is exactly 1600, the default chunk, so reaching the size is enough to send. The log
  // is read without polling: the request must have gone out by the time append returns.
  engine->append(second);
  auto audio = fake.requestsOf("audio");
  ASSERT_EQ(audio.size(), 1u);
  std::vector<float> both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(audio[0].line["pcm"], SidecarProcess::encode(both));

  // A larger buffer goes whole.
  engine->append(speech(4000, 0.75f));
  audio = fake.requestsOf("audio");
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio[1].line["pcm"], SidecarProcess::encode(speech(4000, 0.75f)));

  engine->finish();
  engine->append(speech(1600));  // after finish: dropped
  EXPECT_EQ(fake.ops(), (Texts{"load", "start", "audio", "audio", "finish"}));
  ASSERT_TRUE(recorder.waitUntilEnded());
}

// The engine remembers the last reading of the sentence and yields an event when a reply differs
// from it. A reply without a text is not taken as an empty reading, so it neither yields an event
// nor clears what was heard.
TEST_F(ZipformerEngineTest, OnlyANewReadingMakesAVolatileEvent) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(speech(1600));   // "কথা1"
  engine->append(silence(1600));  // "কথা1" again: no event
  fake.override("audio", {{"reply", Json::object()}});
  engine->append(speech(1600));  // heard, but the reply has no text: no event
  fake.clearOverride("audio");
  // The word comes from the batch before, which the fake counted although its reply was replaced.
  // Silence adds nothing itself but brings the reading that was missed.
  engine->append(silence(1600));  // "কথা1 কথা2"
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());

  const auto events = recorder.elements();
  EXPECT_EQ(textsOf(events), (Texts{"volatile কথা1", "volatile কথা1 কথা2", "final কথা1 কথা2"}));
  ASSERT_EQ(events.size(), 3u);
  for (const auto& event : events) {
    // One id runs through the volatile events and the final one, so a consumer can replace the
    // earlier reading of a sentence by the later one.
    EXPECT_EQ(event.segment.id, events[0].segment.id);
    EXPECT_EQ(event.segment.language, SpokenLanguage::bangla);
    for (const Word& word : event.segment.words) {
      EXPECT_EQ(word.start, 0);
      EXPECT_EQ(word.end, 0);
      EXPECT_FALSE(word.confidence.has_value());
    }
  }
  // Four batches went out for two volatile events, so the missing events were held back because of
  // the replies and not because audio was not sent.
  EXPECT_EQ(fake.count("audio"), 4u);
}

// The buffer is emptied even when its request fails. Had the 1600 samples been put back, the 1000
// that follow would have made 2600 and caused a second request.
TEST_F(ZipformerEngineTest, FailedAudioRequestLosesThatAudioWithoutAnEvent) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  fake.override("audio", {{"error", "decoder busy"}});
  EXPECT_NO_THROW(engine->append(speech(1600)));
  fake.clearOverride("audio");
  engine->append(speech(1000));
  EXPECT_EQ(fake.count("audio"), 1u) << "the lost batch came back into the buffer";
  engine->cancel();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_TRUE(recorder.elements().empty());
}

// A cut flushes the buffer, asks for the settled text, yields it as a final event and returns the
// same segment to the caller. The stream stays open, and the next reading begins a new sentence
// without the old words.
TEST_F(ZipformerEngineTest, SentenceCutSettlesTheSentenceAndTheNextGetsANewId) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(speech(1600));
  engine->append(speech(800));  // buffered; the cut sends it first
  const auto cut = engine->endSentence();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->text(), "কথা1 কথা2");
  EXPECT_TRUE(cut->isFinal);
  engine->append(speech(1600));
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());

  const auto events = recorder.elements();
  EXPECT_EQ(textsOf(events), (Texts{"volatile কথা1", "volatile কথা1 কথা2", "final কথা1 কথা2",
                                    "volatile কথা3", "final কথা3"}));
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[2].segment, *cut);
  EXPECT_EQ(events[0].segment.id, cut->id);
  EXPECT_NE(events[3].segment.id, cut->id);
  EXPECT_EQ(events[3].segment.id, events[4].segment.id);
  // The second audio request is the flush of 800 samples, below the chunk size; it has to come
  // before the cut, or its word would land in the next sentence.
  EXPECT_EQ(fake.ops(), (Texts{"load", "start", "audio", "audio", "cut", "audio", "finish"}));
}

// A failed cut must not lose what the user has already seen. An error and a reply without a text
// are treated alike: the last volatile reading becomes final under its own id, and the sentence
// still ends.
TEST_F(ZipformerEngineTest, FailedCutFallsBackToTheLastVolatileReading) {
  struct Case {
    const char* name;
    Json cutOverride;
  };
  const Case cases[] = {
      {"cut fails", {{"error", "stream lost"}}},
      {"cut answers without a text", {{"reply", Json::object()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = preparedEngine();
    StreamRecorder<TranscriptEvent> recorder(engine->start());
    engine->append(speech(1600));
    fake.override("cut", c.cutOverride);
    const auto cut = engine->endSentence();
    fake.clearOverride("cut");
    ASSERT_TRUE(cut.has_value());
    engine->append(speech(1600));
    engine->finish();
    ASSERT_TRUE(recorder.waitUntilEnded());

    const auto events = recorder.elements();
    // The four are the first reading, the final event made from it, the reading of the next
    // sentence and the final event of finish. The ASSERT guards the indexing below.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].segment.text(), cut->text()) << "the cut is the last volatile reading";
    EXPECT_EQ(events[0].segment.id, cut->id);
    EXPECT_EQ(events[1].segment, *cut);
    EXPECT_TRUE(events[1].isFinal());
    EXPECT_FALSE(events[2].isFinal());
    EXPECT_NE(events[2].segment.id, cut->id) << "the next sentence kept the old id";
    engine->shutdown();
  }
}

TEST_F(ZipformerEngineTest, EndSentenceWithoutAnOpenStreamSendsNothing) {
  auto engine = preparedEngine();
  EXPECT_FALSE(engine->endSentence().has_value());
  EXPECT_EQ(fake.ops(), Texts{"load"});
}

// Silence reads as empty text, which equals the state of a fresh sentence, so no volatile event
// comes. finish still yields its final event, and consumers have to accept a segment with no
// words.
TEST_F(ZipformerEngineTest, FinishWithAnEmptyFinalReadingYieldsASegmentWithoutWords) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(silence(1600));
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_FALSE(recorder.endError());
  const auto events = recorder.elements();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].isFinal());
  EXPECT_TRUE(events[0].segment.words.empty());
}

// The same failure is reported twice: thrown to the caller of finish, and as the end of the stream
// for whoever reads the events. The volatile reading is not turned into a final one, unlike after
// a failed cut.
TEST_F(ZipformerEngineTest, FailedFinishEndsTheStreamWithItsErrorAndThrowsIt) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(speech(1600));
  fake.override("finish", {{"error", "decoder crashed"}});
  EXPECT_EQ(failureOf([&] { engine->finish(); }), "decoder crashed");
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_EQ(errorText(recorder.endError()), "decoder crashed");
  EXPECT_EQ(textsOf(recorder.elements()), Texts{"volatile কথা1"}) << "a final event came";
  // The stream is closed: audio is dropped and another finish sends nothing.
  engine->append(speech(1600));
  engine->finish();
  EXPECT_EQ(fake.ops(), (Texts{"load", "start", "audio", "finish"}));
}

TEST_F(ZipformerEngineTest, FinishAndCancelWithoutAnOpenStreamSendNothing) {
  auto engine = preparedEngine();
  engine->finish();
  engine->cancel();
  EXPECT_EQ(fake.ops(), Texts{"load"});
}

TEST_F(ZipformerEngineTest, CancelDropsBufferedAudioAndEndsTheStreamWithCancellation) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(speech(1000));
  // The fake answers the cancel with an error, and the stream must still end as cancelled, not
  // with that error.
  fake.override("cancel", {{"error", "no stream"}});  // its outcome does not matter
  EXPECT_NO_THROW(engine->cancel());
  fake.clearOverride("cancel");
  ASSERT_TRUE(recorder.waitUntilEnded());
  EXPECT_TRUE(recorder.endedByCancellation());
  // Cancel neither flushes the 1000 buffered samples nor settles the sentence.
  EXPECT_TRUE(recorder.elements().empty());

  StreamRecorder<TranscriptEvent> next(engine->start());
  engine->append(speech(600));  // with the dropped 1000 this would make a batch
  // This is checked before finish, while the 600 samples should still be waiting in the buffer.
  EXPECT_EQ(fake.ops(), (Texts{"load", "start", "cancel", "start"}));
  engine->finish();
  ASSERT_TRUE(next.waitUntilEnded());
}

// A new start replaces the open stream instead of failing. The old one ends without an error and
// also without a final event, so its last volatile reading stays unsettled.
TEST_F(ZipformerEngineTest, SecondStartEndsTheFirstStreamNormally) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> first(engine->start());
  engine->append(speech(1600));
  StreamRecorder<TranscriptEvent> second(engine->start());
  ASSERT_TRUE(first.waitUntilEnded());
  EXPECT_FALSE(first.endError());
  EXPECT_EQ(textsOf(first.elements()), Texts{"volatile কথা1"});
  EXPECT_FALSE(second.ended());
  engine->finish();
  ASSERT_TRUE(second.waitUntilEnded());
  EXPECT_EQ(textsOf(second.elements()), Texts{"final "}) << "the new sentence starts empty";
}

// The full 1600 samples matter: on an open stream they would be sent at once, so their absence
// from the log shows that the failed start left nothing open.
TEST_F(ZipformerEngineTest, FailedStartHandsOutNoStreamAndKeepsTheStreamClosed) {
  auto engine = preparedEngine();
  fake.override("start", {{"error", "model not loaded"}});
  EXPECT_EQ(failureOf([&] { engine->start(); }), "model not loaded");
  engine->append(speech(1600));
  EXPECT_FALSE(engine->endSentence().has_value());
  EXPECT_EQ(fake.ops(), (Texts{"load", "start"}));
}

// --- Long pass ------------------------------------------------------------------------------

TEST_F(ZipformerEngineTest, LongPassSendsARawSampleFileAndRemovesIt) {
  auto engine = preparedEngine();
  // The fake answers with one token per sample it reads from the file and its position divided by
  // 16000 as the time. So the tokens prove the order and format of the samples; the values are
  // exact in binary and print without rounding.
  const auto tokens = engine->longPass(std::vector<float>{0.5f, -0.25f, 1.0f});
  EXPECT_EQ(tokens,
            (std::vector<PassToken>{{"0.5", 0.0}, {"-0.25", 1.0 / 16000}, {"1", 2.0 / 16000}}));

  const auto requests = fake.requestsOf("longpass");
  ASSERT_EQ(requests.size(), 1u);
  const fs::path file = requests[0].line["f32"].get<std::string>();
  EXPECT_FALSE(fs::exists(file)) << "the sample file was left behind";
  const std::string name = file.filename().string();
  // The prefix has 10 characters and the suffix 4, so a longer name is needed for the cuts below
  // to leave a middle part.
  ASSERT_GT(name.size(), std::string("nelva-spk-.f32").size());
  EXPECT_EQ(name.substr(0, 10), "nelva-spk-");
  EXPECT_EQ(name.substr(name.size() - 4), ".f32");
  // The 14 characters taken off are prefix and suffix together: a name of 50 leaves the 36 of a
  // UUID. Being equal to its canonical form shows it is valid and already written that way.
  const std::string uuid = name.substr(10, name.size() - 14);
  EXPECT_EQ(canonicalUUID(uuid), uuid);
}

// Tokens and times are checked differently. A time that is not a number is skipped before pairing,
// so ["soon", 0.5, null, 2] becomes [0.5, 2.0] and the second token gets 2.0; one bad token
// empties the whole result. Pairing stops at the shorter list.
TEST_F(ZipformerEngineTest, LongPassPairsTokensAndTimesByPosition) {
  struct Case {
    const char* name;
    Json reply;
    std::vector<PassToken> tokens;
  };
  const Case cases[] = {
      {"three tokens, two times",
       {{"tokens", Json::array({"আমি", "ভাত", "খাই"})}, {"times", Json::array({0.5, 1.25})}},
       {{"আমি", 0.5}, {"ভাত", 1.25}}},
      {"times that are not numbers are skipped",
       {{"tokens", Json::array({"আমি", "ভাত"})}, {"times", Json::array({"soon", 0.5, nullptr, 2})}},
       {{"আমি", 0.5}, {"ভাত", 2.0}}},
      {"a token that is not a text drops them all",
       {{"tokens", Json::array({"আমি", 3})}, {"times", Json::array({0.5, 1.0})}},
       {}},
      {"no times", {{"tokens", Json::array({"আমি"})}}, {}},
      {"times not a list", {{"tokens", Json::array({"আমি"})}, {"times", 0.5}}, {}},
      {"nothing", Json::object(), {}},
  };
  auto engine = preparedEngine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.override("longpass", {{"reply", c.reply}});
    EXPECT_EQ(engine->longPass(speech(32)), c.tokens);
  }
}

// The file must go on the error path as well. Its name is known from the logged request, since the
// call returns nothing here.
TEST_F(ZipformerEngineTest, FailedLongPassThrowsItsErrorAfterRemovingTheFile) {
  auto engine = preparedEngine();
  fake.override("longpass", {{"error", "out of memory"}});
  EXPECT_EQ(failureOf([&] { engine->longPass(speech(64)); }), "out of memory");
  const auto requests = fake.requestsOf("longpass");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(fs::exists(requests[0].line["f32"].get<std::string>()));
}

// --- Live captions --------------------------------------------------------------------------

TEST_F(ZipformerEngineTest, LiveCaptionsWithoutAPrepareStartNothing) {
  auto engine = makeEngine(configuration());
  // Live calls give no value before a prepare; they do not start a process on demand.
  EXPECT_FALSE(engine->liveAudio(speech(1600), "me").has_value());
  EXPECT_FALSE(engine->liveCut("me").has_value());
  engine->liveEnd();
  EXPECT_TRUE(fake.starts().empty());
}

// The fake numbers its words across keys, which makes mixing visible: "me" hears words 1 and 3,
// "them" word 2. A cut returns the text of its key and clears it, so the next reading for "me" is
// word 4 alone.
TEST_F(ZipformerEngineTest, EachKeyHasItsOwnLiveText) {
  auto engine = preparedEngine();
  EXPECT_EQ(engine->liveAudio(speech(3200), "me"), "কথা1");
  // 800 samples are half a dictation chunk and still get an answer: live audio is sent as it
  // comes, without the buffer.
  EXPECT_EQ(engine->liveAudio(speech(800), "them"), "কথা2");
  EXPECT_EQ(engine->liveAudio(speech(800), "me"), "কথা1 কথা3");
  EXPECT_EQ(engine->liveCut("me"), "কথা1 কথা3");
  EXPECT_EQ(engine->liveAudio(speech(800), "me"), "কথা4");
  engine->liveEnd();
  // The value is present but empty: the request succeeded and the key had no text left.
  EXPECT_EQ(engine->liveCut("them"), "") << "liveEnd did not end the other key";

  const auto first = fake.requestsOf("laudio").at(0).line;
  EXPECT_EQ(first["key"], "me");
  EXPECT_EQ(first["pcm"], SidecarProcess::encode(speech(3200))) << "all samples in one request";
  // Id 5 follows from the load and three live audio requests before it; another audio request
  // takes 6, so the end is 7. The end carries no key because it applies to all of them.
  EXPECT_EQ(fake.requestsOf("lcut").at(0).line, Json::parse(R"({"id":5,"op":"lcut","key":"me"})"));
  EXPECT_EQ(fake.requestsOf("lend").at(0).line, Json::parse(R"({"id":7,"op":"lend"})"));
}

// Live captions report no error to the caller. A failed request and a reply without a text both
// become an absent value, which stays distinct from the empty text of a key that heard nothing.
TEST_F(ZipformerEngineTest, FailedOrTextlessLiveRepliesGiveNothing) {
  auto engine = preparedEngine();
  fake.override("laudio", {{"error", "no live model"}});
  EXPECT_FALSE(engine->liveAudio(speech(1600), "me").has_value());
  fake.override("laudio", {{"reply", Json::object()}});
  EXPECT_FALSE(engine->liveAudio(speech(1600), "me").has_value());
  fake.override("lcut", {{"error", "no live model"}});
  EXPECT_FALSE(engine->liveCut("me").has_value());
  fake.override("lend", {{"error", "no live model"}});
  EXPECT_NO_THROW(engine->liveEnd());
}

// Live audio sent between two appends must touch neither the buffer nor the sentence. The live
// request takes word 1, so the dictation batch of 1000 + 600 samples reads as word 2 alone.
TEST_F(ZipformerEngineTest, LiveCaptionsLeaveTheDictationStreamAlone) {
  auto engine = preparedEngine();
  StreamRecorder<TranscriptEvent> recorder(engine->start());
  engine->append(speech(1000));  // buffered
  EXPECT_EQ(engine->liveAudio(speech(1600), "them"), "কথা1");
  EXPECT_EQ(engine->liveCut("them"), "কথা1");
  engine->liveEnd();
  engine->append(speech(600));  // the buffer was kept: one batch of 1600
  const auto cut = engine->endSentence();
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->text(), "কথা2");
  engine->finish();
  ASSERT_TRUE(recorder.waitUntilEnded());
  // The cut already settled word 2, so finish closes a new sentence that has no words.
  EXPECT_EQ(textsOf(recorder.elements()), (Texts{"volatile কথা2", "final কথা2", "final "}));
}

}  // namespace
}  // namespace nelva
