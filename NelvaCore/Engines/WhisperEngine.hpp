#pragma once

// The Whisper recogniser of meetings: the model of the folder "whisper-small" in the engine's own
// Python sidecar names the language of a stretch of audio and reads English audio into text,
// optionally steered by a prompt. Its answers are optional and it never throws from them: a
// missing model, a failed load or request, empty audio or a reply without the expected text all
// give none. The model is small and takes no place in the LargeModelGate.
//
//   auto whisper = std::make_shared<WhisperEngine>(paths);
//   std::optional<std::string> tag = whisper->language(samples);        // "en", "bn", ...
//   std::optional<std::string> text = whisper->english(samples, "Quarterly review");
//   whisper->shutdown();                                                // frees the model
//
// Thread contract: an actor whose fields never change after construction; the model's life is
// a SidecarLifecycle, which is safe from any thread and holds no lock while a request or a load
// waits. Calls for several chunks may be in flight at once on the one process. Bounds: a load
// waits at most `loadSeconds`, each "wlang" or "wen" at most `requestSeconds` (twice when the
// loaded child went away just before and the model is loaded again); shutdown at most a second
// past the sidecar's terminate grace. The failures the calls swallow are reported to Diagnostics.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/MeetingWhisper.hpp"
#include "NelvaCore/Engines/SidecarLifecycle.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"

namespace nelva {

class WhisperEngine : public MeetingWhisper {
 public:
  // The threads the sidecar is told to use for the model.
  static constexpr int threads = 4;
  static constexpr double loadSeconds = 300;
  static constexpr double requestSeconds = 60;

  // No sidecar yet. findScript: where the sidecar script is (BanglaStackPaths::sidecarScript
  // when empty).
  WhisperEngine(std::filesystem::path modelDirectory, std::string python,
                SidecarLifecycle::ScriptLookup findScript = {});
  // The folder "whisper-small" inside the paths' models folder and their interpreter.
  explicit WhisperEngine(const BanglaStackPaths& paths);
  ~WhisperEngine() override;
  WhisperEngine(const WhisperEngine&) = delete;
  WhisperEngine& operator=(const WhisperEngine&) = delete;

  // Whether the folder holds an encoder ("…encoder.int8.onnx" or "…encoder.onnx"), a decoder
  // ("…decoder.int8.onnx" or "…decoder.onnx") and "…tokens.txt", by entry names; a folder that
  // cannot be listed counts as empty.
  static bool isInstalled(const std::filesystem::path& folder);
  // The test on this engine's model folder.
  bool installed() const { return isInstalled(modelDirectory_); }

  const std::filesystem::path& modelDirectory() const { return modelDirectory_; }
  const std::string& python() const { return python_; }

  // Loads the model unless the held process runs. Throws NelvaError::modelMissing
  // "whisper-small" (the folder's name) when it is not installed, NelvaError::modelMissing
  // "nelva_sidecar.py" without the script, or the error of "load" unchanged.
  void prepare();

  // The language tag of the samples ("wlang"), passed on as the sidecar gives it. None for empty
  // samples (nothing is loaded or sent) and on any failure.
  std::optional<std::string> language(std::span<const float> samples) override;
  // english(samples, none).
  std::optional<std::string> english(std::span<const float> samples) override;
  // The English text of the samples ("wen"), passed on as the sidecar gives it. The prompt is
  // trimmed of whitespace and line breaks and sent only when something is left. None for empty
  // samples (nothing is loaded or sent), on any failure and for a reply without text.
  std::optional<std::string> english(std::span<const float> samples,
                                     const std::optional<std::string>& prompt) override;

  // Ends the sidecar process; the next call loads the model again. Never fails.
  void shutdown();

  // The process held now; none before a successful load and after shutdown.
  std::shared_ptr<SidecarProcess> sidecar() const;

 private:
  // One request under the lifecycle; none on any failure.
  std::optional<SidecarProcess::Reply> ask(const std::string& op, Json fields);

  const std::filesystem::path modelDirectory_;
  const std::string python_;
  const std::shared_ptr<SidecarLifecycle> lifecycle_;
};

}  // namespace nelva
