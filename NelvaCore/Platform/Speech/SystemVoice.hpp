#pragma once

// The computer's own speech voice: what reads aloud with the system voice, and whenever no voice
// model is installed. Stands on Debian's flite (the cmu_us_slt voice) for English and espeak-ng
// (its Bengali voice) for Bangla, run as programs; what they write is read back with libsndfile.
//
//   const SystemVoice::Spoken spoken =
//       SystemVoice::speak("Hello there.", SystemVoice::Language::english, deadlineAfter(60));
//   writeWave(out, spoken.samples, spoken.sampleRate);
//   SystemVoice::name(SystemVoice::Language::english);   // "flite (cmu_us_slt)"
//
// Thread contract: any thread, any number at once; speak blocks until the program has ended, at
// most until the deadline plus the moment a killed program takes to go.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"

namespace nelva::SystemVoice {

enum class Language { english, bangla };

struct Spoken {
  std::vector<float> samples;  // mono
  double sampleRate = 0;
};

// The program and voice that speak the language, as the user is told: "flite (cmu_us_slt)",
// "espeak-ng (bn)".
std::string name(Language language);
// The program that speaks the language.
std::filesystem::path program(Language language);

// The text spoken. Throws NelvaError::modelMissing naming the program when it is not installed,
// NelvaError::deadlineExceeded when it is still speaking at the deadline (it is killed), and
// std::runtime_error when it fails or what it wrote cannot be read.
Spoken speak(std::string_view text, Language language, Deadline deadline);

}  // namespace nelva::SystemVoice
