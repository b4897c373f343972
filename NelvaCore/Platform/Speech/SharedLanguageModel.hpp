#pragma once

// One binary language model's n-gram tables, read once per process and scored by every decoder of
// it. A decoder that reads the model itself holds 33 MB of it; the tables are the bulk (the
// n-grams' bit-packed trie and its quantiser), and scoring only reads them. What scoring writes (a
// cache of the last history's back-offs) and what a decoder changes (its weights, words it adds)
// sit in a small model of each decoder's own (about 2 MB: its unigrams and word list; its word
// index is the shared one until a word is added, 4 MB more then) that points at the shared tables,
// so that decoders on several threads never write the same memory. The library has no public way
// to build such a model, so this mirrors its internal layout and checks it before it is used: a
// copy must score a sample of n-grams exactly as the library's own reading of the file does, or
// the model is not shared and each decoder reads its own (said once through the diagnostics hook).
//
//   const SharedLanguageModel* shared = SharedLanguageModel::of(files.languageModel, 1.0001);
//   if (shared) {
//     ngram_model_t* own = shared->newModel(ps_get_logmath(decoder));
//     ps_set_lm(decoder, "_default", own);   // the decoder's search keeps a reference
//     ngram_model_free(own);
//     ...
//     SharedLanguageModel::ownIndex(own);    // before ps_add_word
//   }
//
// Thread contract: of() may be called from any thread at once; the first call for a file reads
// and checks it (about a second) while other calls for that file wait; the tables never change
// after and live until the process ends. newModel may run on any thread at once; each model it
// makes belongs to one decoder, used by one thread at a time, and so does ownIndex on it.

#include <cstddef>
#include <filesystem>
#include <vector>

struct ngram_model_s;
struct logmath_s;
struct hash_table_s;

namespace nelva {

class SharedLanguageModel {
 public:
  // The process's tables of the language model file, read with this log base (the decoder's
  // -logbase), or nullptr when they cannot be shared: the file cannot be read, or the library's
  // layout is not the one this build knows (reported to the diagnostics hook once per file).
  static const SharedLanguageModel* of(const std::filesystem::path& path, double logBase);

  // A language model of the caller's own over the shared tables, its weights and score cache
  // unset as after a read; nullptr when the log arithmetic is not of the tables' base. Free it
  // with ngram_model_free (a decoder's search that took it frees it with itself); the shared
  // tables stay.
  ngram_model_s* newModel(logmath_s* logmath) const;

  // Gives a model newModel made its own copy of the word index (about 4 MB), once; until then it
  // looks words up in the shared one. Call it before adding a word to the model. Models of
  // another making are left alone.
  static void ownIndex(ngram_model_s* model);

  // A decoder's search reads its model through a set of models of the library's making, which
  // keeps a copy of every dictionary word's text and an index of them (about 7 MB). Lends it the
  // texts and the index of a dictionary shared by every decoder instead (`words` in the
  // dictionary's order, which the set's are); false, and nothing changed, when the set is not as
  // the library makes it around the one model `own` (said once through the diagnostics hook). The
  // set must not learn words while it borrows: ownSearchWords gives it copies of its own first
  // (call it before ps_add_word), and returnSearchWords before the decoder is freed gives the index
  // back.
  static bool lendSearchWords(ngram_model_s* search, const ngram_model_s* own,
                              const std::vector<char*>& words, hash_table_s* index);
  static void ownSearchWords(ngram_model_s* search);
  static void returnSearchWords(ngram_model_s* search);

  // The words of the model (its unigrams).
  std::size_t words() const;

  SharedLanguageModel(const SharedLanguageModel&) = delete;
  SharedLanguageModel& operator=(const SharedLanguageModel&) = delete;

 private:
  SharedLanguageModel(ngram_model_s* tables, logmath_s* logmath);
  // Reads and checks the file's tables; nullptr, reported, when they cannot be shared.
  static const SharedLanguageModel* read(const std::filesystem::path& path, double logBase);

  ngram_model_s* tables_;  // never freed: decoders' models point into it
  logmath_s* logmath_;
};

}  // namespace nelva
