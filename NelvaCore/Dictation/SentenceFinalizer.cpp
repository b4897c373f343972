#include "NelvaCore/Dictation/SentenceFinalizer.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Text/TextTokens.hpp"

namespace nelva {

SentenceFinalizer::SentenceFinalizer(Process process) : process_(std::move(process)) {
  if (!process_) throw std::invalid_argument("SentenceFinalizer needs a processing function");
  worker_ = OwnedTask([this](std::stop_token stop) { work(std::move(stop)); });
}

SentenceFinalizer::~SentenceFinalizer() {
  results_.finish();
  worker_.requestStop();
  worker_.join();
}

void SentenceFinalizer::submit(SentenceJob job) {
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(job));
  if (!running_) startNext();
}

void SentenceFinalizer::waitUntilIdle() { waitUntilIdle(noDeadline); }

bool SentenceFinalizer::waitUntilIdle(Deadline deadline) {
  std::unique_lock lock(mutex_);
  if (!running_ && pending_.empty()) return true;
  auto waiter = std::make_shared<Waiter>();
  idleWaiters_.push_back(waiter);
  const auto resumed = [&] { return waiter->resumed; };
  if (deadline == noDeadline) {
    idleChanged_.wait(lock, resumed);
    return true;
  }
  if (idleChanged_.wait_until(lock, deadline, resumed)) return true;
  std::erase(idleWaiters_, waiter);
  return false;
}

void SentenceFinalizer::cancel() {
  std::lock_guard lock(mutex_);
  pending_.clear();
}

void SentenceFinalizer::close() { results_.finish(); }

std::vector<SentenceResult> SentenceFinalizer::collected() const {
  std::lock_guard lock(mutex_);
  return collected_;
}

std::size_t SentenceFinalizer::idleWaiterCount() const {
  std::lock_guard lock(mutex_);
  return idleWaiters_.size();
}

void SentenceFinalizer::startNext() {
  if (pending_.empty()) {
    running_ = false;
    // In the order they began waiting.
    for (const auto& waiter : idleWaiters_) waiter->resumed = true;
    idleWaiters_.clear();
    idleChanged_.notify_all();
    return;
  }
  handedOver_ = std::exchange(pending_, {});
  running_ = true;
  batchReady_.notify_one();
}

void SentenceFinalizer::finished(SentenceResult result) {
  collected_.push_back(result);
  // A closed stream drops the element; the result stays in collected_.
  results_.yield(std::move(result));
  startNext();
}

void SentenceFinalizer::work(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (true) {
    batchReady_.wait(lock, stop, [this] { return handedOver_.has_value(); });
    if (stop.stop_requested()) return;
    std::vector<SentenceJob> batch = std::move(*handedOver_);
    handedOver_.reset();
    lock.unlock();
    SentenceResult result = run(batch, stop);
    lock.lock();
    finished(std::move(result));
  }
}

SentenceResult SentenceFinalizer::run(const std::vector<SentenceJob>& batch,
                                      const std::stop_token& stop) const {
  SentenceResult result;
  result.segmentIDs.reserve(batch.size());
  for (const SentenceJob& job : batch) result.segmentIDs.push_back(job.segmentID);
  auto fallBack = [&](std::string_view why) {
    std::vector<std::string_view> live;
    live.reserve(batch.size());
    for (const SentenceJob& job : batch) live.push_back(job.liveText);
    result.text = TextTokens::joinWithSpaces(live);
    result.cleaned = false;
    Diagnostics::report("SentenceFinalizer", "sentence batch fell back to the live text", why);
  };
  try {
    result.text = process_(batch, stop);
    result.cleaned = true;
  } catch (const std::exception& error) {
    fallBack(error.what());
  } catch (...) {
    // Whatever the processing function throws, the batch must still give its result.
    fallBack("unknown exception");
  }
  return result;
}

}  // namespace nelva
