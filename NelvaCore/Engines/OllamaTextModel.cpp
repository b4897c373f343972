#include "NelvaCore/Engines/OllamaTextModel.hpp"

#include <algorithm>
#include <chrono>

#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {

Json ollamaChatRequest(const std::string& model, const std::string& system, const std::string& user,
                       int maxTokens) {
  Json body = Json::object();
  body["model"] = model;
  body["stream"] = false;
  body["think"] = false;
  body["keep_alive"] = OllamaOptions::keepAlive;
  // Integers on purpose: the temperature goes out as 0, not 0.0.
  body["options"] = Json{
      {"temperature", 0}, {"num_predict", maxTokens}, {"num_ctx", OllamaOptions::contextLength}};
  body["messages"] = Json::array(
      {Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
  return body;
}

OllamaTextModel::OllamaTextModel(std::string baseURL, std::string model)
    : endpoint_(OllamaEndpoint::from(baseURL)), model_(std::move(model)) {}

bool OllamaTextModel::isWarmed() const {
  std::lock_guard lock(mutex_);
  return warmed_;
}

void OllamaTextModel::prepare() {
  {
    std::lock_guard lock(mutex_);
    if (warmed_) return;
  }
  chat(warmUpSystem, warmUpUser, 1, warmUpTimeoutSeconds);
  std::lock_guard lock(mutex_);
  warmed_ = true;
}

std::string OllamaTextModel::complete(const TextPrompt& prompt, Deadline deadline) {
  const auto left = remaining(deadline);
  if (left <= MonotonicClock::duration::zero()) throw NelvaError::deadlineExceeded();
  try {
    return chat(prompt.prefix, prompt.body, prompt.maxTokens,
                std::chrono::duration<double>(left).count());
  } catch (const TransportError& error) {
    if (error.kind() == TransportError::Kind::timedOut) throw NelvaError::deadlineExceeded();
    throw;
  }
}

std::string OllamaTextModel::chat(const std::string& system, const std::string& user, int maxTokens,
                                  double timeoutSeconds) const {
  // The time limit runs from here, on the monotonic clock, and covers the whole exchange:
  // connecting, sending and the last byte of the answer. It is never an idle time-out, so a
  // server that trickles its answer cannot stretch it.
  const Deadline requestDeadline = deadlineAfter(std::max(timeoutSeconds, shortestTimeoutSeconds));
  const std::string body = JsonFields::compact(ollamaChatRequest(model_, system, user, maxTokens));
  return ollamaMessageContent(ollamaExchange(endpoint_, body, {.end = requestDeadline}), model_);
}

}  // namespace nelva
