/*
 * Stores a model path and refuses each request by throwing, with the deadline checked first so
 * that a late call reports its lateness rather than the absent runtime.
 */
#include "NelvaCore/Engines/GemmaTextModel.hpp"

#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {

GemmaTextModel::GemmaTextModel(std::filesystem::path modelURL) : modelURL_(std::move(modelURL)) {}

void GemmaTextModel::prepare() { throw NelvaError::notImplemented("GemmaTextModel.prepare"); }

std::string GemmaTextModel::complete(const TextPrompt&, Deadline deadline) {
  if (hasPassed(deadline)) throw NelvaError::deadlineExceeded();
  throw NelvaError::notImplemented("GemmaTextModel.complete");
}

}  // namespace nelva
