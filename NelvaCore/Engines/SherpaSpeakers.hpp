#pragma once

// The speaker model of meeting diarization: a speaker segmentation model and a speaker embedding
// model (sherpa-onnx) run in the backend's own Python sidecar. For one block of audio it finds
// who spoke when, with an embedding per block-local speaker; for a stretch of one voice it gives
// that voice's embedding. Audio reaches the sidecar as an "f32" sample file in a private folder
// of its own (0700 folder, 0600 file), removed when the call ends, whether it succeeded or not.
//
//   SherpaSpeakers speakers(paths.python, SpeakerModelPaths(), /*threads=*/2,
//                           /*clusterThreshold=*/0.5);
//   LocalDiarization block = speakers.diarize(samples, /*speakers=*/2);
//   std::vector<float> voice = speakers.embed(oneVoice);
//   speakers.shutdown();                      // the next call starts and loads a new sidecar
//
// The models are loaded on the first call. A loaded model belongs to the child it was loaded
// into: when that child has died, the next call loads the models again in a new one.
//
// Thread contract: every call may come from any thread at once; several diarizations may be in
// flight in the one sidecar, each with its own file. The model's life is a SidecarLifecycle,
// which holds no lock while a request or a load waits, and takes preparations one at a time, so
// calls that overlap on a cold backend start one child and load once. Bounds: a load waits at
// most `loadSeconds`, a request `requestSeconds` (twice both when the loaded child went away
// just before the request); shutdown at most a second past the sidecar's terminate grace.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Engines/LocalDiarization.hpp"
#include "NelvaCore/Engines/SidecarLifecycle.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Engines/SpeakerBlockBackend.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

// Where the two speaker models are.
struct SpeakerModelPaths {
  std::string folder;

  // The given folder; with none, NELVA_SPEAKER_MODELS of this process's environment when
  // present (any value), else defaultFolder().
  explicit SpeakerModelPaths(std::optional<std::string> folder = std::nullopt);

  bool operator==(const SpeakerModelPaths& other) const { return folder == other.folder; }

  // "<folder>/sherpa-onnx-pyannote-segmentation-3-0/model.onnx".
  std::filesystem::path segmentation() const;
  // "<folder>/3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx".
  std::filesystem::path embedding() const;
  // Something exists at both model paths.
  bool available() const;

  // The folder "speakers" in the models folder of this process's environment.
  static std::string defaultFolder();
};

class SherpaSpeakers : public SpeakerBlockBackend {
 public:
  struct Configuration {
    std::string python;  // the interpreter that runs the sidecar
    SpeakerModelPaths paths;
    int threads = 1;                // threads the sidecar may give the models
    double clusterThreshold = 0.5;  // sent with every diarization
    double loadSeconds = 300;       // the longest a "load" may take
    double requestSeconds = 120;    // the longest one diarization or embedding may take
  };

  // Starts nothing. Throws std::invalid_argument when clusterThreshold is not a finite number
  // (it could not be sent). findScript: where the sidecar script is
  // (BanglaStackPaths::sidecarScript when empty).
  SherpaSpeakers(std::string python, SpeakerModelPaths paths, int threads, double clusterThreshold);
  explicit SherpaSpeakers(Configuration configuration,
                          SidecarLifecycle::ScriptLookup findScript = {});
  ~SherpaSpeakers() override;
  SherpaSpeakers(const SherpaSpeakers&) = delete;
  SherpaSpeakers& operator=(const SherpaSpeakers&) = delete;

  const std::string& python() const { return configuration_.python; }
  const SpeakerModelPaths& paths() const { return configuration_.paths; }
  int threads() const { return configuration_.threads; }
  double clusterThreshold() const { return configuration_.clusterThreshold; }

  // Who spoke when in the block, the speaker count left to the model.
  LocalDiarization diarize(std::span<const float> samples) override;
  // The same with an expected count (below 1 counts as 1). Throws NelvaError::modelMissing
  // "speaker models in <folder>" (nothing started), NelvaError::modelMissing "nelva_sidecar.py",
  // the sample file's std::system_error (nothing sent), or the sidecar's failure of "load" or
  // "diarize" unchanged. A reply without usable parts gives an empty result.
  LocalDiarization diarize(std::span<const float> samples, std::optional<int> speakers) override;
  // The voice embedding of the samples; throws as diarize does.
  std::vector<float> embed(std::span<const float> samples) override;
  // Ends the sidecar, if any; the next call loads again. Never fails.
  void shutdown();

  // The process held now; none before a successful load and after shutdown.
  std::shared_ptr<SidecarProcess> sidecar() const;
  // How many calls wait for another call's loading right now; lets a test act once calls are
  // known to overlap (the answer may be stale when read).
  std::size_t waitingPreparations() const { return lifecycle_->waitingPrepares(); }

  // The fields of "diarize": "f32" the file, "threshold", and "num_speakers" -1 without a count,
  // else the count raised to at least 1.
  static Json diarizeRequest(const std::string& file, double threshold,
                             std::optional<int> speakers);
  // The reply read leniently, part by part, since the sidecar script is ours but its model code
  // is not: "segments" elements that are exactly three numbers (start, end, speaker) and
  // "embeddings" members whose key is a decimal integer ("+2", "-1") and whose value is an array
  // (its numbers kept); every other element or member is skipped on its own.
  static LocalDiarization parse(const Json& reply);
  static LocalDiarization parse(const SidecarProcess::Reply& reply);
  // The numbers of the reply's "embedding" array, others skipped; empty without one.
  static std::vector<float> parseEmbedding(const Json& reply);

 private:
  // Loads the models (unless loaded), then sends the op with the samples' file.
  SidecarProcess::Reply send(const std::string& op, std::span<const float> samples, Json fields);

  const Configuration configuration_;
  const std::shared_ptr<SidecarLifecycle> lifecycle_;
};

}  // namespace nelva
