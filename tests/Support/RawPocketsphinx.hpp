#pragma once

// The pocketsphinx decoder as a plain program uses it, through the library's own C interface and
// none of ours: the yardstick the product's English recognition is measured against. Each call
// decodes the samples as one utterance, fed in pieces of one second (the decoder keeps its
// running cepstral mean from one call to the next, as a program decoding file after file does),
// or given whole (normalised by their own mean, as the model's settings ask for a whole
// utterance).
//
//   RawPocketsphinx raw({.flatSearch = true, .bestPath = true});   // the library's defaults
//   std::string text = raw.decode(samples);                         // 16 kHz mono floats
//
// Thread contract: one thread at a time per decoder; decoders are independent.

#include <string>
#include <vector>

struct ps_decoder_s;

namespace nelva::testing {

class RawPocketsphinx {
 public:
  struct Options {
    bool flatSearch = true;         // pocketsphinx's -fwdflat
    bool bestPath = true;           // pocketsphinx's -bestpath
    bool wholeUtterance = false;    // all the samples in one call, marked as the whole utterance
    bool narrowFlatWindow = false;  // -fwdflatsfwin 12 instead of the library's 25
  };

  // Debian's en-us model; throws std::runtime_error when it cannot be loaded.
  explicit RawPocketsphinx(Options options);
  ~RawPocketsphinx();
  RawPocketsphinx(const RawPocketsphinx&) = delete;
  RawPocketsphinx& operator=(const RawPocketsphinx&) = delete;

  std::string decode(const std::vector<float>& samples);

  // The option sets a product could run the decoder with: the defaults fed as they come, the
  // defaults given each file whole, the flat search with a narrower successor window, without the
  // flat search, and the tree search alone (last).
  static std::vector<Options> candidates();
  // Their names, in that order, for tables.
  static std::vector<std::string> candidateNames();

 private:
  Options options_;
  ps_decoder_s* decoder_ = nullptr;
};

}  // namespace nelva::testing
