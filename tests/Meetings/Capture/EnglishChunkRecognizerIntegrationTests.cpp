// The English chunk recogniser on the machine's real speech analysis (pocketsphinx with Debian's
// US English model), on a short meeting chunk spoken by espeak-ng and brought to 16 kHz by the
// import's own decoder; and the chunk transcriber reading the same chunk through it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Engines/AppleSpeechEngine.hpp"
#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "NelvaCore/Meetings/Capture/MeetingImport.hpp"
#include "NelvaCore/Platform/ChildProcess.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"
#include "tests/Support/EnglishMeetingTranscriber.hpp"
#include "tests/Support/RawPocketsphinx.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
const fs::path espeak = "/usr/bin/espeak-ng";

// espeak-ng's US English voice with its Klatt variant (the formant voice the model hears best) at
// 150 words a minute, decoded to 16 kHz mono.
std::vector<float> spoken(const std::string& text) {
  testing::TemporaryFolder folder;
  const fs::path wave = folder.path() / "speech.wav";
  ChildProcess child({.executable = espeak,
                      .arguments = {"-v", "en-us+klatt2", "-s", "150", "-w", wave.string(), text}});
  child.closeInput();
  const auto exit = child.waitForExit(std::chrono::seconds(60));
  if (!exit || !exit->clean()) throw std::runtime_error("espeak-ng failed on: " + text);
  auto tracks = MeetingImport::decodeNative(wave, MeetingImport::Channels::mixed);
  return std::move(tracks.at(MeetingTrack::them));
}

void silence(std::vector<float>& samples, double seconds) {
  samples.insert(samples.end(), static_cast<std::size_t>(seconds * 16000), 0.0f);
}

struct Chunk {
  std::vector<float> samples;
  double firstEnd = 0;     // seconds: where the first sentence's audio ends
  double secondStart = 0;  // and the second one's begins
};

const std::string first = "Please send me the report tomorrow morning.";
const std::string second = "We need more time to finish the project.";

// Half a second of quiet, the first sentence, a second and a half of quiet, the second sentence,
// half a second of quiet.
const Chunk& meetingChunk() {
  static const Chunk chunk = [] {
    Chunk made;
    silence(made.samples, 0.5);
    const auto one = spoken(first);
    made.samples.insert(made.samples.end(), one.begin(), one.end());
    made.firstEnd = static_cast<double>(made.samples.size()) / 16000;
    silence(made.samples, 1.5);
    made.secondStart = static_cast<double>(made.samples.size()) / 16000;
    const auto two = spoken(second);
    made.samples.insert(made.samples.end(), two.begin(), two.end());
    silence(made.samples, 0.5);
    return made;
  }();
  return chunk;
}

std::string joined(const std::vector<TimedWord>& words) {
  std::string text;
  for (const TimedWord& word : words) text += (text.empty() ? "" : " ") + word.text;
  return text;
}

class EnglishChunkRecognition : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(espeak)) GTEST_SKIP() << "espeak-ng is not installed";
    if (!AppleSpeechEngine::assetsInstalled("en-US")) {
      GTEST_SKIP() << "the pocketsphinx English model is not installed";
    }
  }
};

TEST_F(EnglishChunkRecognition, ReadsTheWordsOfBothSentencesWithTheirTimes) {
  const Chunk& chunk = meetingChunk();
  EnglishChunkRecognizer recognizer("en-US");
  const std::vector<TimedWord> words = recognizer.recognize(chunk.samples);
  const std::string text = joined(words);
  SCOPED_TRACE(text);

  // As well as the decoder alone given the buffer whole, the best it reads finished audio.
  testing::RawPocketsphinx raw({.wholeUtterance = true});
  const std::string said = first + " " + second;
  EXPECT_LE(testing::wordErrorRate(said, text),
            testing::wordErrorRate(said, raw.decode(chunk.samples)) + 0.05);
  EXPECT_LE(testing::wordErrorRate(said, text), 0.2);
  const double length = static_cast<double>(chunk.samples.size()) / 16000;
  for (std::size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(words[i].text);
    EXPECT_GE(words[i].start, 0.3);
    EXPECT_LE(words[i].end, length);
    EXPECT_LE(words[i].start, words[i].end);
    EXPECT_GE(words[i].confidence, 0.0);
    EXPECT_LE(words[i].confidence, 1.0);
    if (i > 0) {
      EXPECT_GE(words[i].start, words[i - 1].start) << "in spoken order";
    }
  }
  // The words that must come out, each in its own sentence's stretch.
  struct Expected {
    const char* word;
    bool inFirst;
  };
  for (const Expected& e :
       {Expected{"send", true}, Expected{"tomorrow", true}, Expected{"morning", true},
        Expected{"need", false}, Expected{"time", false}, Expected{"finish", false}}) {
    SCOPED_TRACE(e.word);
    const auto found = std::find_if(words.begin(), words.end(), [&](const TimedWord& word) {
      return testing::normalizedWords(word.text) == std::vector<std::string>{e.word};
    });
    ASSERT_NE(found, words.end());
    if (e.inFirst) {
      EXPECT_LE(found->end, chunk.firstEnd + 0.1);
    } else {
      EXPECT_GE(found->start, chunk.secondStart - 0.1);
    }
    EXPECT_GT(found->confidence, 0.0);
  }
}

TEST_F(EnglishChunkRecognition, TheChunkTranscriberReadsEachSentenceAsAnEnglishLine) {
  const Chunk& chunk = meetingChunk();
  const auto transcriber =
      testing::englishMeetingTranscriber(std::make_shared<EnglishChunkRecognizer>("en-US"));
  const auto lines = transcriber->transcribe(chunk.samples, MeetingTrack::them);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].language, SpokenLanguage::english);
  EXPECT_EQ(lines[1].language, SpokenLanguage::english);
  EXPECT_LE(lines[0].end, chunk.firstEnd + 0.3);
  EXPECT_GE(lines[1].start, chunk.secondStart - 0.3);
  // At most two words of each sentence misheard.
  EXPECT_LE(testing::wordErrorRate(first, lines[0].text), 0.3) << lines[0].text;
  EXPECT_LE(testing::wordErrorRate(second, lines[1].text), 0.3) << lines[1].text;
  EXPECT_GT(lines[0].englishConfidence, 0.0);
}

TEST_F(EnglishChunkRecognition, AModelLentAgainReadsABufferAsAFreshlyLoadedOneDoes) {
  const Chunk& chunk = meetingChunk();
  auto pooled = std::make_shared<PocketsphinxSpeechBackend>(
      PocketsphinxSpeechBackend::Configuration{.carryCepstralMean = false, .reuseDecoders = true});
  EnglishChunkRecognizer recognizer("en-US", pooled);
  const std::vector<TimedWord> first = recognizer.recognize(chunk.samples);
  ASSERT_FALSE(first.empty());
  // Another buffer in between leaves its own cepstral mean in the decoder.
  const std::vector<float> other(chunk.samples.begin() + chunk.samples.size() / 2,
                                 chunk.samples.end());
  recognizer.recognize(other);
  EXPECT_EQ(recognizer.recognize(chunk.samples), first);
  EXPECT_EQ(pooled->decoderPool()->loads(), 1u);

  // A backend that loads a decoder for every analyser reads it the same.
  auto loading = std::make_shared<PocketsphinxSpeechBackend>(
      PocketsphinxSpeechBackend::Configuration{.carryCepstralMean = false});
  EXPECT_EQ(EnglishChunkRecognizer("en-US", loading).recognize(chunk.samples), first);
}

TEST_F(EnglishChunkRecognition, RecognitionsAtOnceLoadTheirModelsSideBySideAndReadTheSame) {
  const Chunk& chunk = meetingChunk();
  auto pooled = std::make_shared<PocketsphinxSpeechBackend>(
      PocketsphinxSpeechBackend::Configuration{.carryCepstralMean = false, .reuseDecoders = true});
  auto recognizer = std::make_shared<EnglishChunkRecognizer>("en-US", pooled);
  constexpr int count = 3;
  std::vector<std::vector<TimedWord>> heard(count);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] { heard[i] = recognizer->recognize(chunk.samples); });
    }
  }
  EXPECT_FALSE(heard[0].empty());
  for (int i = 1; i < count; ++i) EXPECT_EQ(heard[i], heard[0]);
  // As many models as recognitions ran at once, at most; all of them free again.
  EXPECT_LE(pooled->decoderPool()->loads(), static_cast<std::size_t>(count));
  EXPECT_EQ(pooled->decoderPool()->free(), pooled->decoderPool()->loads());
  EXPECT_EQ(recognizer->recognize(chunk.samples), heard[0]);
  EXPECT_EQ(pooled->decoderPool()->loads(), pooled->decoderPool()->free());
}

// Degraded forms of the chunk: white noise about 15 dB below the speech, and the whole chunk at
// a twentieth of its level.
struct Degradation {
  const char* name;
  std::vector<float> (*make)(const std::vector<float>&);
};
const Degradation degradations[] = {
    {"noise",
     [](const std::vector<float>& clean) {
       std::vector<float> noisy = clean;
       std::uint32_t state = 12345;
       for (float& sample : noisy) {
         state = state * 1664525u + 1013904223u;
         sample += (static_cast<float>(state >> 8) / 16777216.0f - 0.5f) * 0.03f;
       }
       return noisy;
     }},
    {"quiet",
     [](const std::vector<float>& clean) {
       std::vector<float> quiet = clean;
       for (float& sample : quiet) sample *= 0.05f;
       return quiet;
     }},
};

TEST_F(EnglishChunkRecognition, DegradedSpeechReadsTheSameEveryTimeAndAsWellAsTheDecoderAlone) {
  const std::string said = first + " " + second;
  for (const Degradation& degradation : degradations) {
    SCOPED_TRACE(degradation.name);
    const std::vector<float> samples = degradation.make(meetingChunk().samples);
    // The machine's recogniser for finished audio reads every buffer by itself: its first
    // reading is already the one it gives every time, whatever it read in between.
    EnglishChunkRecognizer pooled("en-US");
    const std::vector<TimedWord> read = pooled.recognize(samples);
    EXPECT_TRUE(pooled.readsIndependently());
    pooled.recognize(std::vector<float>(samples.begin(), samples.begin() + samples.size() / 2));
    EXPECT_EQ(pooled.recognize(samples), read);
    // Beside it, the decoder alone, given the buffer as it comes and given it whole.
    const double pooledErrors = testing::wordErrorRate(said, joined(read));
    for (const bool whole : {false, true}) {
      testing::RawPocketsphinx raw({.wholeUtterance = whole});
      const std::string heard = raw.decode(samples);
      EXPECT_LE(pooledErrors, testing::wordErrorRate(said, heard) + 0.05)
          << joined(read) << " against " << heard;
    }
  }
}

}  // namespace
}  // namespace nelva
