#pragma once

// The IndicTranscribe recogniser: one finished stretch of Bangla audio read by one of the
// IndicTranscribe models (core, its INT4 build, or flex with a mode) in the engine's own Python
// sidecar. It is dictation's second pass (inside the model plan's deadline fallback) and the
// recogniser of the after-meeting pass. The core and flex models are large and held through the
// LargeModelGate; the INT4 build is not.
//
//   auto engine = IndicTranscribeEngine::dictation(paths, /*useWithoutMerge=*/true);
//   engine->prepare();               // LargeModelGate::Busy while another large model is busy
//   Segment sentence = engine->transcribe(samples, context);   // the context is not used
//   bool replaceLiveWords = engine->readingIsFinal();
//   engine->shutdown();              // frees the model; the next call loads it again
//
//   auto afterCall = IndicTranscribeEngine::afterCall(paths);  // flex "mixed" when installed
//   std::string text = afterCall->transcribe(meetingSamples);  // waits for the gate
//
// Thread contract: an actor whose fields never change after construction; the model's life is
// a SidecarLifecycle, which is safe from any thread and holds no lock while a request, a load or
// the gate waits. Several transcriptions may be in flight at once on the one process.
// Bounds: prepare waits at most `loadSeconds` for its load, and a dictation engine never waits
// for the gate; an after-meeting engine waits for the gate until the busy model's request ends
// (that request itself bounded). transcribe adds at most `requestSeconds`, twice when the loaded
// child went away just before the request and the model is loaded again. shutdown waits at most
// a second past the sidecar's terminate grace.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Engines/SidecarLifecycle.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/RecognitionContext.hpp"
#include "NelvaCore/Foundation/SpeechEngines.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

class IndicTranscribeEngine : public PreparableBatchEngine,
                              public UnloadableEngine,
                              public FinalReadingEngine {
 public:
  struct Configuration {
    std::filesystem::path modelDirectory;  // sent as "core" (or "core_int4" for an INT4 folder)
    std::string python;                    // the interpreter that runs the sidecar
    std::optional<std::string> mode;       // sent as "mode" when set
    std::string dtype = "fp32";            // "fp16" or "fp32"; sent as "dtype" but for INT4
    bool waitForGate = false;      // prepare waits for a busy large model instead of failing
    bool useWithoutMerge = false;  // the reading replaces the live text without a merge
    std::shared_ptr<LargeModelGate> gate = LargeModelGate::shared();
    double loadSeconds = 300;     // the longest a "load" may take
    double requestSeconds = 120;  // the longest one recognition request may take
  };

  // No sidecar yet. findScript: where the sidecar script is (BanglaStackPaths::sidecarScript
  // when empty).
  explicit IndicTranscribeEngine(Configuration configuration,
                                 SidecarLifecycle::ScriptLookup findScript = {});
  // The after-meeting core engine: "indic-transcribe-core" inside the paths' models folder,
  // "fp32", waiting for the gate, reading used without a merge.
  explicit IndicTranscribeEngine(const BanglaStackPaths& paths);
  ~IndicTranscribeEngine() override;
  IndicTranscribeEngine(const IndicTranscribeEngine&) = delete;
  IndicTranscribeEngine& operator=(const IndicTranscribeEngine&) = delete;

  // Dictation's second pass on the INT4 build: no gate, reading used without a merge.
  static std::shared_ptr<IndicTranscribeEngine> dictationInt4(const BanglaStackPaths& paths);
  // Dictation's second pass on the core model in "fp16"; refused at once by a busy gate.
  static std::shared_ptr<IndicTranscribeEngine> dictation(const BanglaStackPaths& paths,
                                                          bool useWithoutMerge);
  // The flex model with a mode, for the after-meeting pass: "fp32", waiting for the gate.
  static std::shared_ptr<IndicTranscribeEngine> flex(const BanglaStackPaths& paths,
                                                     std::string mode);
  // The after-meeting engine of a catalogue model: core gives the core engine, flex the flex
  // engine in mode "mixed"; any other model gives none (a null pointer).
  static std::shared_ptr<IndicTranscribeEngine> afterCall(const BanglaStackPaths& paths,
                                                          SpeechModel model);
  // The flex engine in mode "mixed" when it is installed, otherwise the core engine (installed
  // or not).
  static std::shared_ptr<IndicTranscribeEngine> afterCall(const BanglaStackPaths& paths);

  static constexpr const char* mixedMode = "mixed";

  const std::filesystem::path& modelDirectory() const { return configuration_.modelDirectory; }
  const std::string& python() const { return configuration_.python; }
  const std::optional<std::string>& mode() const { return configuration_.mode; }
  const std::string& dtype() const { return configuration_.dtype; }
  bool waitForGate() const { return configuration_.waitForGate; }
  bool useWithoutMerge() const { return configuration_.useWithoutMerge; }
  const std::shared_ptr<LargeModelGate>& gate() const { return configuration_.gate; }

  // The model folder's last path component ends with "-int4".
  bool isInt4() const;
  // "onnx/encoder.onnx.data" (INT4) or "model.safetensors" exists in the model folder.
  bool isInstalled() const;
  // The folder's last path component, then " (mode)" when a mode is set.
  std::string label() const;
  // The folder's last path component, "-" and this object's identity number.
  const std::string& gateID() const { return gateID_; }

  // Loads the model unless the held process runs: NelvaError::modelMissing with the folder's
  // name, NelvaError::modelMissing "nelva_sidecar.py", LargeModelGate::Busy (not for INT4, and
  // only when not waiting), or the error of "load" unchanged.
  void prepare() override;
  // The plain reading of the samples ("core"); the empty text when the reply has none. Throws
  // what prepare throws, NelvaError::engineNotReady when nothing is loaded after it, or the
  // request's error unchanged (the process stays held and the gate is not left busy).
  std::string transcribe(std::span<const float> samples);
  // The reading as one final Bangla segment with a new id; the context is ignored (this engine
  // takes no hotwords).
  Segment transcribe(std::span<const float> samples, const RecognitionContext& context) override;
  bool readingIsFinal() override { return configuration_.useWithoutMerge; }
  // Ends the sidecar process and gives the gate back; never fails.
  void shutdown() override;

  // The process held now; none before a successful load and after shutdown.
  std::shared_ptr<SidecarProcess> sidecar() const;

 private:
  const Configuration configuration_;
  const std::string gateID_;
  const std::shared_ptr<SidecarLifecycle> lifecycle_;
};

}  // namespace nelva
