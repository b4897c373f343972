#pragma once

// The failure of the speech-analysis layer itself: a backend that cannot load its model, refuses
// a format or an operation out of order, or cannot install assets. It carries the backend's own
// sentence, which callers pass on unchanged.
//
//   throw SpeechAnalysisError("pocketsphinx analyses 16 kHz mono audio only");

#include <stdexcept>
#include <string>

namespace nelva {

class SpeechAnalysisError : public std::runtime_error {
 public:
  explicit SpeechAnalysisError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace nelva
