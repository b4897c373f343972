#include "NelvaCore/Engines/LargeModelGate.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace nelva {

const std::shared_ptr<LargeModelGate>& LargeModelGate::shared() {
  static const std::shared_ptr<LargeModelGate> gate = std::make_shared<LargeModelGate>();
  return gate;
}

LargeModelGate::LargeModelGate()
    : LargeModelGate([](std::chrono::milliseconds interval) {
        std::this_thread::sleep_until(std::chrono::steady_clock::now() + interval);
      }) {}

LargeModelGate::LargeModelGate(Pause pause) : pause_(std::move(pause)) {}

bool LargeModelGate::acquire(const std::string& id, bool wait, Release release) {
  std::vector<Holder> removed;
  while (true) {
    std::unique_lock guard(lock_);
    const bool otherBusy = std::any_of(holders_.begin(), holders_.end(),
                                       [&](const Holder& h) { return h.id != id && h.busy > 0; });
    // A hand-over in progress counts as busy: the model it unloads is still resident until its
    // release action returns, and a newcomer let in now would load beside it.
    if (!otherBusy && handingOver_ == 0) {
      // Taken out before their actions run, so resident() no longer shows them and a second
      // acquire cannot release them twice.
      auto keep = std::stable_partition(holders_.begin(), holders_.end(),
                                        [&](const Holder& h) { return h.id == id; });
      removed.assign(std::make_move_iterator(keep), std::make_move_iterator(holders_.end()));
      holders_.erase(keep, holders_.end());
      if (removed.empty()) {
        addHolderLocked(id, std::move(release));
        return true;
      }
      ++handingOver_;
      break;
    }
    if (!wait) return false;
    guard.unlock();
    pause_(pollInterval);
  }

  for (Holder& holder : removed) {
    if (holder.release) holder.release();
  }

  std::lock_guard guard(lock_);
  // Ending the hand-over and registering are one step, so nobody comes in between.
  --handingOver_;
  addHolderLocked(id, std::move(release));
  return true;
}

void LargeModelGate::addHolderLocked(const std::string& id, Release release) {
  // A caller that acquired before stays as it was: its first action and its busy count.
  const bool present =
      std::any_of(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.id == id; });
  if (!present) holders_.push_back({id, std::move(release), 0, ++registrations_});
}

void LargeModelGate::setBusy(const std::string& id, bool busy) {
  std::lock_guard guard(lock_);
  auto it =
      std::find_if(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.id == id; });
  if (it == holders_.end()) return;
  if (busy) {
    ++it->busy;
  } else if (it->busy > 0) {
    --it->busy;
  }
}

LargeModelGate::BusyMark LargeModelGate::markBusy(const std::string& id) {
  BusyMark mark;
  std::lock_guard guard(lock_);
  auto it =
      std::find_if(holders_.begin(), holders_.end(), [&](const Holder& h) { return h.id == id; });
  if (it == holders_.end()) return mark;
  ++it->busy;
  mark.gate_ = this;
  mark.registration_ = it->registration;
  return mark;
}

void LargeModelGate::endMark(std::uint64_t registration) {
  std::lock_guard guard(lock_);
  auto it = std::find_if(holders_.begin(), holders_.end(),
                         [&](const Holder& h) { return h.registration == registration; });
  if (it != holders_.end() && it->busy > 0) --it->busy;
}

LargeModelGate::BusyMark::BusyMark(BusyMark&& other) noexcept
    : gate_(std::exchange(other.gate_, nullptr)), registration_(other.registration_) {}

LargeModelGate::BusyMark& LargeModelGate::BusyMark::operator=(BusyMark&& other) noexcept {
  if (this != &other) {
    if (gate_) gate_->endMark(registration_);
    gate_ = std::exchange(other.gate_, nullptr);
    registration_ = other.registration_;
  }
  return *this;
}

LargeModelGate::BusyMark::~BusyMark() {
  if (gate_) gate_->endMark(registration_);
}

void LargeModelGate::released(const std::string& id) {
  std::vector<Holder> gone;
  {
    std::lock_guard guard(lock_);
    auto keep = std::stable_partition(holders_.begin(), holders_.end(),
                                      [&](const Holder& h) { return h.id != id; });
    gone.assign(std::make_move_iterator(keep), std::make_move_iterator(holders_.end()));
    holders_.erase(keep, holders_.end());
  }
  // The dropped actions (and whatever they capture) are destroyed outside the lock.
}

std::vector<std::string> LargeModelGate::resident() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> ids;
  ids.reserve(holders_.size());
  for (const Holder& holder : holders_) ids.push_back(holder.id);
  return ids;
}

std::uint64_t nextEngineIdentity() {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace nelva
