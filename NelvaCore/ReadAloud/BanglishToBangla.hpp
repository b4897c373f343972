#pragma once

// Banglish lines (Bangla written in Latin letters) rewritten into Bangla script by a local
// language model, so that a Bangla voice can read them. Line by line, one request at a time,
// each with its own deadline; a line that does not look Banglish is never sent. An answer is used
// only when it passes accept(); a failed, late or implausible answer leaves its line as it was,
// so the rewrite never fails.
//
//   BanglishToBangla rewrite(model);
//   std::string spoken = rewrite.convert("ami kal office e jabo\nSee you", 4.0);
//   // "আমি কাল office এ যাবো\nSee you" when the model answers so within 4 s
//
// Thread contract: a value holding the model; convert blocks for at most secondsPerLine per
// Banglish line (plus what the model overruns its deadline by) and may run on any thread. The
// model's own contract says whether several converts may share it at once. Model failures and
// refused answers are reported to Diagnostics.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/TextModel.hpp"

namespace nelva {

class BanglishToBangla {
 public:
  // The system prompt: eight lines joined by line feeds.
  static const std::string instructions;

  explicit BanglishToBangla(std::shared_ptr<TextModel> model);

  const std::shared_ptr<TextModel>& model() const { return model_; }

  // The text cut at every line-break scalar (CR LF separates twice), each Banglish line replaced
  // by the model's accepted answer, joined again with line feeds. Never calls the model's
  // prepare; never fails.
  std::string convert(std::string_view text, double secondsPerLine) const;

  // The Bangla line to use for an answer, or none: the answer trimmed, one pair of surrounding
  // straight double quotes removed, cut at its first line break; it must hold Bangla script and
  // have 0.4 to 2.5 times as many characters as the input line.
  static std::optional<std::string> accept(const std::optional<std::string>& answer,
                                           std::string_view line);

 private:
  std::shared_ptr<TextModel> model_;
};

}  // namespace nelva
