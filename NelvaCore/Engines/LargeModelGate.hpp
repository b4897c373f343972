#pragma once

// Keeps at most one large model resident. An engine registers (acquire) before it loads its
// model, and registering unloads every other registered engine first; an engine in the middle of
// a request marks itself busy, and a newcomer then waits (polling every 50 ms, without limit) or
// is refused at once, as it chooses. Busy counts the requests in flight, so an engine with
// several at once stays busy until the last one ends. The gate keeps the list and calls the unload
// actions; it loads and unloads nothing itself.
//
// Also declared here: the two small protocols the engines adopt, UnloadableEngine and
// FinalReadingEngine, and the counter that gives engine objects their identity numbers.
//
// A hand-over (the release actions an acquire runs) counts as busy too: until the old model is
// unloaded, another acquire waits or is refused, so two large models are never resident at once.
//
// Thread contract: every operation may be called from any thread. The holder list is guarded by
// one mutex that is never held while acquire pauses or while a release action runs, so a release
// action may call setBusy and released on this gate (an acquire from a release action is refused
// when it does not wait, and must not wait: it would wait for itself). Release actions run one
// after another on the thread of the acquire that removed them. acquire with wait true waits
// without a limit of its own, for as long as another holder is busy or a hand-over runs.
//
//   if (!gate->acquire(gateID, /*wait=*/false, [weak] { if (auto e = weak.lock()) e->shutdown();
//   }))
//     throw LargeModelGate::Busy();
//   {
//     LargeModelGate::BusyMark busy = gate->markBusy(gateID);   // ...request...
//   }
//   gate->released(gateID);       // when the engine unloads itself

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nelva {

class LargeModelGate {
 public:
  // Unloads one engine's model; safe to call from any thread.
  using Release = std::function<void()>;
  // How acquire pauses between two checks of a busy holder (the real one sleeps).
  using Pause = std::function<void(std::chrono::milliseconds)>;

  // One request in flight of one holder, counted from markBusy until the mark goes. It belongs
  // to the holder as registered when it was made: after that holder left the gate (and perhaps
  // registered again), ending the mark changes nothing. The gate must outlive its marks.
  class [[nodiscard]] BusyMark {
   public:
    BusyMark() = default;
    BusyMark(BusyMark&& other) noexcept;
    BusyMark& operator=(BusyMark&& other) noexcept;
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;
    ~BusyMark();

   private:
    friend class LargeModelGate;
    LargeModelGate* gate_ = nullptr;
    std::uint64_t registration_ = 0;
  };

  // An engine throws this from its prepare when acquire refused it. The gate never throws it.
  struct Busy : std::exception {
    const char* what() const noexcept override { return "LargeModelGate.Busy"; }
    bool operator==(const Busy&) const { return true; }
  };

  static constexpr std::chrono::milliseconds pollInterval{50};

  // The one process-wide gate, made on first use.
  static const std::shared_ptr<LargeModelGate>& shared();

  // A separate, empty gate (tests, isolated stacks). The pause defaults to sleeping on the
  // monotonic clock.
  LargeModelGate();
  explicit LargeModelGate(Pause pause);
  LargeModelGate(const LargeModelGate&) = delete;
  LargeModelGate& operator=(const LargeModelGate&) = delete;

  // True when the caller is now a holder; false when refused (another holder busy, or another
  // acquire's hand-over running, and wait false). With wait true it checks again after every
  // pause until neither holds.
  // Then every holder with another id is removed and its release action run, in registration
  // order, each finished before the next; the caller is added unless it holds already (then its
  // first action and busy flag stay).
  bool acquire(const std::string& id, bool wait, Release release);
  // For the first holder with that id: true counts one more request in flight, false one fewer
  // (never below none); nothing without such a holder. The holder is busy while any is counted.
  void setBusy(const std::string& id, bool busy);
  // Counts one request in flight for the first holder with that id until the mark goes; an empty
  // mark without such a holder.
  BusyMark markBusy(const std::string& id);
  // Removes every holder with that id without calling its action.
  void released(const std::string& id);
  // The holder ids in registration order.
  std::vector<std::string> resident() const;

 private:
  struct Holder {
    std::string id;
    Release release;
    std::size_t busy = 0;            // requests in flight
    std::uint64_t registration = 0;  // which acquire added it
  };

  void endMark(std::uint64_t registration);
  void addHolderLocked(const std::string& id, Release release);

  Pause pause_;
  mutable std::mutex lock_;
  std::vector<Holder> holders_;
  std::uint64_t registrations_ = 0;
  // Acquires whose release actions are running.
  std::size_t handingOver_ = 0;
};

// An engine that can free its model (the sidecar engines end their sidecar process) and load it
// again on its next use. shutdown never fails.
class UnloadableEngine {
 public:
  virtual ~UnloadableEngine() = default;
  virtual void shutdown() = 0;
};

// A batch engine that says whether its reading of a sentence is final, so that dictation puts it
// in place of the live words without a language-model merge.
class FinalReadingEngine {
 public:
  virtual ~FinalReadingEngine() = default;
  virtual bool readingIsFinal() = 0;
};

// A number that no other engine object of this process has or had: gate ids are built from it.
// It comes from a counter, not from an object address, because a freed address is reused by the
// next object and two engines would then share a gate id.
std::uint64_t nextEngineIdentity();

}  // namespace nelva
