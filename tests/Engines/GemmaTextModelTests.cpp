// GemmaTextModel: the in-process model that is not built in fails every call, and tells a
// passed deadline apart from the missing runtime.

#include <gtest/gtest.h>

#include <functional>

#include "NelvaCore/Engines/GemmaTextModel.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

// Turns the outcome of a model call into a value the tests can compare: a thrown NelvaError is
// returned, a normal return gives nullopt. A call that wrongly succeeds therefore shows up as an
// unequal value in EXPECT_EQ, while an exception of another type passes through and fails the test
// by itself. The model is reached both directly and through a TextModel pointer.
std::optional<NelvaError> failureOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const NelvaError& error) {
    return error;
  }
  return std::nullopt;
}

const TextPrompt prompt{.prefix = "p", .body = "b", .maxTokens = 10};

TEST(GemmaTextModel, KeepsItsModelFileAndNoPrefix) {
  GemmaTextModel model("/models/gemma.gguf");
  EXPECT_EQ(model.modelURL(), "/models/gemma.gguf");
  EXPECT_FALSE(model.cachedPrefix().has_value());
}

TEST(GemmaTextModel, PrepareIsNotImplemented) {
  GemmaTextModel model("/nowhere");
  EXPECT_EQ(failureOf([&] { model.prepare(); }),
            NelvaError::notImplemented("GemmaTextModel.prepare"));
}

TEST(GemmaTextModel, CompleteFailsByDeadlineFirst) {
  GemmaTextModel model("/nowhere");
  // Read once, before the table is built, so the clock has reached or passed this value by the
  // time a case runs. "deadline now" thus expects a deadline equal to the current time to count as
  // passed, and the 60s case leaves ample room for a slow machine.
  const Deadline now = MonotonicClock::now();
  struct Case {
    const char* name;
    Deadline deadline;
    NelvaError expected;
  };
  const Case cases[] = {
      {"future deadline", now + 60s, NelvaError::notImplemented("GemmaTextModel.complete")},
      {"no deadline", noDeadline, NelvaError::notImplemented("GemmaTextModel.complete")},
      {"passed deadline", now - 1ms, NelvaError::deadlineExceeded()},
      {"deadline now", now, NelvaError::deadlineExceeded()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] { model.complete(prompt, c.deadline); }), c.expected);
  }
}

TEST(GemmaTextModel, ServesThroughTheTextModelProtocol) {
  std::shared_ptr<TextModel> model = std::make_shared<GemmaTextModel>("/nowhere");
  EXPECT_EQ(failureOf([&] { model->complete(prompt, deadlineAfter(5)); }),
            NelvaError::notImplemented("GemmaTextModel.complete"));
}

}  // namespace
}  // namespace nelva
