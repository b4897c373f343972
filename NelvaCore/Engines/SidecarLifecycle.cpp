#include "NelvaCore/Engines/SidecarLifecycle.hpp"

#include <algorithm>
#include <utility>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {

std::shared_ptr<SidecarLifecycle> SidecarLifecycle::make(Settings settings) {
  return std::shared_ptr<SidecarLifecycle>(new SidecarLifecycle(std::move(settings)));
}

SidecarLifecycle::SidecarLifecycle(Settings settings) : settings_(std::move(settings)) {}

SidecarLifecycle::~SidecarLifecycle() {
  // The held process ends with its last reference; a holder left in the gate would otherwise
  // stay listed for an engine that no longer exists.
  giveGateBack();
}

void SidecarLifecycle::giveGateBackAfterPrepare() {
  // A shutdown under way gives the gate back itself once its processes are gone; doing it here
  // would let the next large model in while they still are.
  std::lock_guard guard(lock_);
  if (shuttingDown_ == 0) giveGateBack();
}

void SidecarLifecycle::giveGateBack() const {
  if (settings_.gate && settings_.gate->gate) settings_.gate->gate->released(settings_.gate->id);
}

void SidecarLifecycle::letGo(std::shared_ptr<SidecarProcess> process) {
  if (!process) return;
  {
    // Listed first, so that whoever waits for the ends from now on waits for this one too.
    std::lock_guard guard(lock_);
    ending_.push_back(process);
  }
  // Closed, not only terminated: a request already on its way to it must not start a new child.
  process->close();
}

void SidecarLifecycle::waitForEnds() {
  std::vector<std::shared_ptr<SidecarProcess>> ending;
  {
    std::lock_guard guard(lock_);
    ending = ending_;
  }
  if (ending.empty()) return;
  const Deadline deadline =
      MonotonicClock::now() + settings_.process.terminateGrace + std::chrono::seconds(1);
  std::vector<std::shared_ptr<SidecarProcess>> ended;
  for (const auto& process : ending) {
    if (process->waitUntilEnded(deadline)) {
      ended.push_back(process);
    } else {
      Diagnostics::report("SidecarLifecycle", "sidecar child outlived its terminate grace");
    }
  }
  std::lock_guard guard(lock_);
  std::erase_if(ending_, [&](const std::shared_ptr<SidecarProcess>& process) {
    return std::find(ended.begin(), ended.end(), process) != ended.end();
  });
}

void SidecarLifecycle::prepare() { prepare(settings_.loadFields); }

void SidecarLifecycle::prepare(const Json& fields, const SameLoad& same) {
  // One load at a time: a second prepare waits for the first and then looks again.
  auto turn = prepareTurn_.take(lock_, [this] { loading_.reset(); });
  prepareInTurn(fields, same);
}

void SidecarLifecycle::prepareInTurn(const Json& fields, const SameLoad& same) {
  std::shared_ptr<SidecarProcess> held;
  std::optional<Loaded> current;
  std::uint64_t shutdowns;
  {
    std::lock_guard guard(lock_);
    held = sidecar_;
    current = loaded_;
    shutdowns = shutdowns_;
  }
  // Loaded means loaded into a child that still runs: a child that has gone, or one started
  // since without a "load", has no model.
  if (current && current->sidecar->runningChild() == current->child &&
      (same ? same(current->fields, fields) : current->fields == fields)) {
    return;
  }

  if (!settings_.isInstalled || !settings_.isInstalled()) {
    throw NelvaError::modelMissing(
        settings_.modelName.value_or(settings_.modelDirectory.filename().string()));
  }
  const auto script =
      settings_.findScript ? settings_.findScript() : BanglaStackPaths::sidecarScript();
  if (!script) throw NelvaError::modelMissing("nelva_sidecar.py");
  if (settings_.beforeLoad) settings_.beforeLoad();

  const GateUse* gate = settings_.gate && settings_.gate->gate ? &*settings_.gate : nullptr;
  if (gate && gate->acquire) {
    // The gate holds the engine weakly: a gate never keeps an engine alive.
    std::weak_ptr<SidecarLifecycle> weak = weak_from_this();
    const bool granted = gate->gate->acquire(gate->id, gate->wait, [weak] {
      if (auto self = weak.lock()) self->shutdown();
    });
    if (!granted) throw LargeModelGate::Busy();
  }

  const bool reuse = settings_.keepProcess && held;
  std::shared_ptr<SidecarProcess> target =
      reuse ? held : std::make_shared<SidecarProcess>(settings_.python, *script, settings_.process);
  // A held process that is being replaced has no model worth keeping (its child has gone, or
  // runs without a model); it, and every other process let go of, must be gone before a new
  // model loads beside it.
  if (!reuse) letGo(held);
  waitForEnds();
  bool givenUp;
  {
    std::lock_guard guard(lock_);
    // A shutdown since this prepare began (the gate giving the model to another engine, say)
    // wins: nothing is started for a model that has been given up.
    givenUp = shutdowns_ != shutdowns || shuttingDown_ > 0;
    if (!givenUp) loading_ = target;
  }
  if (givenUp) {
    giveGateBackAfterPrepare();
    return;
  }
  SidecarProcess::Sent sent;
  try {
    sent = target->exchange("load", fields, {.deadline = deadlineAfter(settings_.loadSeconds)});
  } catch (...) {
    // A load that timed out may still have loaded the model: the process ends either way, and
    // is gone before the gate goes to another engine.
    if (!reuse) letGo(target);
    waitForEnds();
    giveGateBackAfterPrepare();
    throw;
  }
  {
    std::lock_guard guard(lock_);
    if (shutdowns_ == shutdowns && shuttingDown_ == 0) {
      sidecar_ = target;
      loaded_ =
          Loaded{.sidecar = target, .child = sent.child, .fields = fields, .reply = sent.reply};
      lastLoadFields_ = fields;
      return;
    }
  }
  // The load was answered but a shutdown came meanwhile: as if it had come just after.
  letGo(target);
  waitForEnds();
  giveGateBackAfterPrepare();
}

SidecarProcess::Reply SidecarLifecycle::request(const std::string& op, Json fields) {
  const GateUse* gate = settings_.gate && settings_.gate->gate && settings_.gate->markBusy
                            ? &*settings_.gate
                            : nullptr;
  for (int attempt = 0;; ++attempt) {
    prepare();
    LargeModelGate::BusyMark busy;
    if (gate) busy = gate->gate->markBusy(gate->id);
    const std::optional<Loaded> current = loaded();
    if (!current) throw NelvaError::engineNotReady();
    const SidecarProcess::Bound bound{.deadline = deadlineAfter(settings_.requestSeconds),
                                      .child = current->child};
    if (attempt > 0) return current->sidecar->request(op, std::move(fields), bound);
    try {
      // The first try sends a copy, kept for the one retry a changed child needs.
      return current->sidecar->request(op, fields, bound);
    } catch (const SidecarProcess::ChildGone&) {
      Diagnostics::report("SidecarLifecycle", "loaded child gone before a request; loading again",
                          op);
    }
  }
}

SidecarProcess::Reply SidecarLifecycle::send(const std::string& op, Json fields, Deadline deadline,
                                             std::optional<std::uint64_t> child) {
  const std::optional<Loaded> current = loaded();
  if (!current) throw NelvaError::engineNotReady();
  if (child && *child != current->child) throw SidecarProcess::ChildGone();
  return current->sidecar->request(op, std::move(fields),
                                   {.deadline = deadline, .child = current->child});
}

void SidecarLifecycle::shutdown() {
  std::shared_ptr<SidecarProcess> held;
  std::shared_ptr<SidecarProcess> loading;
  {
    std::lock_guard guard(lock_);
    held = std::move(sidecar_);
    sidecar_.reset();
    loaded_.reset();
    loading = loading_;
    ++shutdowns_;
    ++shuttingDown_;
  }
  if (loading == held) loading.reset();
  // Only once the children are gone is the model truly freed, so the next large model never
  // loads beside it; a shutdown that overlaps another waits for the other's processes too.
  letGo(std::move(held));
  letGo(std::move(loading));
  waitForEnds();
  // Counted again together with giving the gate back, under the lock: a load that ends while a
  // shutdown runs, or that began before one ended, is given up instead of holding a model the
  // gate no longer lists, and a prepare that begins after this point registers with the gate
  // anew. (The gate's lock is a leaf: the gate calls nobody while it holds it.)
  std::lock_guard guard(lock_);
  ++shutdowns_;
  // Overlapping shutdowns: the last one to end gives the gate back, once all have waited.
  if (--shuttingDown_ == 0) giveGateBack();
}

std::shared_ptr<SidecarProcess> SidecarLifecycle::sidecar() const {
  std::lock_guard guard(lock_);
  return sidecar_;
}

std::optional<SidecarLifecycle::Loaded> SidecarLifecycle::loaded() const {
  std::lock_guard guard(lock_);
  return loaded_;
}

std::optional<Json> SidecarLifecycle::lastLoadFields() const {
  std::lock_guard guard(lock_);
  return lastLoadFields_;
}

std::size_t SidecarLifecycle::waitingPrepares() const {
  std::lock_guard guard(lock_);
  return prepareTurn_.waiting();
}

}  // namespace nelva
