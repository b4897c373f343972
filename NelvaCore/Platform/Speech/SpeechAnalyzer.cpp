/*
 * Normalises locale identifiers so that they can be compared, and builds and reads the values
 * callers exchange with analysers. Spaces are stored as runs of their own, so joining a result's
 * runs in order restores its text without adding separators.
 */
#include "NelvaCore/Platform/Speech/SpeechAnalyzer.hpp"

#include <unicode/locid.h>
#include <unicode/utypes.h>

#include <utility>

namespace nelva {

SpeechLocale::SpeechLocale(std::string identifier) : identifier_(std::move(identifier)) {
  // ICU reads both "en-US" and "en_US" and canonicalises the case.
  const icu::Locale locale(identifier_.c_str());
  UErrorCode status = U_ZERO_ERROR;
  // A bogus locale leaves status successful but the tag empty, so both are tested below;
  // identifiers failing either way all compare equal as "und".
  std::string tag = locale.isBogus() ? std::string() : locale.toLanguageTag<std::string>(status);
  bcp47_ = U_SUCCESS(status) && !tag.empty() ? std::move(tag) : "und";
  language_ = locale.isBogus() ? std::string() : std::string(locale.getLanguage());
}

std::string TranscriptionResult::text() const {
  std::string text;
  for (const TranscriptionRun& run : runs) text += run.text;
  return text;
}

TranscriptionResult TranscriptionResult::plain(const std::vector<std::string>& words,
                                               bool isFinal) {
  TranscriptionResult result{.runs = {}, .isFinal = isFinal};
  for (const std::string& word : words) {
    // Words "a", "b" give runs "a", " ", "b"; an empty list gives none.
    if (!result.runs.empty()) result.runs.push_back({.text = " "});
    result.runs.push_back({.text = word});
  }
  return result;
}

SpeechTranscriber::SpeechTranscriber(SpeechLocale locale, TranscriptionOptions options)
    : locale_(std::move(locale)), options_(options) {}

SpeechTranscriber::SpeechTranscriber(SpeechLocale locale, TranscriberPreset preset)
    : locale_(std::move(locale)), preset_(preset) {}

AnalysisContext AnalysisContext::general(std::vector<std::string> strings) {
  AnalysisContext context;
  context.contextualStrings[ContextualStringsTag::general] = std::move(strings);
  return context;
}

std::vector<std::string> AnalysisContext::generalStrings() const {
  // Unlike operator[], find works on a const map and inserts no empty entry, which would change
  // equality.
  const auto found = contextualStrings.find(ContextualStringsTag::general);
  return found == contextualStrings.end() ? std::vector<std::string>{} : found->second;
}

}  // namespace nelva
