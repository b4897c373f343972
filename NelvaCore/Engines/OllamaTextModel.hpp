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

#include <exception>
#include <mutex>
#include <string>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Foundation/TextModel.hpp"

namespace nelva {

class OllamaTextModel : public TextModel {
 public:
  // A request that did not get an HTTP answer in full.
  class TransportError : public std::exception {
   public:
    enum class Kind {
      timedOut,       // the request's time limit ran out
      cannotConnect,  // no connection to the server (refused, host not found)
      failed,         // anything else: a broken connection, an oversized or garbled answer, ...
    };

    TransportError(Kind kind, std::string description);
    Kind kind() const { return kind_; }
    const std::string& description() const { return description_; }
    bool operator==(const TransportError& other) const {
      return kind_ == other.kind_ && description_ == other.description_;
    }
    const char* what() const noexcept override { return description_.c_str(); }

   private:
    Kind kind_;
    std::string description_;
  };

  // The warm-up: a one-token answer to a fixed prompt, with a minute to come.
  static constexpr const char* warmUpSystem = "Reply with OK.";
  static constexpr const char* warmUpUser = "OK";
  static constexpr double warmUpTimeoutSeconds = 60.0;
  // No request gets less time than this, however close its deadline.
  static constexpr double shortestTimeoutSeconds = 0.05;
  // Larger answers are refused (a short prompt's answer is a few kilobytes).
  static constexpr std::size_t maxAnswerBytes = 32 << 20;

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
  const std::string& baseURL() const { return baseURL_; }
  const std::string& chatURL() const { return chatURL_; }
  const std::string& model() const { return model_; }
  bool isWarmed() const;

 private:
  // One chat request with a total time limit of `timeoutSeconds` (at least the shortest).
  std::string chat(const std::string& system, const std::string& user, int maxTokens,
                   double timeoutSeconds) const;

  // Set by the constructor, never changed after.
  std::string baseURL_;
  std::string chatURL_;
  bool loopback_ = false;  // the server is on this machine
  const std::string model_;

  mutable std::mutex mutex_;
  bool warmed_ = false;
};

// The chat request body: model, stream false, think false, keep_alive "30m", the integer options
// temperature 0, num_predict maxTokens and num_ctx 32768, and the messages system then user.
// A caller that needs more (an output schema) adds its keys before sending.
Json ollamaChatRequest(const std::string& model, const std::string& system, const std::string& user,
                       int maxTokens);

}  // namespace nelva
