#pragma once

// A dictation backend for the session loop's tests: it records what the server asked of it,
// hands partial texts to the server's callback when the test says so, and fails begin or finish
// on request. The real backend over the dictation pipeline has its own suite; here the server's
// own rules are under test.

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Offload/OffloadDictationBackend.hpp"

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
  }
  void append(std::span<const float> samples) override {
    std::lock_guard guard(lock_);
    counts_.samples += samples.size();
  }
  OffloadFinal finish() override {
    std::lock_guard guard(lock_);
    ++counts_.finishes;
    partial_ = nullptr;
    if (finishFailure_) throw std::runtime_error(*finishFailure_);
    return scriptedFinal();
  }
  void cancel() override {
    std::lock_guard guard(lock_);
    ++counts_.cancels;
    partial_ = nullptr;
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

 private:
  mutable std::mutex lock_;
  PartialText partial_;
  Counts counts_;
  std::vector<OffloadStart> starts_;
  std::optional<std::string> beginFailure_;
  std::optional<std::string> finishFailure_;
};

}  // namespace nelva::testing
