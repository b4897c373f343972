// The meeting processor's readers on the machine's real English recogniser (pocketsphinx): a
// short two-voice meeting, spoken by flite, reads the same line for line with one reader and with
// eight, the readers' decoders sharing the language model's tables.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "NelvaCore/Engines/AppleSpeechEngine.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "NelvaCore/Platform/Speech/LanguageModelLexicon.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"
#include "NelvaCore/Platform/Speech/SharedDictionary.hpp"
#include "NelvaCore/Platform/Speech/SharedLanguageModel.hpp"
#include "tests/Meetings/Processing/ProcessorFakes.hpp"
#include "tests/Support/EnglishMeetingTranscriber.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"

namespace nelva::testing {
namespace {

using Line = std::tuple<std::int64_t, MeetingTrack, double, double, std::string>;

// Four chunks of about ten seconds; in each, one side speaks while the other is silent.
std::vector<MeetingChunk> meeting() {
  const std::vector<std::string> said = {"Let us go through the release plan for Friday.",
                                         "The test report is ready and the team agrees.",
                                         "Please send the budget to finance by Thursday.",
                                         "I will book the room for the review next week."};
  std::vector<MeetingChunk> chunks;
  double start = 0;
  for (std::size_t i = 0; i < said.size(); ++i) {
    std::vector<float> speech = sentencesWithPauses({said[i], said[(i + 1) % said.size()]}, 0.6);
    speech.resize(std::max<std::size_t>(speech.size(), 10 * 16000), 0.0f);
    const std::vector<float> quiet(speech.size(), 0.0f);
    MeetingChunk chunk{.index = static_cast<std::int64_t>(i), .start = start};
    chunk.tracks[MeetingTrack::me] = i % 2 == 0 ? speech : quiet;
    chunk.tracks[MeetingTrack::them] = i % 2 == 0 ? quiet : speech;
    start = chunk.end();
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

std::vector<Line> transcribed(std::size_t readers, const std::vector<MeetingChunk>& chunks) {
  ProcessorRig rig;
  rig.readers = readers;
  rig.start.source = MeetingSource::imported;
  rig.transcribing = englishMeetingTranscriber(std::make_shared<EnglishChunkRecognizer>("en-US"));
  auto processor = rig.make();
  auto store = rig.library->store(rig.start.id);
  for (const MeetingChunk& chunk : chunks) {
    store->write(chunk);
    processor->submit(chunk, true);
  }
  std::vector<Line> lines;
  for (const TranscriptLine& line : processor->close().lines) {
    lines.emplace_back(line.chunk, line.track, line.start, line.end, line.text);
  }
  return lines;
}

TEST(MeetingProcessorRecognizer, OneReaderAndEightReadTheSameMeeting) {
  if (!AppleSpeechEngine::assetsInstalled("en-US")) {
    GTEST_SKIP() << "the pocketsphinx English model is not installed";
  }
  const std::uint64_t notSharedBefore = Diagnostics::count(
      "SharedLanguageModel", "language model not shared; each decoder reads its own");
  const std::uint64_t dictionaryNotSharedBefore =
      Diagnostics::count("SharedDictionary", "dictionary not shared; decoders read their own");
  const std::vector<MeetingChunk> chunks = meeting();
  const std::vector<Line> one = transcribed(1, chunks);
  const std::vector<Line> eight = transcribed(8, chunks);
  ASSERT_GE(one.size(), chunks.size());
  EXPECT_EQ(eight, one);
  // The readers' decoders scored the process's one copy of the language model's n-gram tables
  // and looked words up in its one copy of the dictionary's entries: both are there, and no
  // decoder fell back to reading a file itself.
  const PocketsphinxModelFiles files =
      PocketsphinxSpeechBackend().modelFiles(PocketsphinxSpeechBackend::english());
  EXPECT_NE(SharedLanguageModel::of(files.languageModel, 1.0001f), nullptr);
  EXPECT_EQ(Diagnostics::count("SharedLanguageModel",
                               "language model not shared; each decoder reads its own"),
            notSharedBefore);
  const LanguageModelLexicon& lexicon = LanguageModelLexicon::of(files);
  EXPECT_NE(SharedDictionary::of(lexicon.path(), files.acousticModel.string()), nullptr);
  EXPECT_EQ(
      Diagnostics::count("SharedDictionary", "dictionary not shared; decoders read their own"),
      dictionaryNotSharedBefore);
  // Every chunk was heard on the side that spoke.
  std::string heard;
  for (const Line& line : one) {
    heard += std::to_string(std::get<0>(line)) + " " + std::string(toString(std::get<1>(line))) +
             ": " + std::get<4>(line) + "\n";
  }
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    const MeetingTrack speaking = i % 2 == 0 ? MeetingTrack::me : MeetingTrack::them;
    EXPECT_TRUE(std::ranges::any_of(one,
                                    [&](const Line& line) {
                                      return std::get<0>(line) == static_cast<std::int64_t>(i) &&
                                             std::get<1>(line) == speaking;
                                    }))
        << "chunk " << i << " not heard; the lines:\n"
        << heard;
  }
}

}  // namespace
}  // namespace nelva::testing
