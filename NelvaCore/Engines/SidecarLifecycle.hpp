#pragma once

// The life of an engine's model in its own sidecar process, shared by every engine that runs a
// model in the Python sidecar: the model is loaded lazily, and loaded again whenever the child it
// was loaded into has gone (a crash, a kill) or the engine asks for other load fields; large
// models are held through the LargeModelGate, so loading one shuts the other large model down; a
// failed load leaves no process and no gate holder behind; shutdown frees the model by ending the
// process. "Loaded" belongs to one child: every request after a load is pinned to that child, so
// a request never reaches a fresh child that was not sent "load". An engine keeps one of these
// (made by make) and adds only its own requests and the shape of their answers.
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
// waited on, so requests of several threads are in flight together. Prepares are taken one at a
// time: a prepare that overlaps another waits for it and then looks again, so overlapping
// prepares start one process and load once. A shutdown during a load ends the loading process
// too (that prepare then fails with the request's "terminated", or, when the load had already
// been answered, returns with nothing held), so a model given up through the gate is never left
// loaded behind its back.
//
// Bounds: a load waits at most `loadSeconds`, a request `requestSeconds` (request may load and
// send twice when the child changed in between: at most twice both); a prepare waiting behind
// another waits for that one's bounded load; acquiring the gate waits, without a limit of its
// own, until no other holder is busy (each busy request is itself bounded). shutdown waits at
// most the process's terminate grace and one second more for the child to be gone.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SerialTurn.hpp"

namespace nelva {

class SidecarLifecycle : public std::enable_shared_from_this<SidecarLifecycle> {
 public:
  // Where the sidecar script is; BanglaStackPaths::sidecarScript unless a test says otherwise.
  using ScriptLookup = std::function<std::optional<std::filesystem::path>()>;
  // Whether the fields loaded now serve a prepare that asks for these; equality when empty.
  using SameLoad = std::function<bool(const Json& loaded, const Json& wanted)>;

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
    std::filesystem::path modelDirectory;
    // The text of a missing model; the model folder's last component when none.
    std::optional<std::string> modelName;
    std::string python;
    std::function<bool()> isInstalled;  // the engine's installation test
    Json loadFields = Json::object();   // the fields of "load" for prepare()
    std::optional<GateUse> gate;        // none: the engine never touches a gate
    ScriptLookup findScript;            // empty: BanglaStackPaths::sidecarScript
    // Runs inside the prepare's turn after the installation and script checks and before the
    // gate and the load (an engine that clears a cache of its model's before each load).
    std::function<void()> beforeLoad;
    // A reload goes into the same SidecarProcess (a new child when the old one has gone) rather
    // than into a new one.
    bool keepProcess = false;
    double loadSeconds = 300;     // how long "load" may take
    double requestSeconds = 120;  // how long one request of request() may take
    SidecarProcess::Options process;
  };

  // A model loaded in a child: the process, the child's generation and the fields of its "load".
  struct Loaded {
    std::shared_ptr<SidecarProcess> sidecar;
    std::uint64_t child = 0;
    Json fields;
    SidecarProcess::Reply reply;  // the answer to that "load"
  };

  static std::shared_ptr<SidecarLifecycle> make(Settings settings);

  // Ends a held process; a gated engine's holder leaves the gate.
  ~SidecarLifecycle();
  SidecarLifecycle(const SidecarLifecycle&) = delete;
  SidecarLifecycle& operator=(const SidecarLifecycle&) = delete;

  // Makes sure the model is loaded with the settings' load fields in a running child.
  void prepare();
  // Makes sure the model is loaded with these fields: nothing happens while the child they (or
  // fields `same` accepts) were loaded into runs. Otherwise, in order: the installation test
  // (NelvaError::modelMissing with the model's name), the script (NelvaError::modelMissing
  // "nelva_sidecar.py"), beforeLoad, the gate when the engine takes it (LargeModelGate::Busy when
  // refused; nothing started), then "load": in a new process, or with keepProcess in the held one.
  // A failed load ends a new process, gives the gate back and throws the request's error unchanged;
  // the process held before stays held.
  void prepare(const Json& fields, const SameLoad& same = {});

  // One recognition request: prepare (its error passed on), then `op` with the fields to the
  // loaded child, marking a gated holder busy around it when the engine does. When the loaded
  // child went away before the request was written, it loads again and sends once more.
  // Throws NelvaError::engineNotReady when nothing is loaded after the prepare, or the
  // request's error unchanged; the process stays held.
  SidecarProcess::Reply request(const std::string& op, Json fields);
  // One request to the loaded child without a prepare, waiting until the deadline. Throws
  // NelvaError::engineNotReady when nothing is loaded, SidecarProcess::ChildGone ("sidecar
  // exited") when `child` is given and is not the loaded child, or the request's error.
  SidecarProcess::Reply send(const std::string& op, Json fields, Deadline deadline,
                             std::optional<std::uint64_t> child = std::nullopt);

  // Ends the held process (its waiting requests fail), waits for it to be gone (bounded, see
  // above), forgets it, and gives the gate back. Never throws; with nothing held it sends
  // nothing.
  void shutdown();

  // The process held now; none before a successful load and after shutdown.
  std::shared_ptr<SidecarProcess> sidecar() const;
  // What is loaded now; none before a successful load and after shutdown. The child it names
  // may have gone since.
  std::optional<Loaded> loaded() const;
  // The fields of the last successful load, kept across shutdown; none before one.
  std::optional<Json> lastLoadFields() const;
  // How many prepares are waiting for another prepare to finish right now. Lets a test act when
  // one is known to be waiting; the answer may be stale when the caller reads it.
  std::size_t waitingPrepares() const;

  const Settings& settings() const { return settings_; }

 private:
  explicit SidecarLifecycle(Settings settings);
  // Runs one prepare while this caller holds the turn.
  void prepareInTurn(const Json& fields, const SameLoad& same);
  void giveGateBack() const;
  // Gives the gate back after a prepare that loaded nothing, unless a shutdown runs.
  void giveGateBackAfterPrepare();
  // Closes a process this lifecycle lets go of, without waiting; it is remembered until its
  // child is known to be gone.
  void letGo(std::shared_ptr<SidecarProcess> process);
  // Waits (bounded) until the children of every process let go of are gone, so that no model
  // this lifecycle held is still resident when the next one loads, here or in another engine.
  void waitForEnds();

  const Settings settings_;

  mutable std::mutex lock_;
  SerialTurn prepareTurn_;
  std::shared_ptr<SidecarProcess> sidecar_;
  std::optional<Loaded> loaded_;
  std::optional<Json> lastLoadFields_;
  // The process of the load in flight, so that a shutdown can end it too.
  std::shared_ptr<SidecarProcess> loading_;
  // Processes let go of whose children may not be gone yet.
  std::vector<std::shared_ptr<SidecarProcess>> ending_;
  // Counts the beginnings and the ends of shutdowns; a load that saw it change gives its process
  // up.
  std::uint64_t shutdowns_ = 0;
  // Shutdowns under way; a load never takes hold while one runs.
  std::size_t shuttingDown_ = 0;
};

}  // namespace nelva
