#pragma once

// The values that go into and come out of the dictation pipeline: the post-processing settings
// the user controls, the engines the host hands over, and the element of the pipeline's output
// stream. The report of a finished dictation is in PipelineReport.hpp.
//
//   PipelineSettings settings{.cleanup = CleanupLevel::verbatim, .waitForFullCleanup = true};
//   PipelineEngines engines{.english = englishEngine, .bangla = zipformer,
//                           .banglaSecondPass = indic, .textModel = ollama};
//   if (auto* partial = std::get_if<PipelineOutput::Partial>(&output.value)) show(partial->words);
//   if (auto* done = std::get_if<PipelineOutput::Final>(&output.value)) insert(done->text);
//
// Plain values. The engines are shared, long-lived actors: copying a PipelineEngines copies the
// references, not the engines.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "NelvaCore/Dictation/LiveTranscript.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Foundation/TextModel.hpp"
#include "NelvaCore/Text/BanglishScript.hpp"
#include "NelvaCore/Text/Digits.hpp"
#include "NelvaCore/Text/RuleCleaner.hpp"

namespace nelva {

// What post-processing does with a dictation's text.
struct PipelineSettings {
  // verbatim switches both rules of the rule clean-up off; clean and polished switch both on.
  CleanupLevel cleanup = CleanupLevel::clean;
  // The Banglish script style of Bangla text.
  BanglishScript::Output banglish = BanglishScript::Output::englishInLatin;
  Digits::Style digits = Digits::Style::matchScript;
  // The language-model merge of each Bangla sentence gets 3.0 s when true, 2.0 s when false.
  bool waitForFullCleanup = false;

  bool operator==(const PipelineSettings&) const = default;
};

// The engines of one pipeline; each may be missing.
struct PipelineEngines {
  // The live recogniser of English dictations.
  std::shared_ptr<StreamingSpeechEngine> english;
  // The live recogniser of Bangla dictations; one that is also SentenceSegmenting can have its
  // sentences closed on demand.
  std::shared_ptr<StreamingSpeechEngine> bangla;
  // Re-reads each finished Bangla sentence; it may also be a PreparableBatchEngine and a
  // FinalReadingEngine (its reading then stands without a merge).
  std::shared_ptr<BatchSpeechEngine> banglaSecondPass;
  // Merges the live and second-pass readings of a Bangla sentence.
  std::shared_ptr<TextModel> textModel;

  // The live recogniser of the language; null when it is missing.
  const std::shared_ptr<StreamingSpeechEngine>& streaming(SpokenLanguage language) const {
    return language == SpokenLanguage::english ? english : bangla;
  }
};

// One element of the pipeline's output stream.
struct PipelineOutput {
  // After every transcript event of the current language: every live word in order, with start
  // and end 0 and no confidence.
  struct Partial {
    std::vector<Word> words;
    bool operator==(const Partial&) const = default;
  };
  // Right after each Partial and after each settled second-pass sentence: the whole live
  // transcript.
  struct Transcript {
    LiveTranscript transcript;
    bool operator==(const Transcript&) const = default;
  };
  // At the start of an automatic-language dictation: the language the pipeline picked.
  struct LanguageDecided {
    SpokenLanguage language = SpokenLanguage::english;
    bool operator==(const LanguageDecided&) const = default;
  };
  // After each settled second-pass sentence: the post-processed text of the live transcript.
  struct Draft {
    std::string text;
    bool operator==(const Draft&) const = default;
  };
  // At the end of finish(): the final post-processed text (the report's `final`).
  struct Final {
    std::string text;
    bool operator==(const Final&) const = default;
  };
  // An engine is missing, or could not be prepared or started.
  struct Failed {
    NelvaError error;
    bool operator==(const Failed&) const = default;
  };
  using Value = std::variant<Partial, Transcript, LanguageDecided, Draft, Final, Failed>;

  Value value;

  static PipelineOutput partial(std::vector<Word> words) { return {Partial{std::move(words)}}; }
  static PipelineOutput transcript(LiveTranscript transcript) {
    return {Transcript{std::move(transcript)}};
  }
  static PipelineOutput languageDecided(SpokenLanguage language) {
    return {LanguageDecided{language}};
  }
  static PipelineOutput draft(std::string text) { return {Draft{std::move(text)}}; }
  // Named like TranscriptEvent::makeFinal: `final` reads as the C++ specifier.
  static PipelineOutput makeFinal(std::string text) { return {Final{std::move(text)}}; }
  static PipelineOutput failed(NelvaError error) { return {Failed{std::move(error)}}; }

  bool operator==(const PipelineOutput&) const = default;
};

}  // namespace nelva
