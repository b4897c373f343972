/*
 * Builds one prompt from the speaker's words and two readings, sends it to the model and filters
 * the reply line by line. merge drives the static helpers in order: prefix and mergeBody make the
 * prompt, and answer needs that same prompt again to judge the reply. Nothing is kept between
 * calls but the model pointer.
 */
#include "NelvaCore/Text/LLMCleaner.hpp"

#include <stdexcept>
#include <utility>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Text/PromptLeakGuard.hpp"
#include "NelvaCore/Text/TextLines.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

LLMCleaner::LLMCleaner(std::shared_ptr<TextModel> model) : model(std::move(model)) {
  // The parameter hides the member and has already been moved from, so the check has to go through
  // this->model.
  if (!this->model) throw std::invalid_argument("LLMCleaner needs a text model");
}

std::string LLMCleaner::merge(std::string_view zipformer, std::string_view indic,
                              const std::vector<DictionaryEntry>& dictionary,
                              Deadline deadline) const {
  const TextPrompt prompt{
      .prefix = prefix(dictionary), .body = mergeBody(zipformer, indic), .maxTokens = maxTokens};
  const std::string reply = model->complete(prompt, deadline);
  std::string merged = answer(reply, zipformer, indic, prompt);
  // The caller keeps a reading of its own, so the failed clean-up is only counted. The reply is
  // the user's speech and is not passed on.
  if (merged.empty()) Diagnostics::report("LLMCleaner", "no line of the reply was usable");
  return merged;
}

std::string LLMCleaner::prefix(const std::vector<DictionaryEntry>& dictionary) {
  std::string words;
  for (const auto& entry : dictionary) {
    // Shipped words are skipped even when enabled, so the prompt names only words that came from
    // elsewhere.
    if (!entry.enabled || entry.source == EntrySource::shipped ||
        entry.language == EntryLanguage::english) {
      continue;
    }
    if (!words.empty()) words += ", ";
    words += entry.written;
  }
  std::string result(instructions);
  if (words.empty()) return result;
  return result + " Names and words this speaker uses: " + words + ".";
}

std::string LLMCleaner::mergeBody(std::string_view zipformer, std::string_view indic) {
  std::string body =
      "Two recognisers heard the same sentence. Write the one sentence the speaker most likely "
      "said.\nA: ";
  body += zipformer;
  body += "\nB: ";
  body += indic;
  return body;
}

std::string LLMCleaner::answer(std::string_view reply, std::string_view zipformer,
                               std::string_view indic, const TextPrompt& prompt) {
  // The guard is given the readings and the prompt's texts as separate lists, so that it can tell
  // the speaker's words from the instructions.
  const std::vector<std::string> inputs{std::string(zipformer), std::string(indic)};
  const std::vector<std::string> promptTexts{prompt.prefix, prompt.body};
  // The first line the guard leaves non-empty wins and later ones are never looked at, so a
  // rejected opening line does not cost the whole reply.
  for (std::string_view line : TextLines::split(reply)) {
    std::string kept = PromptLeakGuard::clean(line, inputs, promptTexts);
    if (!kept.empty()) return kept;
  }
  return {};
}

// Unlike answer, this applies no guard: it only skips blank lines and trims the one it returns.
std::string LLMCleaner::firstLine(std::string_view text) {
  for (std::string_view line : TextLines::split(text)) {
    std::string_view trimmed = Unicode::trimSpacesAndTabs(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return {};
}

}  // namespace nelva
