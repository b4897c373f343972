#pragma once

// Runs the slow final reading of finished sentences one batch at a time, in the background of a
// dictation. Each finished sentence arrives as a SentenceJob; while one batch is processed, newly
// finished sentences wait, and when it ends all of them go together as the next batch, so a slow
// model never builds a backlog of single-sentence calls. Every batch gives one SentenceResult,
// published on `results` and kept in `collected`; a batch whose processing fails stands with its
// live texts, marked not cleaned.
//
//   SentenceFinalizer finalizer([&](const std::vector<SentenceJob>& batch, std::stop_token stop) {
//     return secondPass(batch, stop);                // may throw: the live text stands
//   });
//   finalizer.submit(SentenceJob{.segmentID = id, .range = {0, 2.5}, .samples = s,
//                                .liveText = "ami jabo"});
//   finalizer.waitUntilIdle();                       // every submitted job is in a result
//   for (const SentenceResult& r : finalizer.collected()) settle(r);
//
// Thread contract: an actor. Every operation may be called from any thread; one mutex guards the
// queue and is never held while the processing function runs. The processing function runs on
// the finalizer's own worker thread, one batch at a time, so it is never called concurrently
// with itself. submit, cancel, close and collected never wait. waitUntilIdle blocks until no
// batch runs and nothing is pending: as long as the processing function takes (bound it with
// deadlines inside it), or until its deadline. Destroying the finalizer ends the results stream,
// requests stop on the token the running batch was given and waits for that batch to return.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/DictationTypes.hpp"
#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"

namespace nelva {

// One finished sentence of a dictation.
struct SentenceJob {
  std::string segmentID;       // UUID text of the live recogniser segment it belongs to
  AudioRange range;            // its span in the dictation, seconds
  std::vector<float> samples;  // its audio, 16 kHz mono
  std::string liveText;        // the live recogniser's text of it

  bool operator==(const SentenceJob&) const = default;
};

// The outcome of one batch.
struct SentenceResult {
  std::vector<std::string> segmentIDs;  // of every job of the batch, in submission order
  std::string text;                     // the processed text, or the live texts on failure
  bool cleaned = false;                 // true when the processing function gave the text

  bool operator==(const SentenceResult&) const = default;
};

class SentenceFinalizer {
 public:
  // Processes one batch (its jobs in submission order) and returns the text of the whole batch.
  // Runs on the finalizer's worker thread; the token is requested when the finalizer goes away.
  // Any exception makes the batch fall back to its live texts.
  using Process = std::function<std::string(const std::vector<SentenceJob>&, std::stop_token)>;

  // Throws std::invalid_argument for an empty function.
  explicit SentenceFinalizer(Process process);
  ~SentenceFinalizer();
  SentenceFinalizer(const SentenceFinalizer&) = delete;
  SentenceFinalizer& operator=(const SentenceFinalizer&) = delete;

  // Queues the job; an idle finalizer starts a batch of it at once.
  void submit(SentenceJob job);
  // Returns when no batch runs and nothing is pending; at once when idle. Jobs submitted while it
  // waits are waited for too. Waiters are resumed in the order they began waiting.
  void waitUntilIdle();
  // The same, giving up at the deadline: false when it passed first.
  bool waitUntilIdle(Deadline deadline);
  // Drops the pending jobs; a running batch still finishes and publishes its result.
  void cancel();
  // Ends the results stream. Later batches still run and go into collected().
  void close();

  // One element per finished batch, in batch order; unbounded. Copies share the stream.
  AsyncStream<SentenceResult> results() const { return results_; }
  // Every result so far, in batch order.
  std::vector<SentenceResult> collected() const;

  // How many callers are waiting in waitUntilIdle right now (for tests that must act while one
  // is known to wait; the answer may be stale at once).
  std::size_t idleWaiterCount() const;

 private:
  struct Waiter {
    bool resumed = false;
  };

  void startNext();                      // with mutex_ held
  void finished(SentenceResult result);  // with mutex_ held
  void work(std::stop_token stop);
  SentenceResult run(const std::vector<SentenceJob>& batch, const std::stop_token& stop) const;

  const Process process_;
  mutable std::mutex mutex_;
  std::condition_variable_any batchReady_;
  std::condition_variable idleChanged_;
  std::vector<SentenceJob> pending_;
  bool running_ = false;
  std::optional<std::vector<SentenceJob>> handedOver_;  // the batch the worker is to take
  std::vector<SentenceResult> collected_;
  std::vector<std::shared_ptr<Waiter>> idleWaiters_;
  AsyncStream<SentenceResult> results_;
  OwnedTask worker_;  // last: stopped and joined first, while the rest still exists
};

}  // namespace nelva
