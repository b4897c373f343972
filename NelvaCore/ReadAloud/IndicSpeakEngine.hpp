#pragma once

// The Bangla read-aloud voice: the indic-speak text-to-speech model (with the SNAC audio codec)
// in the engine's own Python sidecar. It renders one text at a time (speak, which returns the
// samples) or a job of pieces in the background (begin and the PieceVoice operations). Its
// model is a large one: prepare takes the LargeModelGate, waiting while another large model is
// busy, and the engine is busy from speak's request to its answer and from a successful begin
// until a poll says nothing is left, cancel runs, or a poll finds the sidecar gone. Without the
// model's Python packages the sidecar speaks with Debian's espeak-ng instead.
//
//   auto engine = std::make_shared<IndicSpeakEngine>(paths, LargeModelGate::shared());
//   std::vector<float> audio = engine->speak(ReadAloudText::forVoice(text), ReadAloudVoice::rani);
//   engine->begin(pieces, ReadAloudVoice::mac);       // then poll() until left is 0
//   engine->shutdown();
//
// Piece files live in the engine's private scratch folder: "piece-N.f32" for speak, and pieces
// named after "read-N" for a job; speak and begin share the counter N. Before every load the
// model's MLX cache folder ("indic-speak-mlx" in the models folder) is removed, links inside it
// as links, and nothing else.
//
// Thread contract: an actor. One mutex guards the counter, the current job and its busy mark
// and is never held while the sidecar or the gate is waited on. Bounds: prepare waits for the
// gate without a limit of its own (until no other holder is busy) and then at most
// `loadSeconds` for the load; speak at most `renderSeconds`; begin, poll and cancel at most
// `requestSeconds` each (a poll also the sidecar's 400 ms budget); shutdown at most a second past
// the sidecar's terminate grace.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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

class IndicSpeakEngine : public PieceVoice, public UnloadableEngine {
 public:
  static constexpr double sampleRate = 24000.0;
  static constexpr int pollBudgetMs = 400;

  struct Configuration {
    std::filesystem::path models;  // holds "indic-speak", "snac-24khz" and "indic-speak-mlx"
    std::string python;            // the interpreter that runs the sidecar
    std::shared_ptr<LargeModelGate> gate = LargeModelGate::shared();
    double loadSeconds = 300;    // the longest a "load" may take
    double renderSeconds = 120;  // the longest one "speak" may take
    double requestSeconds = 30;  // the longest a job request may take
  };

  // No sidecar, no gate registration and no scratch folder yet. findScript: where the sidecar
  // script is (BanglaStackPaths::sidecarScript when empty).
  explicit IndicSpeakEngine(Configuration configuration,
                            SidecarLifecycle::ScriptLookup findScript = {});
  // The paths' models folder and interpreter, and the given gate.
  IndicSpeakEngine(const BanglaStackPaths& paths, std::shared_ptr<LargeModelGate> gate);
  ~IndicSpeakEngine() override;
  IndicSpeakEngine(const IndicSpeakEngine&) = delete;
  IndicSpeakEngine& operator=(const IndicSpeakEngine&) = delete;

  std::filesystem::path modelDirectory() const { return configuration_.models / "indic-speak"; }
  std::filesystem::path snacDirectory() const { return configuration_.models / "snac-24khz"; }
  std::filesystem::path mlxDirectory() const { return configuration_.models / "indic-speak-mlx"; }
  const std::string& python() const { return configuration_.python; }
  const std::shared_ptr<LargeModelGate>& gate() const { return configuration_.gate; }
  // "indic-speak-" and this object's identity number.
  const std::string& gateID() const { return gateID_; }
  // "model.safetensors" and "vocos/best.pt" in the model folder, "pytorch_model.bin" in the
  // codec's.
  bool isInstalled() const;
  // The text `backend` of the last successful load's answer; none before one, or when that
  // answer had none.
  std::optional<std::string> backend() const;

  // Loads the model unless the loaded sidecar runs: the installation and script checks, the MLX
  // cache folder removed, the gate taken (waiting), then "load". Throws
  // NelvaError::modelMissing("indic-speak"), NelvaError::modelMissing("nelva_sidecar.py") or the
  // error of "load" (the new process ended and the gate given back).
  void prepare();
  // The samples (24 kHz) of one text in the voice (mac: the first named voice's speaker).
  // Throws what prepare throws, NelvaError::engineNotReady, std::system_error when the scratch
  // folder or the piece file cannot be made or read, or the request's error (the piece file
  // deleted).
  std::vector<float> speak(const std::string& text, ReadAloudVoice voice);
  // Starts rendering the pieces; the engine stays busy until the job ends. Throws what prepare
  // throws, NelvaError::engineNotReady, std::system_error for the scratch folder, or the
  // request's error (busy cleared).
  void begin(const std::vector<std::string>& texts, ReadAloudVoice voice);
  // The pieces finished since the last poll; a poll that says nothing is left clears busy.
  // Throws NelvaError::engineNotReady without a loaded sidecar and the request's error; when the
  // sidecar is gone either way (never loaded, ended, its child exited) busy is cleared too,
  // otherwise it stays. A piece file that cannot be read throws std::system_error.
  PiecePoll poll() override;
  // Sends "speak_cancel" when a sidecar is loaded (its failure ignored) and clears busy.
  void cancel() override;
  // Ends the sidecar process, clears busy and leaves the gate; never fails.
  void shutdown() override;

  // A piece file's bytes as samples: little-endian floats, non-finite ones 0.
  static std::vector<float> samples(std::span<const std::uint8_t> bytes) {
    return decodePieceSamples(bytes);
  }

  std::shared_ptr<SidecarProcess> sidecar() const;
  std::optional<std::filesystem::path> scratch() const { return scratch_.path(); }

 private:
  // The scratch folder and the next render's number.
  std::pair<std::filesystem::path, std::uint64_t> nextRender();
  // Counts one render in flight with the gate (nothing without a gate).
  LargeModelGate::BusyMark markBusy() const;
  // Ends the job's busy mark, outside this engine's lock.
  void endJob();

  const Configuration configuration_;
  const std::string gateID_;
  const std::shared_ptr<SidecarLifecycle> lifecycle_;
  ScratchFolder scratch_{"nelva-speak"};

  mutable std::mutex lock_;
  std::uint64_t counter_ = 0;
  std::string job_;                   // "read-N" of the job begun last
  LargeModelGate::BusyMark jobBusy_;  // held from a successful begin until the job ends
  std::optional<std::string> backend_;
};

}  // namespace nelva
