#pragma once

// An in-memory text model for tests: scripted answers in order, injected failures, a gate that
// holds answers back, and the prompts and deadlines it was given. It keeps the deadline rules of
// the contract: a deadline already passed fails without contacting the model, and one that
// passes while the answer is held back fails too.
//
//   auto model = std::make_shared<ScriptedTextModel>();
//   model->answer("merged text");
//   model->complete(TextPrompt{.prefix = "p", .body = "b", .maxTokens = 400}, deadlineAfter(2));
//   model->requests().front().prompt.body;   // "b"

#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Foundation/TextModel.hpp"
#include "tests/Support/CallGate.hpp"

namespace nelva::testing {

class ScriptedTextModel : public TextModel {
 public:
  // The script: answers in order; with nothing scripted the answer is the empty text.
  void answer(std::string text);
  void answerFailure(std::exception_ptr error);
  // Every later prepare throws the error (none: prepare succeeds again).
  void failPrepare(std::exception_ptr error);
  // Calls of complete that reached the model wait here (open at first), within their deadline.
  CallGate& answerGate() { return answerGate_; }

  // What happened.
  struct Request {
    TextPrompt prompt;
    Deadline deadline;
  };
  // The calls that reached the model, in order.
  std::vector<Request> requests() const;
  int prepares() const;

  // The contract.
  void prepare() override;
  std::string complete(const TextPrompt& prompt, Deadline deadline) override;

 private:
  struct Answer {
    std::string text;
    std::exception_ptr failure;
  };

  CallGate answerGate_;
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::exception_ptr prepareFailure_;
  std::vector<Request> requests_;
  int prepares_ = 0;
};

}  // namespace nelva::testing
