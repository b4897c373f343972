#pragma once

// Loaded pocketsphinx decoders kept for the next analyser of the same model. Loading a model
// takes about half a second and 90 MB, so an analyser borrows a decoder that an earlier one gave
// back and loads a new one only when none is free: a pool holds as many decoders as were ever in
// use at once, and no more. A decoder is lent only to an analyser asking for the same model files,
// the same search (PocketsphinxSearch, fixed when the model loads) and the
// same contextual strings it was given before, since the words those strings added stay in its
// dictionary.
//
//   PocketsphinxDecoderPool pool;
//   auto lent = pool.take(files, PocketsphinxSearch::tree, strings);   // free, or newly loaded
//   lent.decoder->startUtterance(); ...
//   pool.giveBack(std::move(lent));
//
// Thread contract: every call may come from any thread. One mutex guards the free decoders and is
// never held while a model loads, so loads on several threads run side by side.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"

namespace nelva {

class PocketsphinxDecoderPool {
 public:
  struct Lent {
    std::unique_ptr<PocketsphinxDecoder> decoder;
    std::string modelKey;              // the model files and search the decoder was loaded with
    std::vector<std::string> strings;  // every contextual string it was given, in order
    std::vector<std::string> added;    // the words those strings added to its dictionary
    std::vector<float> initialMean;    // its cepstral mean right after loading
    bool reused = false;               // it served an analyser before
  };

  // A free decoder of the model and search that was given exactly these strings, or a new one
  // loaded from the files with that search (see PocketsphinxDecoder; throws SpeechAnalysisError
  // when it cannot be); a new one has not been given the strings yet.
  Lent take(const PocketsphinxModelFiles& files, PocketsphinxSearch search,
            const std::vector<std::string>& strings);
  // Keeps the decoder for a later take.
  void giveBack(Lent lent);

  // Decoders loaded so far, and decoders free now.
  std::size_t loads() const;
  std::size_t free() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Lent> free_;
  std::size_t loads_ = 0;
};

}  // namespace nelva
