// The real sidecar script with Debian's synthesisers standing in for the voice models (whose
// Python packages cannot be installed here): the pieces that come back are real speech.

#include <gtest/gtest.h>

#include <memory>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/ReadAloud/ChatterboxEngine.hpp"
#include "NelvaCore/ReadAloud/IndicSpeakEngine.hpp"
#include "tests/ReadAloud/VoiceEngineTesting.hpp"

namespace nelva {
namespace {

// Runs the engines with real synthesisers on empty model files, and skips each test where either
// program is not on the path.
class StandInVoices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::findOnPath("flite") || !testing::findOnPath("espeak-ng")) {
      GTEST_SKIP() << "flite and espeak-ng are installed by scripts/install-deps";
    }
  }
  // Every piece of a job, polled until nothing is left.
  static std::vector<VoicePiece> allPieces(PieceVoice& voice) {
    std::vector<VoicePiece> pieces;
    // The limit keeps a stuck job from hanging the test: the pieces so far are returned, in order
    // of arrival, and the caller's size check fails.
    for (int polls = 0; polls < 600; ++polls) {
      PiecePoll polled = voice.poll();
      for (VoicePiece& piece : polled.done) pieces.push_back(std::move(piece));
      if (polled.left == 0) break;
    }
    return pieces;
  }
  static void expectSpeech(const std::vector<float>& samples, double sampleRate) {
    // 24000 samples at 24 kHz are one second. The two bounds catch both cut-off and runaway audio.
    const double seconds = static_cast<double>(samples.size()) / sampleRate;
    EXPECT_GT(seconds, 0.8);  // a short sentence, at 24 kHz
    EXPECT_LT(seconds, 8.0);
    // Silence of the right length would pass the checks above, so the loudness is checked too.
    EXPECT_GT(testing::rootMeanSquare(samples), 0.01);
  }

  testing::VoiceModels models;
  testing::ScopedEnvironment quiet{"NELVA_SIDECAR_LOG", std::nullopt};
  // Shared with the engine, so a test can see whether a job has released it.
  std::shared_ptr<LargeModelGate> gate = std::make_shared<LargeModelGate>();
};

TEST_F(StandInVoices, EnglishPiecesAreSpokenByFlite) {
  ChatterboxEngine engine(ChatterboxEngine::Configuration{
      .modelDirectory = models.path() / "chatterbox-turbo", .python = testing::testPython()});
  engine.begin({"Good morning, everyone.", "The meeting starts at ten o'clock today."},
               EnglishVoice::maya);
  const std::vector<VoicePiece> pieces = allPieces(engine);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].index, 0);
  EXPECT_EQ(pieces[1].index, 1);
  for (const VoicePiece& piece : pieces) expectSpeech(piece.samples, ChatterboxEngine::sampleRate);
  // The longer sentence needs more samples, which shows that each piece was made from its own
  // text.
  EXPECT_LT(pieces[0].samples.size(), pieces[1].samples.size());
  // Once the pieces have been collected, none of their files may stay in the scratch folder.
  EXPECT_TRUE(std::filesystem::is_empty(*engine.scratch()));
  engine.shutdown();
}

TEST_F(StandInVoices, BanglaIsSpokenByEspeakInBothWays) {
  IndicSpeakEngine engine(IndicSpeakEngine::Configuration{
      .models = models.path(), .python = testing::testPython(), .gate = gate});
  expectSpeech(engine.speak("আমি কাল অফিসে যাব।", ReadAloudVoice::rani),
               IndicSpeakEngine::sampleRate);
  EXPECT_EQ(engine.backend(), "espeak-ng");
  // The second way goes through begin and poll on the same engine, and the mac voice must still
  // yield speech.
  engine.begin({"আজকের সভা শেষ হয়েছে।"}, ReadAloudVoice::mac);
  const std::vector<VoicePiece> pieces = allPieces(engine);
  ASSERT_EQ(pieces.size(), 1u);
  expectSpeech(pieces[0].samples, IndicSpeakEngine::sampleRate);
  // Asked before shutdown, so it is the end of the job that freed the gate.
  EXPECT_TRUE(gate->acquire("next", false, [] {}));  // the finished job left the gate free
  engine.shutdown();
}

}  // namespace
}  // namespace nelva
