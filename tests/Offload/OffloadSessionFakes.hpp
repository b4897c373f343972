#pragma once

// A dictation backend for the session loop's tests: it records what the server asked of it,
// hands partial texts to the server's callback when the test says so, and fails begin or finish
// on request. Like the real one it runs one dictation at a time: cancel ends whichever runs, and
// finish without one fails. Its cancels can be held at a gate, so that a test can act while one is
// in flight. The real backend over the dictation pipeline has its own suite; here the server's
// own rules are under test.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "NelvaCore/Offload/OffloadDictationBackend.hpp"
#include "tests/Support/CallGate.hpp"
#include "tests/Support/StreamRecorder.hpp"

namespace nelva::testing {

class ScriptedOffloadBackend final : public OffloadDictationBackend {
 public:
  struct Counts {
    int begins = 0;
    int finishes = 0;
    int cancels = 0;
    std::size_t samples = 0;  // appended in all
    bool operator==(const Counts&) const = default;
  };

  // What every finish returns; its timing is the backend's own, which the server replaces.
  static OffloadFinal scriptedFinal() {
    return OffloadFinal{.session = "00000000-0000-4000-8000-000000000000",
                        .text = "Send the report.",
                        .language = "english",
                        .macFinishMs = 9999,
                        .macFlushMs = 12.5,
                        .secondPassWaitMs = 0,
                        .llmUsed = false,
                        .raw = "send the report"};
  }

  std::vector<std::string> languages() const override { return {"english", "bangla"}; }
  bool isWarm() override { return true; }
  void prewarm() override { throw std::logic_error("the server never prewarms"); }
  void begin(const OffloadStart& start, PartialText partial) override {
    std::lock_guard guard(lock_);
    ++counts_.begins;
    starts_.push_back(start);
    if (beginFailure_) throw std::runtime_error(*beginFailure_);
    partial_ = std::move(partial);
    running_ = start.session;
    began_.notify_all();
  }
  void append(std::span<const float> samples) override {
    std::lock_guard guard(lock_);
    counts_.samples += samples.size();
  }
  OffloadFinal finish() override {
    std::lock_guard guard(lock_);
    ++counts_.finishes;
    partial_ = nullptr;
    const bool ran = std::exchange(running_, std::nullopt).has_value();
    if (finishFailure_) throw std::runtime_error(*finishFailure_);
    if (!ran) throw std::runtime_error("no dictation runs");
    return scriptedFinal();
  }
  void cancel() override {
    cancelGate.pass(testDeadline());
    std::lock_guard guard(lock_);
    ++counts_.cancels;
    partial_ = nullptr;
    if (running_) cancelled_.push_back(*std::exchange(running_, std::nullopt));
  }

  // Hands the text to the running dictation's callback, as a live engine would; false without one.
  bool emitPartial(const std::string& text) {
    PartialText partial;
    {
      std::lock_guard guard(lock_);
      partial = partial_;
    }
    if (!partial) return false;
    partial(text);
    return true;
  }
  void failBegin(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    beginFailure_ = std::move(text);
  }
  void failFinish(std::optional<std::string> text) {
    std::lock_guard guard(lock_);
    finishFailure_ = std::move(text);
  }
  Counts counts() const {
    std::lock_guard guard(lock_);
    return counts_;
  }
  std::vector<OffloadStart> starts() const {
    std::lock_guard guard(lock_);
    return starts_;
  }
  // Waits until begin was called that many times in all; false when the deadline came first.
  bool waitForBegins(int count, Deadline deadline) {
    std::unique_lock guard(lock_);
    return began_.wait_until(guard, deadline, [&] { return counts_.begins >= count; });
  }
  // The sessions that cancels ended, in order.
  std::vector<std::string> cancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
  }

  // Closed: cancels wait there (for at most the test deadline) until the test opens it.
  CallGate cancelGate;

 private:
  mutable std::mutex lock_;
  std::condition_variable began_;
  PartialText partial_;
  Counts counts_;
  std::vector<OffloadStart> starts_;
  std::optional<std::string> running_;
  std::vector<std::string> cancelled_;
  std::optional<std::string> beginFailure_;
  std::optional<std::string> finishFailure_;
};

}  // namespace nelva::testing
