#include "NelvaCore/Platform/Speech/PocketsphinxDecoderPool.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace nelva {

namespace {

// The model files and the search: a decoder loaded for one search reads otherwise than one
// loaded for another, so they are never lent for each other.
std::string keyOf(const PocketsphinxModelFiles& files, PocketsphinxSearch search) {
  return files.acousticModel.string() + '\n' + files.languageModel.string() + '\n' +
         files.dictionary.string() + '\n' + std::to_string(static_cast<int>(search));
}

}  // namespace

PocketsphinxDecoderPool::Lent PocketsphinxDecoderPool::take(
    const PocketsphinxModelFiles& files, PocketsphinxSearch search,
    const std::vector<std::string>& strings) {
  std::string key = keyOf(files, search);
  {
    std::lock_guard lock(mutex_);
    const auto found = std::ranges::find_if(
        free_, [&](const Lent& lent) { return lent.modelKey == key && lent.strings == strings; });
    if (found != free_.end()) {
      Lent lent = std::move(*found);
      free_.erase(found);
      lent.reused = true;
      return lent;
    }
  }
  // Loaded without the pool's lock: other analysers take and load meanwhile.
  auto decoder = std::make_unique<PocketsphinxDecoder>(files, search);
  std::vector<float> mean = decoder->cepstralMean();
  {
    std::lock_guard lock(mutex_);
    ++loads_;
  }
  return Lent{.decoder = std::move(decoder),
              .modelKey = std::move(key),
              .strings = {},
              .initialMean = std::move(mean),
              .reused = false};
}

void PocketsphinxDecoderPool::giveBack(Lent lent) {
  if (!lent.decoder) return;
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(lent));
}

std::size_t PocketsphinxDecoderPool::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

std::size_t PocketsphinxDecoderPool::free() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

}  // namespace nelva
