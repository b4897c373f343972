#pragma once

// One pronouncing dictionary (a lexicon file) read once per process and looked up by every
// decoder of it. A decoder that reads the lexicon itself holds 14 MB of it: every word's text and
// phones, the entries' array and the word index. Searching only reads them, so a decoder is
// loaded with a few of the lexicon's words (the seed) and then given a dictionary of its own
// whose entries and index are the shared ones; a decoder that adds a word first takes copies of
// the entries' array and the index (3 MB and 4 MB), so what it adds stays its own, and the words'
// texts and phones stay shared. The library has no public way to hand a decoder a dictionary, so
// this mirrors its internal layout and checks it on every decoder before the dictionary is
// swapped: the seed the library read must look as the mirror says, and after the swap the
// library must find a word of the lexicon that the seed lacks. A decoder that fails a check keeps
// the library's own dictionary (the caller loads the whole lexicon then), said once through the
// diagnostics hook.
//
//   const SharedDictionary* shared = SharedDictionary::of(lexiconPath);
//   ... cmd_ln_init(..., "-dict", shared->seedPath().c_str(), ...); decoder = ps_init(config);
//   SharedDictionary::Own* own = shared->attach(decoder);   // before the search is set
//   if (!own) ps_load_dict(decoder, lexiconPath.c_str(), nullptr, nullptr);
//   SharedDictionary::ownEntries(own);   // before ps_add_word
//   ps_free(decoder); SharedDictionary::release(own);
//
// Thread contract: of() may be called from any thread at once; the first call for a lexicon
// reads it (about 0.2 s) while other calls for it wait; the shared entries never change after
// and live until the process ends. attach, ownEntries and release run on the thread that uses
// that decoder, one decoder's calls one at a time; several decoders' may run at once.

#include <cstddef>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/FileDescriptor.hpp"

struct ps_decoder_s;
struct hash_table_s;

namespace nelva {

class SharedDictionary {
 public:
  struct Own;

  // The process's dictionary of the lexicon at this path, made with the acoustic model in
  // `acousticModel` (for the phones' numbers), or nullptr when it cannot be read or shared
  // (reported to the diagnostics hook once per lexicon).
  static const SharedDictionary* of(const std::string& lexiconPath,
                                    const std::string& acousticModel);

  // A dictionary file of a few of the lexicon's words, to load a decoder with.
  const std::string& seedPath() const { return seedPath_; }

  // Gives the decoder, just loaded with the seed and with no search set yet, a dictionary of its
  // own over the shared entries. nullptr when the decoder's layout is not the one this build
  // knows (reported once): the decoder still has the seed then.
  Own* attach(ps_decoder_s* decoder) const;
  // Copies the entries' array and index into the decoder's own, once, so that the library can
  // add words to them.
  static void ownEntries(Own* own);
  // Frees the decoder's own dictionary; call after ps_free of its decoder. Null is ignored.
  static void release(Own* own);

  // The words of the dictionary, fillers and sentence marks included.
  std::size_t words() const;
  // Their texts, in the dictionary's order, and the index from a text to its place: the shared
  // ones, which live as long as the process (for SharedLanguageModel::lendSearchWords).
  const std::vector<char*>& wordTexts() const;
  hash_table_s* index() const;

  SharedDictionary(const SharedDictionary&) = delete;
  SharedDictionary& operator=(const SharedDictionary&) = delete;

 private:
  SharedDictionary() = default;
  // Reads the lexicon and makes the seed; nullptr, reported, when it cannot be shared.
  static const SharedDictionary* read(const std::string& lexiconPath,
                                      const std::string& acousticModel);

  void* dictionary_ = nullptr;  // never freed: decoders' dictionaries point into it
  UniqueFd seedFile_;           // an in-memory file, open for the process: seedPath_ names it
  std::string seedPath_;
  std::string probeWord_;  // a word of the lexicon the seed lacks, and its phones
  std::string probePhones_;
  std::vector<char*> wordTexts_;  // the entries' texts in order, pointers into the dictionary
};

}  // namespace nelva
