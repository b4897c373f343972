#pragma once

// What an engine is told before it listens: the personal-dictionary entries, the application the
// text will go to, and the profession vocabulary's hints and hotwords. Built fresh for each
// dictation; a plain value.
//
//   RecognitionContext empty;                                           // nothing known
//   auto context = RecognitionContext::make(entries, "com.apple.mail");  // no vocabulary
//   context.hints;                                                       // empty
//
// The profession vocabulary supplies the form that also fills hints and hotwords.

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/DictionaryEntry.hpp"

namespace nelva {

struct RecognitionContext {
  // The entries the caller wants the engine to know, enabled or not; each engine picks what it
  // can use.
  std::vector<DictionaryEntry> dictionary;
  // The bundle identifier of the application the text will go to; none when not known.
  std::optional<std::string> appBundleID;
  // Profession terms offered as contextual phrases.
  std::vector<std::string> hints;
  // Profession hotwords for engines that take a hotword list.
  std::vector<std::string> hotwords;

  // A context without a vocabulary: the entries and the application stored unchanged, no hints
  // and no hotwords.
  static RecognitionContext make(std::vector<DictionaryEntry> dictionary,
                                 std::optional<std::string> appBundleID);

  bool operator==(const RecognitionContext&) const = default;
};

}  // namespace nelva
