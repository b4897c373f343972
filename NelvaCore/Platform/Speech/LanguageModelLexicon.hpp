#pragma once

// The pronouncing dictionary a pocketsphinx decoder loads: the model's dictionary without the
// words its language model does not know. The searches build their lexicon from the words the
// language model knows and never hear the others, but every decoder still kept them all in its
// dictionary and the tables sized by it: Debian's cmudict-en-us has 134,723 entries, 79,420 of
// them words of en-us.lm.bin, and a decoder loaded with only those holds 13 MB less (93 → 80 MB)
// and reads the same words with the same frames and posteriors. The lexicon is made once per
// process and model, in memory, and every decoder of the model loads it from there.
//
//   const LanguageModelLexicon& lexicon = LanguageModelLexicon::of(files);
//   cmd_ln_init(..., "-dict", lexicon.path().c_str(), ...);
//   lexicon.leftOut("aaberg");   // true: the dictionary has it, the language model does not
//
// Thread contract: of() may be called from any thread at once. The first call for a model makes
// its lexicon (it reads the language model, about a third of a second, and the dictionary) while
// other calls for that model wait for it; a lexicon never changes after and lives until the
// process ends. The library logs what it reads to standard error unless the first decoder's load
// has switched its log off (PocketsphinxDecoder does, before it asks for the lexicon).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"

namespace nelva {

class LanguageModelLexicon {
 public:
  // The lexicon of the model's dictionary and language model. Throws SpeechAnalysisError when
  // either cannot be read.
  static const LanguageModelLexicon& of(const PocketsphinxModelFiles& files);

  // A file name pocketsphinx can open for the lexicon (an in-memory file of this process).
  const std::string& path() const { return path_; }
  // Whether the model's dictionary has the word (as spelled there, alternative pronunciations
  // under their first spelling) and the lexicon left it out.
  bool leftOut(std::string_view word) const;
  // The dictionary's entries kept and left out (each pronunciation an entry).
  std::size_t keptEntries() const { return kept_; }
  std::size_t leftOutEntries() const { return leftOutEntries_; }

  LanguageModelLexicon(const LanguageModelLexicon&) = delete;
  LanguageModelLexicon& operator=(const LanguageModelLexicon&) = delete;

 private:
  explicit LanguageModelLexicon(const PocketsphinxModelFiles& files);

  UniqueFd file_;
  std::string path_;
  std::vector<std::string> leftOut_;  // sorted, each word once
  std::size_t kept_ = 0;
  std::size_t leftOutEntries_ = 0;
};

}  // namespace nelva
