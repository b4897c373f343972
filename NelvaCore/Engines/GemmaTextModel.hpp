#pragma once

// The place of a text model run inside this process from a model file. No in-process runtime is
// built into the library, so every call fails: prepare with notImplemented, complete with
// deadlineExceeded when the deadline has already passed and with notImplemented otherwise. The
// model file is kept, never read.
//
//   GemmaTextModel model(modelsFolder / "gemma.gguf");
//   model.complete(prompt, deadlineAfter(2.0));   // NelvaError::notImplemented
//
// Thread contract: nothing in it changes; every member may be called from any thread at once.

#include <filesystem>
#include <optional>
#include <string>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Foundation/TextModel.hpp"

namespace nelva {

class GemmaTextModel : public TextModel {
 public:
  explicit GemmaTextModel(std::filesystem::path modelURL);

  // Throws NelvaError::notImplemented("GemmaTextModel.prepare").
  void prepare() override;
  // Throws NelvaError::deadlineExceeded when the deadline has passed, else
  // NelvaError::notImplemented("GemmaTextModel.complete"); the prompt is not looked at.
  std::string complete(const TextPrompt& prompt, Deadline deadline) override;

  const std::filesystem::path& modelURL() const { return modelURL_; }
  // The system text whose state a runtime would keep between calls; never set here.
  const std::optional<std::string>& cachedPrefix() const { return cachedPrefix_; }

 private:
  const std::filesystem::path modelURL_;
  const std::optional<std::string> cachedPrefix_;
};

}  // namespace nelva
