#include "NelvaCore/Platform/Speech/LanguageModelLexicon.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>
#include <sys/mman.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "NelvaCore/Foundation/OncePerKey.hpp"
#include "NelvaCore/Platform/Speech/SpeechAnalysisError.hpp"

namespace nelva {

namespace {

// The word an entry line is for: its first token, an alternative pronunciation's "(2)" taken
// off ("hello(2) HH AH L OW" is for "hello"); empty for a line without one.
std::string_view entryWord(std::string_view line) {
  const auto begin = line.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = line.find_first_of(" \t", begin);
  std::string_view word = line.substr(begin, end == std::string_view::npos ? end : end - begin);
  if (word.size() > 1 && word.back() == ')') {
    const auto open = word.rfind('(');
    if (open != std::string_view::npos && open > 0) word = word.substr(0, open);
  }
  return word;
}

struct LanguageModelFree {
  void operator()(ngram_model_t* model) const { ngram_model_free(model); }
};
struct LogmathFree {
  void operator()(logmath_t* logmath) const { logmath_free(logmath); }
};

}  // namespace

const LanguageModelLexicon& LanguageModelLexicon::of(const PocketsphinxModelFiles& files) {
  // Never destroyed: a decoder loading on a pool thread may still read its lexicon while the
  // process exits and runs its static destructors.
  static auto* const lexicons = new OncePerKey<std::unique_ptr<LanguageModelLexicon>>;
  // Made outside the map's lock: lexicons of other models are made meanwhile. A call that throws
  // leaves the key unmade, so the next one tries again.
  return *lexicons->get(files.languageModel.string() + '\n' + files.dictionary.string(),
                        [&](std::unique_ptr<LanguageModelLexicon>& lexicon) {
                          lexicon.reset(new LanguageModelLexicon(files));
                        });
}

LanguageModelLexicon::LanguageModelLexicon(const PocketsphinxModelFiles& files) {
  const std::unique_ptr<logmath_t, LogmathFree> logmath(logmath_init(1.0001, 0, 0));
  if (!logmath) throw SpeechAnalysisError("pocketsphinx could not start its arithmetic");
  const std::unique_ptr<ngram_model_t, LanguageModelFree> languageModel(
      ngram_model_read(nullptr, files.languageModel.c_str(), NGRAM_AUTO, logmath.get()));
  if (!languageModel) {
    throw SpeechAnalysisError("pocketsphinx could not read the language model " +
                              files.languageModel.string());
  }
  std::ifstream dictionary(files.dictionary);
  if (!dictionary) {
    throw SpeechAnalysisError("cannot read the pronouncing dictionary " +
                              files.dictionary.string());
  }
  const int unknown = ngram_unknown_wid(languageModel.get());
  std::string kept;
  std::string word;
  for (std::string line; std::getline(dictionary, line);) {
    const std::string_view entry = entryWord(line);
    if (entry.empty()) continue;
    word.assign(entry);
    if (ngram_wid(languageModel.get(), word.c_str()) != unknown) {
      kept += line;
      kept += '\n';
      ++kept_;
    } else {
      if (leftOut_.empty() || leftOut_.back() != word) leftOut_.push_back(word);
      ++leftOutEntries_;
    }
  }
  if (dictionary.bad()) {
    throw SpeechAnalysisError("cannot read the pronouncing dictionary " +
                              files.dictionary.string());
  }
  std::ranges::sort(leftOut_);
  leftOut_.erase(std::unique(leftOut_.begin(), leftOut_.end()), leftOut_.end());
  // An in-memory file: the lexicon is this process's, and nothing is left on disk after it.
  file_ = UniqueFd(::memfd_create("nelva-lexicon", MFD_CLOEXEC));
  if (!file_ || !writeAll(file_.get(), kept.data(), kept.size())) {
    throw SpeechAnalysisError("cannot keep the pronouncing dictionary in memory");
  }
  path_ = "/proc/self/fd/" + std::to_string(file_.get());
}

bool LanguageModelLexicon::leftOut(std::string_view word) const {
  return std::ranges::binary_search(leftOut_, word, std::less<>{});
}

}  // namespace nelva
