#pragma once

// One caller at a time through a stretch of work that waits (loading a model, say), the others
// queued behind it. The turn's state is guarded by the owner's actor mutex, and the work itself
// runs with that mutex unlocked, so other operations of the owner go on meanwhile.
//
//   void Engine::prepare() {
//     auto turn = prepareTurn_.take(mutex_, [this] { loading_.reset(); });
//     loadWithoutTheLock();   // a second prepare waits in take() until this one is done
//   }

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace nelva {

class SerialTurn {
 public:
  // Gives the turn back when it goes: under the owner's mutex it runs the release action and
  // frees the turn, then wakes the next caller.
  class [[nodiscard]] Held {
   public:
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      {
        std::lock_guard guard(owner_);
        turn_.taken_ = false;
        if (onRelease_) onRelease_();
      }
      turn_.free_.notify_one();
    }

   private:
    friend class SerialTurn;
    Held(SerialTurn& turn, std::mutex& owner, std::function<void()> onRelease)
        : turn_(turn), owner_(owner), onRelease_(std::move(onRelease)) {}
    SerialTurn& turn_;
    std::mutex& owner_;
    std::function<void()> onRelease_;
  };

  // Waits, with the owner's mutex released, while another caller holds the turn; then takes it.
  // Call without holding the owner's mutex. onRelease runs under that mutex when the turn ends.
  Held take(std::mutex& owner, std::function<void()> onRelease = {}) {
    std::unique_lock guard(owner);
    if (taken_) {
      ++waiting_;
      free_.wait(guard, [this] { return !taken_; });
      --waiting_;
    }
    taken_ = true;
    return Held(*this, owner, std::move(onRelease));
  }

  // How many callers wait for the turn. Read with the owner's mutex held.
  std::size_t waiting() const { return waiting_; }

 private:
  std::condition_variable free_;
  bool taken_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace nelva
