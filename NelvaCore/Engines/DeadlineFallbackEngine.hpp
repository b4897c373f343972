#pragma once

// Dictation's Bangla second pass on a strong model with a smaller one behind it. Every sentence
// goes to the primary and is timed against a per-sentence budget; after `strikes` sentences in a
// row that were late or failed, or as soon as the primary's model turns out not to be installed,
// the wrapper moves to the fallback for good, keeps the reason, and unloads the primary in the
// background. A sentence the primary fails, or cannot take because the large-model gate is held
// by another busy model, is answered by the fallback; the primary's failure never reaches the
// caller, the fallback's does.
//
//   using Variant = IndicConformerEngine::Variant;
//   auto engine = std::make_shared<DeadlineFallbackEngine>(DeadlineFallbackEngine::Configuration{
//       .primary = IndicTranscribeEngine::dictation(paths, true),
//       .fallback = std::make_shared<IndicConformerEngine>(paths, Variant::bn120),
//       .budgetMs = 650, .strikes = 3});
//   Segment sentence = engine->transcribe(samples, context);
//   if (engine->usingFallback()) log(*engine->reason());     // "3 sentences over 650 ms"
//
// Thread contract: an actor. One mutex guards the counter, the switch and the last source; it
// is never held while a wrapped engine works, so calls may overlap, and the counter and the
// switch change only after a call has returned. transcribe and prepare block for as long as the
// wrapped engines' own calls do (their headers give the bounds); the primary's unload after a
// switch runs on the shared TaskPool, never on the caller's thread. shutdown blocks for both
// engines' shutdowns.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/RecognitionContext.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

class DeadlineFallbackEngine : public PreparableBatchEngine,
                               public FinalReadingEngine,
                               public UnloadableEngine {
 public:
  using Clock = std::function<Deadline()>;

  struct Configuration {
    std::shared_ptr<BatchSpeechEngine> primary;
    std::shared_ptr<BatchSpeechEngine> fallback;
    // The time the primary has for one sentence; a sentence is late when it takes longer.
    double budgetMs = 0;
    // Late or failed sentences in a row that make the wrapper switch.
    int strikes = 3;
    // Where the budget's instants come from; the monotonic clock when empty.
    Clock clock;
  };

  // Throws std::invalid_argument naming the field when an engine is missing or budgetMs is not a
  // finite number (a reason could not show it as whole milliseconds).
  explicit DeadlineFallbackEngine(Configuration configuration);

  const std::shared_ptr<BatchSpeechEngine>& primary() const { return configuration_.primary; }
  const std::shared_ptr<BatchSpeechEngine>& fallback() const { return configuration_.fallback; }
  double budgetMs() const { return configuration_.budgetMs; }
  int strikes() const { return configuration_.strikes; }

  // True once switched; never false again.
  bool usingFallback() const;
  // Why it switched: "<strikes> sentences over <budget> ms", "failed <strikes> times: <error>"
  // or "<model> is not installed"; none before the switch. The first reason stays.
  std::optional<std::string> reason() const;
  // Whether the last reading came from the fallback.
  bool lastUsedFallback() const;

  // Before the switch, prepares the primary and nothing else when that succeeds. A primary whose
  // model is missing switches; any other failure of it is set aside (no strike). Then, after a
  // switch or a failure, the fallback is prepared and its failure is thrown.
  void prepare() override;
  // The primary's reading, or the fallback's (see above). Throws only the fallback's errors.
  Segment transcribe(std::span<const float> samples, const RecognitionContext& context) override;
  // Asks the engine the last reading came from (the fallback once switched); false when that
  // engine does not say.
  bool readingIsFinal() override;
  // Unloads the primary, then the fallback, whatever the state; changes nothing else.
  void shutdown() override;

 private:
  // Switches unless already switched, and unloads the primary on the shared pool.
  void switchToFallback(std::string why);
  // Answers a sentence with the fallback, preparing it first when it can be prepared.
  Segment fromFallback(std::span<const float> samples, const RecognitionContext& context);
  std::string lateReason() const;
  Deadline now() const;

  const Configuration configuration_;

  mutable std::mutex lock_;
  bool usingFallback_ = false;
  std::optional<std::string> reason_;
  bool lastUsedFallback_ = false;
  int lateInARow_ = 0;
};

}  // namespace nelva
