#pragma once

// A second reading of live audio with pocketsphinx's full search (the flat-lexicon search and the
// best path after the tree search), which hears speech better than the tree search alone but
// runs over the whole utterance once it has ended. A live analysis cannot wait for it on every
// utterance, so the reader follows the live decoder on a thread of its own: it is fed the same
// samples and told where the same utterances begin and end, so that its front end, its
// voice-activity detector and its cepstral mean stay those of the live decoder, and its reading
// of each utterance is there for the live analysis to take when it comes in time. When it does
// not, the analysis keeps its own reading, and nothing waits longer than the analysis chose.
//
//   FullSearchReader reader({.files = files, .strings = strings});
//   reader.startFrom(storedMean);
//   reader.startUtterance();
//   reader.process(samples);                       // the samples the live decoder got
//   const std::uint64_t n = reader.endUtterance();
//   if (auto words = reader.reading(n, deadlineAfter(0.5))) ...   // else the live reading
//
// The reader loads (or borrows) its decoder on its own thread, so the first samples queue until
// it is ready. A reader that falls more than mostBehindSamples behind, or whose decoder fails,
// gives up: every reading is then none at once, and its decoder is dropped.
//
// Thread contract: one thread gives the reader its work (the live analysis's worker); the
// reader's own thread does the decoding. Dropping the reader does not wait for the library call
// in progress (a flat search may take a second): the thread finishes that call, drops or gives
// back its decoder, and ends by itself.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoderPool.hpp"

namespace nelva {

class FullSearchReader {
 public:
  struct Settings {
    PocketsphinxModelFiles files;
    // Where the decoder is borrowed from and given back to; none: the reader loads its own.
    std::shared_ptr<PocketsphinxDecoderPool> pool;
    // The contextual strings the live decoder was given before its first utterance.
    std::vector<std::string> strings;
    std::size_t mostBehindSamples = 20 * 16000;
  };

  explicit FullSearchReader(Settings settings);
  ~FullSearchReader();
  FullSearchReader(const FullSearchReader&) = delete;
  FullSearchReader& operator=(const FullSearchReader&) = delete;

  // The cepstral mean the live decoder starts from: a stored one, or none for the model's own.
  // Before the first utterance.
  void startFrom(std::optional<std::vector<float>> mean);
  // Starts over from this mean with nothing heard, as the live decoder does when a stored mean
  // proved to be another voice's; between utterances.
  void restartFrom(std::vector<float> mean);
  void startUtterance();
  void process(std::span<const std::int16_t> samples);
  // The number of the utterance's reading.
  std::uint64_t endUtterance();
  // Strings given to the live decoder between utterances.
  void addWords(std::vector<std::string> strings);
  // The words of reading `n` (frames counted as the live decoder's), once it is there; none when
  // it is not there by the deadline, or the reader gave up.
  std::optional<std::vector<DecodedWord>> reading(std::uint64_t n, Deadline deadline);
  // No more work comes: once the reader has done what it was given, its decoder goes back to the
  // pool. Without it a dropped reader drops its decoder.
  void close();
  // Whether it gave up (too far behind, or its decoder failed).
  bool gaveUp() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::uint64_t ended_ = 0;
};

}  // namespace nelva
