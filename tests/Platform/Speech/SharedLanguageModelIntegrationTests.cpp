// The language model's n-gram tables shared by every decoder of the process (Debian's en-us
// model): a decoder's own model over them scores as the library's own reading of the file, keeps
// its weights and added words to itself, can be scored on several threads at once, and a decoder
// given one reads speech word for word, frame for frame, as a decoder that read the file itself;
// the same for the dictionary's entries shared by every decoder, and the words a decoder adds.

#include <gtest/gtest.h>
#include <pocketsphinx.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"
#include "NelvaCore/Platform/Speech/SharedDictionary.hpp"
#include "NelvaCore/Platform/Speech/SharedLanguageModel.hpp"
#include "NelvaCore/Platform/Speech/SpeechAudio.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"

namespace nelva {
namespace {

// The decoders' -logbase, which their configuration holds as a float.
constexpr double logBase = 1.0001f;

PocketsphinxModelFiles englishFiles() {
  return PocketsphinxSpeechBackend().modelFiles(PocketsphinxSpeechBackend::english());
}

struct ModelFree {
  void operator()(ngram_model_t* model) const { ngram_model_free(model); }
};
using Model = std::unique_ptr<ngram_model_t, ModelFree>;
struct LogmathFree {
  void operator()(logmath_t* logmath) const { logmath_free(logmath); }
};

// Word sequences as they are spoken: their n-grams are in the model, at every order.
const std::vector<std::vector<std::string>>& phrases() {
  static const std::vector<std::vector<std::string>> phrases = {
      {"please", "send", "the", "budget", "to", "finance", "by", "thursday"},
      {"let", "us", "go", "through", "the", "release", "plan", "for", "friday"},
      {"i", "will", "book", "the", "room", "for", "the", "review", "next", "week"},
      {"the", "of", "and", "a", "in", "to", "budget", "zebra"},
  };
  return phrases;
}

// Each word of each phrase scored after the two before it (fewer at a phrase's start), with how
// many words of history the model used.
std::vector<std::pair<int32, int32>> scores(ngram_model_t* model) {
  std::vector<std::pair<int32, int32>> scored;
  for (const auto& phrase : phrases()) {
    std::vector<int32> ids;
    for (const std::string& word : phrase) ids.push_back(ngram_wid(model, word.c_str()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (ids[i] == ngram_unknown_wid(model)) {
        scored.emplace_back(0, -1);  // not the model's: nothing to score
        continue;
      }
      int32 history[2] = {i >= 1 ? ids[i - 1] : 0, i >= 2 ? ids[i - 2] : 0};
      int32 used = 0;
      const int32 score = ngram_ng_score(model, ids[i], history,
                                         static_cast<int32>(std::min<std::size_t>(i, 2)), &used);
      scored.emplace_back(score, used);
    }
  }
  return scored;
}

class SharedLanguageModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = englishFiles();
    if (!files_.present()) GTEST_SKIP() << "the pocketsphinx English model is not installed";
    // A decoder's load switches the library's log off first, as in the product.
    const PocketsphinxDecoder quiet(files_);
    shared_ = SharedLanguageModel::of(files_.languageModel, logBase);
    ASSERT_NE(shared_, nullptr) << "the tables of this library build cannot be shared";
    logmath_.reset(logmath_init(logBase, 0, 0));
  }
  Model read() const {
    return Model(
        ngram_model_read(nullptr, files_.languageModel.c_str(), NGRAM_AUTO, logmath_.get()));
  }

  PocketsphinxModelFiles files_;
  const SharedLanguageModel* shared_ = nullptr;
  std::unique_ptr<logmath_t, LogmathFree> logmath_;
};

TEST_F(SharedLanguageModelTest, OwnModelsScoreAsTheLibrarysReadingWithTheirOwnWeights) {
  EXPECT_EQ(SharedLanguageModel::of(files_.languageModel, logBase), shared_) << "read once";
  const Model reference = read();
  ASSERT_TRUE(reference);
  const Model first(shared_->newModel(logmath_.get()));
  const Model second(shared_->newModel(logmath_.get()));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(shared_->words(), ngram_model_get_counts(reference.get())[0]);
  ngram_model_apply_weights(reference.get(), 6.5f, 0.65f);
  ngram_model_apply_weights(first.get(), 6.5f, 0.65f);
  ngram_model_apply_weights(second.get(), 10.0f, 0.2f);
  const auto expected = scores(reference.get());
  EXPECT_EQ(scores(first.get()), expected);
  EXPECT_NE(scores(second.get()), expected) << "the other model's weights are its own";
  // The phrases reach the model's trigrams and bigrams as well as backing off to unigrams.
  for (const int32 order : {1, 2, 3}) {
    EXPECT_TRUE(std::ranges::any_of(expected, [order](const auto& s) { return s.second == order; }))
        << order;
  }
}

TEST_F(SharedLanguageModelTest, AWordAddedToOneModelIsOnlyItsOwn) {
  const Model reference = read();
  const Model first(shared_->newModel(logmath_.get()));
  const Model second(shared_->newModel(logmath_.get()));
  ASSERT_TRUE(reference && first && second);
  const char* word = "quennavale";
  ASSERT_EQ(ngram_wid(reference.get(), word), ngram_unknown_wid(reference.get()));
  // The second model keeps looking words up in the shared index, which the first now copies.
  SharedLanguageModel::ownIndex(first.get());
  const int32 added = ngram_model_add_word(first.get(), word, 1.0f);
  EXPECT_EQ(added, ngram_model_add_word(reference.get(), word, 1.0f));
  EXPECT_EQ(ngram_wid(first.get(), word), added);
  EXPECT_EQ(ngram_wid(second.get(), word), ngram_unknown_wid(second.get()));
  EXPECT_EQ(ngram_model_get_counts(second.get())[0], shared_->words());
  int32 used = 0;
  int32 firstUsed = 0;
  EXPECT_EQ(ngram_ng_score(first.get(), added, nullptr, 0, &firstUsed),
            ngram_ng_score(reference.get(), added, nullptr, 0, &used));
  // A model made after the addition starts from the shared words alone.
  const Model third(shared_->newModel(logmath_.get()));
  EXPECT_EQ(ngram_wid(third.get(), word), ngram_unknown_wid(third.get()));
  EXPECT_EQ(scores(third.get()), scores(second.get()));
}

TEST_F(SharedLanguageModelTest, ModelsOnSeveralThreadsScoreAsOneAlone) {
  const Model alone(shared_->newModel(logmath_.get()));
  ASSERT_TRUE(alone);
  const auto expected = scores(alone.get());
  constexpr int threads = 4;
  std::vector<int> matching(threads, 0);
  {
    std::vector<std::jthread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        const Model own(shared_->newModel(logmath_.get()));
        for (int round = 0; round < 200; ++round) {
          if (scores(own.get()) == expected) ++matching[static_cast<std::size_t>(t)];
        }
      });
    }
  }
  EXPECT_EQ(matching, std::vector<int>(threads, 200));
}

TEST_F(SharedLanguageModelTest, LogArithmeticOfAnotherBaseIsRefused) {
  const std::unique_ptr<logmath_t, LogmathFree> other(logmath_init(1.0003, 0, 0));
  EXPECT_EQ(shared_->newModel(other.get()), nullptr);
}

TEST(SharedLanguageModel, AFileThatCannotBeReadIsNotSharedAndSaysSo) {
  const std::uint64_t before = Diagnostics::count(
      "SharedLanguageModel", "language model not shared; each decoder reads its own");
  EXPECT_EQ(SharedLanguageModel::of("/nonexistent/nelva.lm.bin", logBase), nullptr);
  EXPECT_EQ(Diagnostics::count("SharedLanguageModel",
                               "language model not shared; each decoder reads its own"),
            before + 1);
}

// What the decoder read: each word with its frames and posterior.
std::vector<std::string> readings(PocketsphinxDecoder& decoder, const std::vector<float>& speech) {
  std::vector<std::int16_t> samples(speech.size());
  std::ranges::transform(speech, samples.begin(), toInt16Sample);
  decoder.decodeWhole(samples);
  std::vector<std::string> read;
  for (const DecodedWord& word : decoder.words(true)) {
    read.push_back(word.text + " " + std::to_string(word.startFrame) + "-" +
                   std::to_string(word.endFrame) + " " + std::to_string(word.posterior));
  }
  // The best path through the lattice as well, where it is cheap (a noisy utterance's lattice
  // can take minutes).
  const double work = decoder.bestPathWork();
  read.push_back("lattice " + std::to_string(work));
  if (work < 300000 && decoder.findBestPath(true)) {
    for (const DecodedWord& word : decoder.words(true)) {
      read.push_back("best " + word.text + " " + std::to_string(word.startFrame) + " " +
                     std::to_string(word.posterior));
    }
  }
  return read;
}

TEST(PocketsphinxDecoderSharedModel, ReadsAsADecoderThatReadTheFileItself) {
  const PocketsphinxModelFiles files = englishFiles();
  if (!files.present()) GTEST_SKIP() << "the pocketsphinx English model is not installed";
  const std::vector<float> clean =
      testing::synthesizeSpeech("Please send the budget to Quennavale by Thursday.");
  const std::vector<float> noisy = testing::underSteadyHiss(clean);
  struct Case {
    const char* name;
    PocketsphinxSearch search;
    bool addWord;
    bool noisyToo;
  };
  const Case cases[] = {{"tree", PocketsphinxSearch::tree, false, false},
                        {"full", PocketsphinxSearch::full, false, true},
                        {"full with an added word", PocketsphinxSearch::full, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PocketsphinxDecoder shared(files, c.search, PocketsphinxLanguageModel::shared);
    PocketsphinxDecoder own(files, c.search, PocketsphinxLanguageModel::own);
    EXPECT_TRUE(shared.sharesLanguageModel());
    EXPECT_FALSE(own.sharesLanguageModel());
    EXPECT_TRUE(shared.sharesDictionary());
    EXPECT_FALSE(own.sharesDictionary());
    if (c.addWord) {
      const std::vector<std::string> added = {"Quennavale"};
      ASSERT_EQ(shared.addWords({"to Quennavale"}), added);
      ASSERT_EQ(own.addWords({"to Quennavale"}), added);
    }
    std::vector<std::reference_wrapper<const std::vector<float>>> speeches = {std::cref(clean)};
    if (c.noisyToo) speeches.push_back(std::cref(noisy));
    for (const std::vector<float>& speech : speeches) {
      const std::vector<std::string> expected = readings(own, speech);
      ASSERT_GE(expected.size(), 4u);
      EXPECT_EQ(readings(shared, speech), expected);
    }
  }
}

TEST(PocketsphinxDecoderSharedModel, AWordAddedToOneDecoderIsNotTheOthers) {
  const PocketsphinxModelFiles files = englishFiles();
  if (!files.present()) GTEST_SKIP() << "the pocketsphinx English model is not installed";
  const std::vector<float> clean =
      testing::synthesizeSpeech("Please send the budget to finance by Thursday.");
  const std::vector<std::string> added = {"Quennavale"};
  std::vector<std::string> before;
  {
    PocketsphinxDecoder first(files);
    PocketsphinxDecoder second(files);
    before = readings(second, clean);
    ASSERT_EQ(first.addWords({"to Quennavale"}), added);
    EXPECT_TRUE(first.sharesDictionary());
    // The word went to the first decoder's entries alone: the second still lacks it, and adding
    // it there finds it new.
    EXPECT_EQ(readings(second, clean), before);
    EXPECT_EQ(second.addWords({"Quennavale"}), added);
  }
  // Both freed, the shared entries are as they were: a decoder made now reads as before and
  // lacks the word.
  PocketsphinxDecoder third(files);
  EXPECT_EQ(readings(third, clean), before);
  EXPECT_EQ(third.addWords({"Quennavale"}), added);
}

TEST(PocketsphinxDecoderSharedModel, DecodersMadeOnSeveralThreadsReadAsOneAlone) {
  const PocketsphinxModelFiles files = englishFiles();
  if (!files.present()) GTEST_SKIP() << "the pocketsphinx English model is not installed";
  const std::vector<float> clean =
      testing::synthesizeSpeech("Let us go through the release plan for Friday.");
  std::vector<std::string> expected;
  std::vector<std::string> expectedAdding;
  {
    PocketsphinxDecoder alone(files);
    expected = readings(alone, clean);
    PocketsphinxDecoder adding(files);
    adding.addWords({"Quennavale"});
    expectedAdding = readings(adding, clean);
  }
  // Half the threads add a word, taking their own copy of the entries while the others read.
  constexpr int threads = 4;
  std::vector<int> matching(threads, 0);
  {
    std::vector<std::jthread> running;
    for (int t = 0; t < threads; ++t) {
      running.emplace_back([&, t] {
        PocketsphinxDecoder decoder(files);
        const bool adds = t % 2 == 0;
        if (adds) decoder.addWords({"Quennavale"});
        for (int round = 0; round < 2; ++round) {
          if (readings(decoder, clean) == (adds ? expectedAdding : expected)) {
            ++matching[static_cast<std::size_t>(t)];
          }
        }
      });
    }
  }
  EXPECT_EQ(matching, std::vector<int>(threads, 2));
}

TEST(SharedDictionary, ALexiconThatCannotBeReadIsNotSharedAndSaysSo) {
  const PocketsphinxModelFiles files = englishFiles();
  if (!files.present()) GTEST_SKIP() << "the pocketsphinx English model is not installed";
  const std::uint64_t before =
      Diagnostics::count("SharedDictionary", "dictionary not shared; decoders read their own");
  EXPECT_EQ(SharedDictionary::of("/nonexistent/lexicon.dict", files.acousticModel.string()),
            nullptr);
  EXPECT_EQ(
      Diagnostics::count("SharedDictionary", "dictionary not shared; decoders read their own"),
      before + 1);
}

}  // namespace
}  // namespace nelva
