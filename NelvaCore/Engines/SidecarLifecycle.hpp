#pragma once

// The life of a batch engine's model in its own sidecar process, shared by the engines that run
// one model each in the Python sidecar: the model is loaded lazily, into a fresh process whenever
// the old one has exited; large models are held through the LargeModelGate, so loading one shuts
// the other large model down; a failed load leaves no process and no gate holder behind; shutdown
// frees the model by ending the process. An engine keeps one of these (made by make_shared) and
// adds only its own requests and the shape of their answers.
//
//   auto lifecycle = SidecarLifecycle::make({
//       .modelDirectory = paths.coreDirectory(),
//       .python = paths.python,
//       .isInstalled = [folder] { return std::filesystem::exists(folder / "model.safetensors"); },
//       .loadFields = {{"core", folder.string()}, {"dtype", "fp16"}},
//       .gate = SidecarLifecycle::GateUse{.gate = LargeModelGate::shared(),
//                                         .id = "indic-transcribe-core-" + std::to_string(n),
//                                         .acquire = true, .markBusy = true}});
//   auto reply = lifecycle->request("core", {{"pcm", SidecarProcess::encode(samples)}});
//   lifecycle->shutdown();
//
// Thread contract: every operation may be called from any thread at once. One mutex guards the
// held process and is never held while a request, a load, the gate or the process itself is
// waited on, so recognition requests of several threads are in flight together. Prepares are
// taken one at a time: a prepare that overlaps another waits for it and then looks again, so
// overlapping prepares start one process and load once. A shutdown during a load ends the
// loading process too (that prepare then fails with the request's "terminated", or, when the
// load had already been answered, returns with nothing held), so a model given up through the
// gate is never left loaded behind its back.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SerialTurn.hpp"

namespace nelva {

class SidecarLifecycle : public std::enable_shared_from_this<SidecarLifecycle> {
 public:
  // Where the sidecar script is; BanglaStackPaths::sidecarScript unless a test says otherwise.
  using ScriptLookup = std::function<std::optional<std::filesystem::path>()>;

  // How an engine uses the large-model gate. An engine that has a GateUse gives the gate back
  // (released) on every shutdown and after every failed load, whether or not it took it for its
  // current model.
  struct GateUse {
    std::shared_ptr<LargeModelGate> gate;
    std::string id;
    bool acquire = false;   // prepare takes the gate for this model
    bool wait = false;      // and waits while another holder is busy instead of failing
    bool markBusy = false;  // recognition requests mark the holder busy while they run
  };

  struct Settings {
    std::filesystem::path modelDirectory;  // its last component names a missing model
    std::string python;
    std::function<bool()> isInstalled;  // the engine's installation test
    Json loadFields = Json::object();   // the fields of "load"
    std::optional<GateUse> gate;        // none: the engine never touches a gate
    ScriptLookup findScript;            // empty: BanglaStackPaths::sidecarScript
  };

  static std::shared_ptr<SidecarLifecycle> make(Settings settings);

  // Ends a held process; a gated engine's holder leaves the gate.
  ~SidecarLifecycle();
  SidecarLifecycle(const SidecarLifecycle&) = delete;
  SidecarLifecycle& operator=(const SidecarLifecycle&) = delete;

  // Makes sure the model is loaded in a running process: nothing happens while the held process
  // runs. Otherwise, in order: the installation test (NelvaError::modelMissing with the model
  // folder's name), the script (NelvaError::modelMissing "nelva_sidecar.py"), the gate when the
  // engine takes it (LargeModelGate::Busy when refused; nothing started), then "load" in a new
  // process. A failed load ends that process, gives the gate back and throws the request's
  // error unchanged; the process held before stays held.
  void prepare();

  // One recognition request: prepare (its error passed on), NelvaError::engineNotReady when no
  // process is held after it, then `op` with the fields, marking a gated holder busy around it
  // when the engine does. Throws the request's error unchanged; the process stays held.
  SidecarProcess::Reply request(const std::string& op, Json fields);

  // Ends the held process (its waiting requests fail), forgets it, and gives the gate back.
  // Never throws; with nothing held it sends nothing.
  void shutdown();

  // The process held now; none before a successful load and after shutdown.
  std::shared_ptr<SidecarProcess> sidecar() const;
  // How many prepares are waiting for another prepare to finish right now. Lets a test act when
  // one is known to be waiting; the answer may be stale when the caller reads it.
  std::size_t waitingPrepares() const;

  const Settings& settings() const { return settings_; }

 private:
  explicit SidecarLifecycle(Settings settings);
  // Runs one prepare while this caller holds the turn.
  void prepareInTurn();

  const Settings settings_;

  mutable std::mutex lock_;
  SerialTurn prepareTurn_;
  std::shared_ptr<SidecarProcess> sidecar_;
  // The new process of the load in flight, so that a shutdown can end it too.
  std::shared_ptr<SidecarProcess> loading_;
  // Counts shutdowns; a load that saw it change gives its process up.
  std::uint64_t shutdowns_ = 0;
};

}  // namespace nelva
