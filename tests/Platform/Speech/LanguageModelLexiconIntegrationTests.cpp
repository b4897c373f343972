// The lexicon that pocketsphinx decoders load instead of the model's whole dictionary (Debian's
// en-us model): it keeps exactly the entries of the words the language model knows, and a decoder
// loaded with it reads flite's speech, clean and noisy, word for word as one loaded with the whole
// dictionary, with the same frames and posteriors.

#include <gtest/gtest.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "NelvaCore/Platform/Speech/LanguageModelLexicon.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"
#include "NelvaCore/Platform/Speech/SpeechAudio.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"

namespace nelva {
namespace {

PocketsphinxModelFiles englishFiles() {
  return PocketsphinxSpeechBackend().modelFiles(PocketsphinxSpeechBackend::english());
}

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST(LanguageModelLexicon, KeepsTheEntriesOfTheLanguageModelsWords) {
  const PocketsphinxModelFiles files = englishFiles();
  if (!files.present()) GTEST_SKIP() << "the pocketsphinx English model is not installed";
  // A decoder's load switches the library's log off first, as in the product.
  const PocketsphinxDecoder decoder(files);
  const LanguageModelLexicon& lexicon = LanguageModelLexicon::of(files);
  EXPECT_EQ(&LanguageModelLexicon::of(files), &lexicon) << "made once for the model";

  const std::vector<std::string> whole = linesOf(files.dictionary.string());
  const std::vector<std::string> kept = linesOf(lexicon.path());
  EXPECT_EQ(kept.size(), lexicon.keptEntries());
  EXPECT_EQ(kept.size() + lexicon.leftOutEntries(), whole.size());
  EXPECT_GT(lexicon.leftOutEntries(), 0u);
  // The kept entries are the dictionary's own lines, in its order.
  std::size_t matched = 0;
  for (const std::string& line : whole) {
    if (matched < kept.size() && line == kept[matched]) ++matched;
  }
  EXPECT_EQ(matched, kept.size());

  struct Case {
    const char* line;  // an entry of the model's dictionary
    bool kept;
  };
  const Case cases[] = {
      {"hello HH AH L OW", true},
      {"hello(2) HH EH L OW", true},  // an alternative pronunciation goes with its word
      {"budget B AH JH IH T", true},
      {"aaberg AA B ER G", false},  // a dictionary word the language model lacks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_NE(std::ranges::find(whole, std::string(c.line)), whole.end());
    EXPECT_EQ(std::ranges::find(kept, std::string(c.line)) != kept.end(), c.kept);
    const std::string word(c.line, std::string(c.line).find_first_of(" ("));
    EXPECT_EQ(lexicon.leftOut(word), !c.kept);
  }
  EXPECT_FALSE(lexicon.leftOut("quennavale")) << "in neither";
}

TEST(LanguageModelLexicon, DecoderStillTakesLeftOutWordsAsKnown) {
  const PocketsphinxModelFiles files = englishFiles();
  if (!files.present()) GTEST_SKIP() << "the pocketsphinx English model is not installed";
  PocketsphinxDecoder decoder(files);
  // With the whole dictionary loaded, "Aaberg" was found there and nothing was guessed for it.
  EXPECT_EQ(decoder.addWords({"Aaberg met Quennavale"}), std::vector<std::string>{"Quennavale"});
}

// The words, frames and posteriors of the samples read as one utterance by a decoder of the
// model loaded with this dictionary, through the library's own interface and the full search.
std::vector<std::string> readWith(const PocketsphinxModelFiles& files,
                                  const std::string& dictionary, const std::vector<float>& speech) {
  const std::string hmm = files.acousticModel.string();
  const std::string lm = files.languageModel.string();
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                  dictionary.c_str(), "-fwdflat", "yes", "-bestpath", "yes", nullptr);
  if (!config) return {"no configuration"};
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);
  if (!decoder) return {"no decoder"};
  std::vector<std::int16_t> samples(speech.size());
  std::ranges::transform(speech, samples.begin(), toInt16Sample);
  std::vector<std::string> read;
  ps_start_utt(decoder);
  ps_process_raw(decoder, samples.data(), samples.size(), FALSE, TRUE);
  ps_end_utt(decoder);
  for (ps_seg_t* seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
    int start = 0;
    int end = 0;
    ps_seg_frames(seg, &start, &end);
    int32 acoustic = 0;
    int32 language = 0;
    int32 backoff = 0;
    const int32 posterior = ps_seg_prob(seg, &acoustic, &language, &backoff);
    read.push_back(std::string(ps_seg_word(seg)) + " " + std::to_string(start) + "-" +
                   std::to_string(end) + " " + std::to_string(posterior));
  }
  ps_free(decoder);
  return read;
}

TEST(LanguageModelLexicon, ReadsAsTheWholeDictionaryDoes) {
  const PocketsphinxModelFiles files = englishFiles();
  if (!files.present()) GTEST_SKIP() << "the pocketsphinx English model is not installed";
  const PocketsphinxDecoder quiet(files);
  const std::string lexicon = LanguageModelLexicon::of(files).path();
  const std::vector<float> clean =
      testing::synthesizeSpeech("Please send the budget to finance by Thursday.");
  // The same speech under a steady hiss, which makes the search weigh many more words.
  const std::vector<float> noisy = testing::underSteadyHiss(clean);
  struct Case {
    const char* name;
    const std::vector<float>& speech;
  };
  for (const Case& c : {Case{"clean", clean}, Case{"noisy", noisy}}) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> whole = readWith(files, files.dictionary.string(), c.speech);
    ASSERT_GE(whole.size(), 5u);
    EXPECT_EQ(readWith(files, lexicon, c.speech), whole);
  }
}

}  // namespace
}  // namespace nelva
