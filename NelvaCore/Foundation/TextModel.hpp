#pragma once

// A local language model answering one prompt under a deadline.
//
//   model->prepare();
//   std::string answer = model->complete(
//       TextPrompt{.prefix = "Merge the two readings.", .body = readings, .maxTokens = 400},
//       deadlineAfter(2.0));                 // NelvaError::deadlineExceeded when too late
//
// Thread contract: every implementation is an actor and serialises its own calls.

#include <string>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

class TextModel {
 public:
  virtual ~TextModel() = default;

  // Loads or warms the model so that the first answer is fast.
  virtual void prepare() = 0;

  // Answers with prefix as the system instructions, body as the user text and at most maxTokens
  // tokens. The deadline is an instant of the monotonic clock; the model derives its own time-out
  // from what is left. Throws NelvaError::deadlineExceeded when the deadline has already passed
  // at the call (without contacting the model) or passes before the answer arrives (a transport
  // time-out counts as that); other failures are thrown as they come.
  virtual std::string complete(const TextPrompt& prompt, Deadline deadline) = 0;
};

}  // namespace nelva
