#pragma once

// What meeting transcription asks of the dictation pipeline: a Bangla stretch of a meeting is
// read as one complete dictation (begin, the samples a tenth of a second at a time with the
// sentence ends the voice-activity detector finds, finish), and English text goes through the
// pipeline's clean-up chain. The pipeline's service object implements it by handing each call
// to the operation of the same name.
//
//   dictation->begin(LanguageChoice::bangla, "nelva-meeting");
//   dictation->append(piece);                        // 16 kHz mono float
//   dictation->sentenceEnded(range);                 // seconds from the dictation's start
//   std::string text = dictation->finish().final;    // finished, cleaned text
//   dictation->postProcess("hello", SpokenLanguage::english);
//
// Thread contract: implementations are actors. One dictation runs from begin to finish at a
// time; postProcess changes no dictation state and may come in between. finish blocks until the
// pending sentences are read (seconds); begin, append and sentenceEnded return promptly. Only
// finish may throw.

#include <span>
#include <string>

#include "NelvaCore/Dictation/DictationTypes.hpp"
#include "NelvaCore/Dictation/PipelineReport.hpp"
#include "NelvaCore/Foundation/LanguageChoice.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

class MeetingDictation {
 public:
  virtual ~MeetingDictation() = default;

  // Resets the pipeline and starts one dictation in the chosen language for the application.
  virtual void begin(LanguageChoice choice, const std::string& appBundleID) = 0;
  // Adds samples to the dictation.
  virtual void append(std::span<const float> samples) = 0;
  // A sentence of the dictation ended there.
  virtual void sentenceEnded(AudioRange range) = 0;
  // Ends the dictation; its report's final text is everything appended since begin, cleaned.
  virtual PipelineReport finish() = 0;
  // The text cleaned for the language, without touching the dictation.
  virtual std::string postProcess(const std::string& text, SpokenLanguage language) = 0;
};

}  // namespace nelva
