#include "NelvaCore/Engines/SidecarLifecycle.hpp"

#include <utility>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {

std::shared_ptr<SidecarLifecycle> SidecarLifecycle::make(Settings settings) {
  return std::shared_ptr<SidecarLifecycle>(new SidecarLifecycle(std::move(settings)));
}

SidecarLifecycle::SidecarLifecycle(Settings settings) : settings_(std::move(settings)) {}

SidecarLifecycle::~SidecarLifecycle() {
  // The held process ends with its last reference; a holder left in the gate would otherwise
  // stay listed for an engine that no longer exists.
  if (settings_.gate && settings_.gate->gate) settings_.gate->gate->released(settings_.gate->id);
}

void SidecarLifecycle::prepare() {
  // One load at a time: a second prepare waits for the first and then looks again.
  auto turn = prepareTurn_.take(lock_, [this] { loading_.reset(); });
  prepareInTurn();
}

void SidecarLifecycle::prepareInTurn() {
  std::shared_ptr<SidecarProcess> held;
  std::uint64_t shutdowns;
  {
    std::lock_guard guard(lock_);
    held = sidecar_;
    shutdowns = shutdowns_;
  }
  // A process that has exited is not running: the model goes into a new one.
  if (held && held->isRunning()) return;

  if (!settings_.isInstalled || !settings_.isInstalled()) {
    throw NelvaError::modelMissing(settings_.modelDirectory.filename().string());
  }
  const auto script =
      settings_.findScript ? settings_.findScript() : BanglaStackPaths::sidecarScript();
  if (!script) throw NelvaError::modelMissing("nelva_sidecar.py");

  const GateUse* gate = settings_.gate && settings_.gate->gate ? &*settings_.gate : nullptr;
  if (gate && gate->acquire) {
    // The gate holds the engine weakly: a gate never keeps an engine alive.
    std::weak_ptr<SidecarLifecycle> weak = weak_from_this();
    const bool granted = gate->gate->acquire(gate->id, gate->wait, [weak] {
      if (auto self = weak.lock()) self->shutdown();
    });
    if (!granted) throw LargeModelGate::Busy();
  }

  auto fresh = std::make_shared<SidecarProcess>(settings_.python, *script);
  bool givenUp;
  {
    std::lock_guard guard(lock_);
    // A shutdown since this prepare began (the gate giving the model to another engine, say)
    // wins: nothing is started for a model that has been given up.
    givenUp = shutdowns_ != shutdowns;
    if (!givenUp) loading_ = fresh;
  }
  if (givenUp) {
    if (gate) gate->gate->released(gate->id);
    return;
  }
  try {
    fresh->request("load", settings_.loadFields);
  } catch (...) {
    fresh->terminate();
    if (gate) gate->gate->released(gate->id);
    throw;
  }
  {
    std::lock_guard guard(lock_);
    if (shutdowns_ == shutdowns) {
      sidecar_ = std::move(fresh);
      return;
    }
  }
  // The load was answered but a shutdown came meanwhile: as if it had come just after.
  fresh->terminate();
  if (gate) gate->gate->released(gate->id);
}

SidecarProcess::Reply SidecarLifecycle::request(const std::string& op, Json fields) {
  prepare();
  std::shared_ptr<SidecarProcess> held = sidecar();
  if (!held) throw NelvaError::engineNotReady();

  const GateUse* gate = settings_.gate && settings_.gate->gate && settings_.gate->markBusy
                            ? &*settings_.gate
                            : nullptr;
  if (gate) gate->gate->setBusy(gate->id, true);
  try {
    SidecarProcess::Reply reply = held->request(op, std::move(fields));
    if (gate) gate->gate->setBusy(gate->id, false);
    return reply;
  } catch (...) {
    if (gate) gate->gate->setBusy(gate->id, false);
    throw;
  }
}

void SidecarLifecycle::shutdown() {
  std::shared_ptr<SidecarProcess> held;
  std::shared_ptr<SidecarProcess> loading;
  {
    std::lock_guard guard(lock_);
    held = std::move(sidecar_);
    sidecar_.reset();
    loading = loading_;
    ++shutdowns_;
  }
  if (held) held->terminate();
  if (loading) loading->terminate();
  if (settings_.gate && settings_.gate->gate) settings_.gate->gate->released(settings_.gate->id);
}

std::shared_ptr<SidecarProcess> SidecarLifecycle::sidecar() const {
  std::lock_guard guard(lock_);
  return sidecar_;
}

std::size_t SidecarLifecycle::waitingPrepares() const {
  std::lock_guard guard(lock_);
  return prepareTurn_.waiting();
}

}  // namespace nelva
