#pragma once

// English speech made on the spot by flite (Debian's package flite, voice cmu_us_slt, 16 kHz),
// for tests and benchmarks of the real recogniser, and the word error rate that judges what
// came back.
//
//   std::vector<float> audio = synthesizeSpeech("Please send the report.");
//   auto talk = sentencesWithPauses({"Hello there.", "How are you?"}, 0.8);
//   double wer = wordErrorRate("please send the report", "please send a report");   // 0.25

#include <string>
#include <vector>

namespace nelva::testing {

// The flite program; throws std::runtime_error when it is missing or fails.
std::vector<float> synthesizeSpeech(const std::string& text);

// The sentences spoken one after another, each followed by `pauseSeconds` of silence.
std::vector<float> sentencesWithPauses(const std::vector<std::string>& sentences,
                                       double pauseSeconds);

// The speech under a steady hiss (white noise of the same seed every time, peaks at 0.04), which
// makes the search weigh many more words.
std::vector<float> underSteadyHiss(std::vector<float> speech);

// The words of a text as a recogniser would write them: lower case ASCII, punctuation but
// apostrophes dropped.
std::vector<std::string> normalizedWords(const std::string& text);

// Word-level edit distance of the hypothesis from the reference, divided by the reference's
// word count (both normalised); 0 for two empty texts, 1 for an empty hypothesis.
double wordErrorRate(const std::string& reference, const std::string& hypothesis);

}  // namespace nelva::testing
