#pragma once

// The English read-aloud voice: the Chatterbox text-to-speech model in the engine's own Python
// sidecar, which renders a job's pieces in the background into piece files in the engine's
// private scratch folder; poll hands back the finished ones. Without the model's Python packages
// the sidecar speaks with Debian's flite (cmu_us_slt) instead, writing the same piece files.
//
//   auto engine = std::make_shared<ChatterboxEngine>(paths);
//   engine->begin(ReadAloudText::readingPieces(text, 120, 60), EnglishVoice::maya);
//   PiecePoll polled = engine->poll();        // until polled.left is 0
//   engine->shutdown();
//
// Thread contract: an actor. One mutex guards the job counter and the current job's name and is
// never held while the sidecar is waited on, so cancel may run while a poll waits. The model's
// life is a SidecarLifecycle. Bounds: prepare waits at most `loadSeconds` for its load; begin,
// poll and cancel at most `requestSeconds` each (a poll also the sidecar's 400 ms budget);
// shutdown at most a second past the sidecar's terminate grace.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Engines/SidecarLifecycle.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/ReadAloud/PieceFiles.hpp"
#include "NelvaCore/ReadAloud/PieceVoice.hpp"
#include "NelvaCore/ReadAloud/ReadAloudVoices.hpp"

namespace nelva {

class ChatterboxEngine : public PieceVoice, public UnloadableEngine {
 public:
  static constexpr double sampleRate = 24000.0;
  // Seconds of synthesis per second of audio, for ReadAloudText::safeStart.
  static constexpr double slowdown = 0.6;
  static constexpr int pollBudgetMs = 400;

  struct Configuration {
    std::filesystem::path modelDirectory;  // sent as "chatterbox"
    std::string python;                    // the interpreter that runs the sidecar
    double loadSeconds = 300;              // the longest a "load" may take
    double requestSeconds = 30;            // the longest a job request may take
  };

  // No sidecar and no scratch folder yet. findScript: where the sidecar script is
  // (BanglaStackPaths::sidecarScript when empty).
  explicit ChatterboxEngine(Configuration configuration,
                            SidecarLifecycle::ScriptLookup findScript = {});
  // The paths' "chatterbox-turbo" folder and interpreter.
  explicit ChatterboxEngine(const BanglaStackPaths& paths);
  ~ChatterboxEngine() override;
  ChatterboxEngine(const ChatterboxEngine&) = delete;
  ChatterboxEngine& operator=(const ChatterboxEngine&) = delete;

  const std::filesystem::path& modelDirectory() const { return configuration_.modelDirectory; }
  const std::string& python() const { return configuration_.python; }
  // Whether the model's seven files are in its folder.
  bool isInstalled() const;

  // Loads the model unless the loaded sidecar runs, then makes the scratch folder (a failure to
  // make it is left to the job that needs it). Throws NelvaError::modelMissing
  // ("chatterbox-turbo"), NelvaError::modelMissing("nelva_sidecar.py") or the error of "load".
  void prepare();
  // Starts rendering the pieces in the voice (mac: the first named voice). Throws
  // NelvaError::modelMissing("ChatterboxVoices") when the voice's folder is missing (before
  // anything starts), what prepare throws, NelvaError::engineNotReady when nothing is loaded
  // after it, std::system_error when the scratch folder cannot be made, or the request's error.
  void begin(const std::vector<std::string>& texts, EnglishVoice voice);
  // The pieces finished since the last poll, read from the job's piece files and deleted.
  // Throws NelvaError::engineNotReady without a loaded sidecar, the request's error, or
  // std::system_error for a piece file that cannot be read.
  PiecePoll poll() override;
  // Sends "speak_cancel" when a sidecar is loaded; never fails.
  void cancel() override;
  // Ends the sidecar process; never fails.
  void shutdown() override;

  // The process held now; none before a successful load and after shutdown.
  std::shared_ptr<SidecarProcess> sidecar() const;
  // The scratch folder once made.
  std::optional<std::filesystem::path> scratch() const { return scratch_.path(); }

 private:
  const Configuration configuration_;
  const std::shared_ptr<SidecarLifecycle> lifecycle_;
  ScratchFolder scratch_{"nelva-chatterbox"};

  mutable std::mutex lock_;
  std::uint64_t counter_ = 0;
  std::string job_;  // "read-N" of the job begun last
};

}  // namespace nelva
