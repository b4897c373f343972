#pragma once

// What the host reports after it has put a dictation's text into the target application. The
// token is the host's own handle for undoing that insertion: it comes back with the receipt in the
// undo request and is never read here.

#include <optional>
#include <string>

#include "NelvaCore/Dictation/DictationTypes.hpp"

namespace nelva {

struct InsertionReceipt {
  std::string session;  // UUID of the dictation whose text went in
  InsertionMethod method = InsertionMethod::accessibility;
  std::string text;
  std::optional<std::string> appBundleID;
  std::string token;  // UUID

  bool operator==(const InsertionReceipt&) const = default;
};

}  // namespace nelva
