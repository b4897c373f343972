#pragma once

// The IndicConformer recogniser: one finished stretch of Bangla audio read by an IndicConformer
// model in the engine's own Python sidecar, as a second pass of dictation. Two variants: the
// Bangla model "indicconformer-bn" (bn120), which takes no gate, and the larger multilingual
// "indicconformer-600m" (multi600), decoded with "rnnt" and held through the LargeModelGate
// without waiting. Its reading is merged with the live words: it is not a FinalReadingEngine.
//
//   using Variant = IndicConformerEngine::Variant;
//   auto engine = std::make_shared<IndicConformerEngine>(paths, Variant::multi600);
//   engine->prepare();            // LargeModelGate::Busy while another large model is busy
//   Segment sentence = engine->transcribe(samples, context);   // the context is not used
//   engine->shutdown();
//
// Thread contract: an actor whose fields never change after construction; the model's life is
// a SidecarLifecycle, which is safe from any thread and holds no lock while a request, a load or
// the gate waits. Bounds: prepare waits at most `loadSeconds` for its load and never for the
// gate; transcribe adds at most `requestSeconds`, twice when the loaded child went away just
// before the request and the model is loaded again; shutdown at most a second past the sidecar's
// terminate grace.

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Engines/SidecarLifecycle.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/RecognitionContext.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

class IndicConformerEngine : public PreparableBatchEngine, public UnloadableEngine {
 public:
  enum class Variant { bn120, multi600 };

  struct Configuration {
    std::filesystem::path modelDirectory;  // sent as "indic" (bn120) or "indic600" (multi600)
    std::string python;                    // the interpreter that runs the sidecar
    Variant variant = Variant::bn120;
    std::shared_ptr<LargeModelGate> gate = LargeModelGate::shared();
    double loadSeconds = 300;     // the longest a "load" may take
    double requestSeconds = 120;  // the longest one recognition request may take
  };

  // No sidecar yet. findScript: where the sidecar script is (BanglaStackPaths::sidecarScript
  // when empty).
  explicit IndicConformerEngine(Configuration configuration,
                                SidecarLifecycle::ScriptLookup findScript = {});
  // The variant's folder ("indicconformer-bn" or "indicconformer-600m") inside the paths'
  // models folder, their interpreter and the shared gate.
  IndicConformerEngine(const BanglaStackPaths& paths, Variant variant);
  ~IndicConformerEngine() override;
  IndicConformerEngine(const IndicConformerEngine&) = delete;
  IndicConformerEngine& operator=(const IndicConformerEngine&) = delete;

  const std::filesystem::path& modelDirectory() const { return configuration_.modelDirectory; }
  const std::string& python() const { return configuration_.python; }
  Variant variant() const { return configuration_.variant; }
  const std::shared_ptr<LargeModelGate>& gate() const { return configuration_.gate; }
  // "indicconformer-", the variant's name, "-" and this object's identity number.
  const std::string& gateID() const { return gateID_; }

  // Loads the model unless the held process runs. The installation test is the catalogue's for
  // the variant's model, asked of the folder that contains the model folder. Throws
  // NelvaError::modelMissing with the model folder's name, NelvaError::modelMissing
  // "nelva_sidecar.py", LargeModelGate::Busy (multi600 only), or the error of "load" unchanged.
  void prepare() override;
  // The reading ("indic") as one final Bangla segment with a new id; a reply without text gives
  // no words. The context is ignored. Throws what prepare throws, NelvaError::engineNotReady
  // when nothing is loaded after it, or the request's error unchanged.
  Segment transcribe(std::span<const float> samples, const RecognitionContext& context) override;
  // Ends the sidecar process and gives the gate back; never fails.
  void shutdown() override;

  // The process held now; none before a successful load and after shutdown.
  std::shared_ptr<SidecarProcess> sidecar() const;

 private:
  const Configuration configuration_;
  const std::string gateID_;
  const std::shared_ptr<SidecarLifecycle> lifecycle_;
};

// The printed name of a variant is its case name.
template <>
struct EnumTextTable<IndicConformerEngine::Variant> {
  static constexpr std::string_view name = "IndicConformer variant";
  static constexpr std::array<EnumTextEntry<IndicConformerEngine::Variant>, 2> entries{
      {{IndicConformerEngine::Variant::bn120, "bn120"},
       {IndicConformerEngine::Variant::multi600, "multi600"}}};
};

std::ostream& operator<<(std::ostream& out, IndicConformerEngine::Variant variant);

}  // namespace nelva
