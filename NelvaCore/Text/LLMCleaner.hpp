#pragma once

// The language-model merge of a Bangla sentence's two readings: the live reading of the
// streaming recogniser and the reading of the stronger second-pass recogniser go to a local text
// model together with the speaker's own dictionary words; the answer is filtered by
// PromptLeakGuard, and when nothing usable survives the merge gives the empty text so that the
// caller keeps a reading of its own.
//
//   LLMCleaner cleaner(model);                               // any TextModel
//   std::string merged = cleaner.merge(live, secondPass, entries, deadlineAfter(2.0));
//   if (merged.empty()) merged = secondPass;                 // the caller's choice
//
// Thread contract: stateless apart from the model, whose own contract serialises its calls;
// merge blocks the calling thread for as long as the model takes (bounded by the deadline).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/DictionaryEntry.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Foundation/TextModel.hpp"

namespace nelva {

struct LLMCleaner {
  std::shared_ptr<TextModel> model;

  // Throws std::invalid_argument for a null model.
  explicit LLMCleaner(std::shared_ptr<TextModel> model);

  // The model's standing instructions. "য়" in the two words that have it is written as য and
  // the nukta sign (U+09AF U+09BC), not as the single letter U+09DF, and goes out as it stands.
  static constexpr std::string_view instructions =
      "You fix speech-recognition errors in Bangla dictation. The speaker is from "
      "Bangladesh and often mixes English office words into Bangla (Banglish). The text "
      "is written in Bangla script, including English words (সফটও\u09AF\u09BC্যার, "
      "ব্যাকআপ, অ্যাসাইনমেন্ট). Fix only words that were clearly misheard, using sound "
      "similarity and context. Keep the speaker's own wording, dialect and word choice "
      "(খাইছি/খে\u09AF\u09BCেছি, গেসি/গেছি). Do not translate, do not add or remove "
      "ideas, do not add punctuation. Reply with the corrected sentence only.";

  // The most tokens the model may answer with.
  static constexpr int maxTokens = 400;

  // Asks the model to merge the live (`zipformer`) and second-pass (`indic`) readings before
  // the deadline; the guarded answer, or the empty text when none is usable (counted in
  // Diagnostics). The model's errors (not ready, deadline passed, transport) leave unchanged.
  std::string merge(std::string_view zipformer, std::string_view indic,
                    const std::vector<DictionaryEntry>& dictionary, Deadline deadline) const;

  // The system text: the instructions, followed by the written forms of the enabled entries
  // that are neither shipped nor English-only, when there are any.
  static std::string prefix(const std::vector<DictionaryEntry>& dictionary);
  // The user text for two readings.
  static std::string mergeBody(std::string_view zipformer, std::string_view indic);
  // The first line of the reply (empty lines left out, lines not trimmed) that the guard
  // accepts against the two readings and the prompt's texts; the empty text when none does.
  static std::string answer(std::string_view reply, std::string_view zipformer,
                            std::string_view indic, const TextPrompt& prompt);
  // The first line that is not blank, trimmed of blanks and tabs; the empty text when none.
  static std::string firstLine(std::string_view text);
};

}  // namespace nelva
