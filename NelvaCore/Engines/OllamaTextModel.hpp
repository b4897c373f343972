#pragma once

// A text model served by a local Ollama server: each prompt is one non-streaming chat request
// over HTTP (libcurl), answered with the text at message.content of the server's reply.
//
//   auto paths = BanglaStackPaths::fromEnvironment(processEnvironment());
//   auto model = std::make_shared<OllamaTextModel>(paths.ollamaURL, paths.ollamaModel);
//   model->prepare();                                  // loads the model on the server, once
//   std::string merged = model->complete(prompt, deadlineAfter(2.0));
//
// The deadline bounds the whole request, from sending to the last byte of the answer: the
// request is given what is left of it as a total time limit (never less than 50 ms), and a
// deadline that has passed before sending fails without contacting the server. Failures:
//   - the deadline passed (before sending or during the request): NelvaError::deadlineExceeded;
//   - the server cannot be reached, or another transport failure: TransportError (a time-out of
//     the warm-up stays a TransportError of kind timedOut);
//   - status 200 whose body is not JSON: JsonDecodingError;
//   - any other status, or no string at message.content: NelvaError::modelMissing with
//     "ollama <model>: <body>" (the body left out when it is not UTF-8);
//   - a prompt text that is not valid UTF-8 is sent with its bad bytes replaced by U+FFFD (the
//     compact JSON writer never throws).
//
// Thread contract: every member may be called from any thread at once. One mutex guards the
// warm-up flag and is never held during a request, so several complete calls and a prepare can
// be in flight together, each on its own connection; two prepare calls at the same moment may
// both send the warm-up. Nothing is kept on disk (no cookies, no cache).

#include <mutex>
#include <string>

#include "NelvaCore/Engines/OllamaTransport.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Foundation/TextModel.hpp"

namespace nelva {

class OllamaTextModel : public TextModel {
 public:
  // A request that did not get an HTTP answer in full.
  using TransportError = OllamaTransportError;

  // The warm-up: a one-token answer to a fixed prompt, with a minute to come.
  static constexpr const char* warmUpSystem = "Reply with OK.";
  static constexpr const char* warmUpUser = "OK";
  static constexpr double warmUpTimeoutSeconds = 60.0;
  // No request gets less time than this, however close its deadline.
  static constexpr double shortestTimeoutSeconds = 0.05;
  // Larger answers are refused (a short prompt's answer is a few kilobytes).
  static constexpr std::size_t maxAnswerBytes = ollamaMaxAnswerBytes;

  // baseURL: the server's address; text that is not a valid URL gives the loopback default
  // (BanglaStackPaths::defaultOllamaURL). model: the server's model name, sent as it is.
  OllamaTextModel(std::string baseURL, std::string model);
  OllamaTextModel(const OllamaTextModel&) = delete;
  OllamaTextModel& operator=(const OllamaTextModel&) = delete;

  // Warms the model once: after a success later calls return at once; after a failure (passed
  // on unchanged) the next call tries again.
  void prepare() override;
  // Answers the prompt before the deadline. Does not warm the model.
  std::string complete(const TextPrompt& prompt, Deadline deadline) override;

  // The base address in use and the address the chat requests go to ("<base>/api/chat").
  const std::string& baseURL() const { return endpoint_.base; }
  const std::string& chatURL() const { return endpoint_.chat; }
  const std::string& model() const { return model_; }
  bool isWarmed() const;

 private:
  // One chat request with a total time limit of `timeoutSeconds` (at least the shortest).
  std::string chat(const std::string& system, const std::string& user, int maxTokens,
                   double timeoutSeconds) const;

  // Set by the constructor, never changed after.
  const OllamaEndpoint endpoint_;
  const std::string model_;

  mutable std::mutex mutex_;
  bool warmed_ = false;
};

// The chat request body: model, stream false, think false, keep_alive "30m"
// (OllamaOptions::keepAlive), the integer options temperature 0, num_predict maxTokens and
// num_ctx 32768 (OllamaOptions::contextLength), and the messages system then user.
// A caller that needs more (an output schema) adds its keys before sending.
Json ollamaChatRequest(const std::string& model, const std::string& system, const std::string& user,
                       int maxTokens);

}  // namespace nelva
