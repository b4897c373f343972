#include "tests/Support/ScriptedTextModel.hpp"

#include <utility>

#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva::testing {

void ScriptedTextModel::answer(std::string text) {
  std::lock_guard lock(mutex_);
  answers_.push_back(Answer{.text = std::move(text), .failure = nullptr});
}

void ScriptedTextModel::answerFailure(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  answers_.push_back(Answer{.text = {}, .failure = std::move(error)});
}

void ScriptedTextModel::failPrepare(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  prepareFailure_ = std::move(error);
}

std::vector<ScriptedTextModel::Request> ScriptedTextModel::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int ScriptedTextModel::prepares() const {
  std::lock_guard lock(mutex_);
  return prepares_;
}

void ScriptedTextModel::prepare() {
  std::lock_guard lock(mutex_);
  ++prepares_;
  if (prepareFailure_) std::rethrow_exception(prepareFailure_);
}

std::string ScriptedTextModel::complete(const TextPrompt& prompt, Deadline deadline) {
  if (hasPassed(deadline)) throw NelvaError::deadlineExceeded();
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(Request{.prompt = prompt, .deadline = deadline});
  }
  // The model is thinking; the caller's deadline keeps running.
  if (!answerGate_.pass(deadline)) throw NelvaError::deadlineExceeded();
  std::lock_guard lock(mutex_);
  Answer answer;
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  if (answer.failure) std::rethrow_exception(answer.failure);
  return answer.text;
}

}  // namespace nelva::testing
