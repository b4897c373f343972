#pragma once

// One binary language model's n-gram tables, read once per process and scored by every decoder of
// it. A decoder that reads the model itself holds 33 MB of it; the tables are the bulk (the
// n-grams' bit-packed trie and its quantiser), and scoring only reads them. What scoring writes (a
// cache of the last history's back-offs) and what a decoder changes (its weights, words it adds)
// sit in a small model of each decoder's own (about 5 MB: its unigrams, word list and word
// index) that points at the shared tables, so that decoders on several threads never write the
// same memory. The library has no public way to build such a model, so this mirrors its internal
// layout and checks it before it is used: a copy must score a sample of n-grams exactly as the
// library's own reading of the file does, or the model is not shared and each decoder reads its
// own (said once through the diagnostics hook).
//
//   const SharedLanguageModel* shared = SharedLanguageModel::of(files.languageModel, 1.0001);
//   if (shared) {
//     ngram_model_t* own = shared->newModel(ps_get_logmath(decoder));
//     ps_set_lm(decoder, "_default", own);   // the decoder's search keeps a reference
//     ngram_model_free(own);
//   }
//
// Thread contract: of() may be called from any thread at once; the first call for a file reads
// and checks it (about a second) while other calls for that file wait; the tables never change
// after and live until the process ends. newModel may run on any thread at once; each model it
// makes belongs to one decoder, used by one thread at a time.

#include <cstddef>
#include <filesystem>

struct ngram_model_s;
struct logmath_s;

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

  // The words of the model (its unigrams).
  std::size_t words() const;

  SharedLanguageModel(const SharedLanguageModel&) = delete;
  SharedLanguageModel& operator=(const SharedLanguageModel&) = delete;

 private:
  SharedLanguageModel(ngram_model_s* tables, logmath_s* logmath);

  ngram_model_s* tables_;  // never freed: decoders' models point into it
  logmath_s* logmath_;
};

}  // namespace nelva
