/*
 * Sends a sentence to the primary, times it, and turns late or failed results into strikes that
 * can end in switchToFallback; from then on transcribe and prepare go straight to the fallback.
 * The mutex covers only short reads and writes of the shared flags. It must be released before an
 * engine works, and also before switchToFallback, which locks it again itself. lastUsedFallback_
 * links a reading to a later readingIsFinal call, so when sentences overlap it reflects whichever
 * updated it last.
 */
#include "NelvaCore/Engines/DeadlineFallbackEngine.hpp"

#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"

namespace nelva {
namespace {

constexpr const char* component = "DeadlineFallbackEngine";

// How a primary's failure counts.
struct PrimaryFailure {
  // A missing model switches at once, busy passes one sentence to the fallback without a strike,
  // and other adds a strike.
  enum class Kind { missing, busy, other } kind = Kind::other;
  std::string text;  // the model's name for `missing`, the failure's description otherwise
};

// Rethrows the stored exception so that the handlers can sort it by type. The specific handlers
// must stay ahead of std::exception, or a missing model or a held gate could be counted as an
// ordinary failure.
PrimaryFailure classify(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const NelvaError& error) {
    if (error.kind() == NelvaError::Kind::modelMissing) {
      // Carries the bare text, not what(), because notInstalled builds its sentence around the
      // model's name.
      return {PrimaryFailure::Kind::missing, error.text()};
    }
    return {PrimaryFailure::Kind::other, error.what()};
  } catch (const LargeModelGate::Busy&) {
    return {PrimaryFailure::Kind::busy, {}};
  } catch (const std::exception& error) {
    return {PrimaryFailure::Kind::other, error.what()};
  } catch (...) {
    return {PrimaryFailure::Kind::other, "unknown error"};
  }
}

std::string notInstalled(const std::string& model) { return model + " is not installed"; }

}  // namespace

DeadlineFallbackEngine::DeadlineFallbackEngine(Configuration configuration)
    : configuration_(std::move(configuration)) {
  if (!configuration_.primary) throw std::invalid_argument("primary: no engine");
  if (!configuration_.fallback) throw std::invalid_argument("fallback: no engine");
  // A NaN budget would also make the lateness comparison false for every sentence, so slowness
  // could never cause a switch.
  if (!std::isfinite(configuration_.budgetMs)) {
    throw std::invalid_argument("budgetMs: not a finite number");
  }
}

bool DeadlineFallbackEngine::usingFallback() const {
  std::lock_guard guard(lock_);
  return usingFallback_;
}

std::optional<std::string> DeadlineFallbackEngine::reason() const {
  std::lock_guard guard(lock_);
  return reason_;
}

bool DeadlineFallbackEngine::lastUsedFallback() const {
  std::lock_guard guard(lock_);
  return lastUsedFallback_;
}

Deadline DeadlineFallbackEngine::now() const {
  return configuration_.clock ? configuration_.clock() : MonotonicClock::now();
}

std::string DeadlineFallbackEngine::lateReason() const {
  // The budget is cut to whole milliseconds, not rounded: 650.9 is shown as 650.
  return std::to_string(configuration_.strikes) + " sentences over " +
         std::to_string(static_cast<long long>(std::trunc(configuration_.budgetMs))) + " ms";
}

void DeadlineFallbackEngine::switchToFallback(std::string why) {
  {
    std::lock_guard guard(lock_);
    // Overlapping sentences can strike out together; only the first gets past this check, so its
    // reason stays and the unload is queued once.
    if (usingFallback_) return;
    usingFallback_ = true;
    reason_ = std::move(why);
  }
  // The next sentence already goes to the fallback; freeing the primary's model must not hold
  // up the sentence that caused the switch.
  if (auto unloadable = std::dynamic_pointer_cast<UnloadableEngine>(configuration_.primary)) {
    // The task holds its own shared_ptr, so the primary stays alive even if this wrapper is
    // destroyed before the task runs.
    TaskPool::shared().submit([unloadable] { unloadable->shutdown(); });
  }
}

Segment DeadlineFallbackEngine::fromFallback(std::span<const float> samples,
                                             const RecognitionContext& context) {
  // Done for each fallback sentence, so a switch in the middle of dictation needs no separate
  // prepare call from outside.
  if (auto preparable = std::dynamic_pointer_cast<PreparableBatchEngine>(configuration_.fallback)) {
    preparable->prepare();
  }
  return configuration_.fallback->transcribe(samples, context);
}

void DeadlineFallbackEngine::prepare() {
  auto preparablePrimary = std::dynamic_pointer_cast<PreparableBatchEngine>(configuration_.primary);
  if (!usingFallback() && preparablePrimary) {
    try {
      preparablePrimary->prepare();
      return;
    } catch (...) {
      const PrimaryFailure failure = classify(std::current_exception());
      if (failure.kind == PrimaryFailure::Kind::missing) {
        switchToFallback(notInstalled(failure.text));
      } else {
        // The sentences will try the primary again; the fallback is made ready meanwhile.
        Diagnostics::report(component, "primary engine could not prepare", failure.text);
      }
    }
  }
  // Also reached when the primary has no prepare step of its own, so the fallback can be made
  // ready without any switch or failure.
  if (auto preparable = std::dynamic_pointer_cast<PreparableBatchEngine>(configuration_.fallback)) {
    preparable->prepare();
  }
}

Segment DeadlineFallbackEngine::transcribe(std::span<const float> samples,
                                           const RecognitionContext& context) {
  bool switched = false;
  {
    std::lock_guard guard(lock_);
    switched = usingFallback_;
    if (switched) lastUsedFallback_ = true;
  }
  if (switched) return fromFallback(samples, context);

  const Deadline started = now();
  std::exception_ptr primaryFailure;
  std::optional<Segment> reading;
  try {
    reading = configuration_.primary->transcribe(samples, context);
  } catch (...) {
    primaryFailure = std::current_exception();
  }

  if (reading) {
    const double elapsedMs = millisecondsBetween(started, now());
    bool struckOut = false;
    {
      std::lock_guard guard(lock_);
      // A sentence within the budget clears the run. With a budget of 650 and 3 strikes, times of
      // 700, 600, 700, 700 and 700 ms count 1, 0, 1, 2, 3 and switch on the last; exactly 650 ms
      // is on time.
      lateInARow_ = elapsedMs > configuration_.budgetMs ? lateInARow_ + 1 : 0;
      struckOut = lateInARow_ >= configuration_.strikes;
      lastUsedFallback_ = false;
    }
    // The late reading is still returned below; the switch affects only sentences that start after
    // it.
    if (struckOut) switchToFallback(lateReason());
    return std::move(*reading);
  }

  const PrimaryFailure failure = classify(primaryFailure);
  Diagnostics::report(component, "primary engine failed a sentence", failure.text);
  switch (failure.kind) {
    case PrimaryFailure::Kind::missing: switchToFallback(notInstalled(failure.text)); break;
    // Neither adds a strike nor clears the run, so late sentences on both sides of a busy one
    // still add up.
    case PrimaryFailure::Kind::busy: break;
    case PrimaryFailure::Kind::other: {
      bool struckOut = false;
      {
        std::lock_guard guard(lock_);
        // Failures share the counter with late sentences, so a mixed run can switch too; the kind
        // of the last strike decides the wording of the reason.
        ++lateInARow_;
        struckOut = lateInARow_ >= configuration_.strikes;
      }
      if (struckOut) {
        switchToFallback("failed " + std::to_string(configuration_.strikes) +
                         " times: " + failure.text);
      }
      break;
    }
  }
  {
    // Recorded before the fallback runs, so it stays true even if the fallback throws.
    std::lock_guard guard(lock_);
    lastUsedFallback_ = true;
  }
  return fromFallback(samples, context);
}

bool DeadlineFallbackEngine::readingIsFinal() {
  bool fallbackAnswered = false;
  {
    std::lock_guard guard(lock_);
    fallbackAnswered = lastUsedFallback_ || usingFallback_;
  }
  const auto& engine = fallbackAnswered ? configuration_.fallback : configuration_.primary;
  if (auto final = std::dynamic_pointer_cast<FinalReadingEngine>(engine)) {
    return final->readingIsFinal();
  }
  return false;
}

// After a switch the pool task may have shut the primary down already or be doing so now, so a
// primary's shutdown has to bear a second, possibly overlapping call.
void DeadlineFallbackEngine::shutdown() {
  if (auto primary = std::dynamic_pointer_cast<UnloadableEngine>(configuration_.primary)) {
    primary->shutdown();
  }
  if (auto fallback = std::dynamic_pointer_cast<UnloadableEngine>(configuration_.fallback)) {
    fallback->shutdown();
  }
}

}  // namespace nelva
