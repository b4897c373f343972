#include "NelvaCore/Foundation/RecognitionContext.hpp"

#include <utility>

namespace nelva {

RecognitionContext RecognitionContext::make(std::vector<DictionaryEntry> dictionary,
                                            std::optional<std::string> appBundleID) {
  return RecognitionContext{.dictionary = std::move(dictionary),
                            .appBundleID = std::move(appBundleID),
                            .hints = {},
                            .hotwords = {}};
}

}  // namespace nelva
