#include "tests/Support/ScriptedConnection.hpp"

#include <cerrno>

#include "NelvaCore/Platform/Network/NetworkQueue.hpp"

namespace nelva::testing {

NetworkConnectionState ScriptedConnection::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

void ScriptedConnection::setStateHandler(StateHandler handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

std::optional<TlsMetadata> ScriptedConnection::tlsMetadata() const {
  std::lock_guard guard(lock_);
  return metadata_;
}

void ScriptedConnection::start(std::shared_ptr<NetworkQueue> queue) {
  std::vector<std::function<void()>> early;
  {
    std::lock_guard guard(lock_);
    if (queue_) return;
    queue_ = queue;
    started_ = true;
    early.swap(beforeStart_);
  }
  if (readyOnStart) {
    report(NetworkConnectionState::preparing);
    report(NetworkConnectionState::ready);
  }
  for (auto& work : early) queue->async(std::move(work));
  changed();
}

void ScriptedConnection::onQueue(std::function<void()> work) {
  std::shared_ptr<NetworkQueue> queue;
  {
    std::lock_guard guard(lock_);
    if (!queue_) {
      beforeStart_.push_back(std::move(work));
      return;
    }
    queue = queue_;
  }
  queue->async(std::move(work));
}

void ScriptedConnection::report(NetworkConnectionState state, std::optional<NetworkError> error) {
  onQueue([self = shared_from_this(), state, error] {
    StateHandler handler;
    {
      std::lock_guard guard(self->lock_);
      if (self->state_ == NetworkConnectionState::cancelled) return;
      self->state_ = state;
      handler = self->handler_;
    }
    if (handler) handler(state, error);
    self->changed();
  });
}

void ScriptedConnection::deliver(NetworkBytes bytes, bool isComplete,
                                 std::optional<NetworkError> error) {
  onQueue([self = shared_from_this(), bytes = std::move(bytes), isComplete, error]() mutable {
    {
      std::lock_guard guard(self->lock_);
      self->deliveries_.push_back(Delivery{std::move(bytes), isComplete, error});
    }
    self->pump();
  });
}

void ScriptedConnection::receive(std::size_t, std::size_t maximum, ReceiveCompletion completion) {
  onQueue([self = shared_from_this(), maximum, completion = std::move(completion)]() mutable {
    {
      std::lock_guard guard(self->lock_);
      self->receive_ = std::move(completion);
      self->receiveMaximum_ = maximum;
      ++self->receiveRequests_;
    }
    self->changed();
    self->pump();
  });
}

void ScriptedConnection::pump() {
  ReceiveCompletion completion;
  Delivery delivery;
  {
    std::lock_guard guard(lock_);
    if (!receive_ || deliveries_.empty()) return;
    Delivery& front = deliveries_.front();
    if (front.bytes.size() > receiveMaximum_) {
      // A read never returns more than was asked for; the rest waits for the next one.
      delivery.bytes.assign(front.bytes.begin(), front.bytes.begin() + receiveMaximum_);
      front.bytes.erase(front.bytes.begin(), front.bytes.begin() + receiveMaximum_);
    } else {
      delivery = std::move(front);
      deliveries_.pop_front();
    }
    completion = std::move(*receive_);
    receive_.reset();
  }
  // Completions run as work of their own, never inside the call that caused them.
  queue_->async([completion = std::move(completion), delivery = std::move(delivery)]() mutable {
    completion(std::move(delivery.bytes), delivery.isComplete, delivery.error);
  });
}

void ScriptedConnection::send(NetworkBytes bytes, SendCompletion completion) {
  onQueue([self = shared_from_this(), bytes = std::move(bytes),
           completion = std::move(completion)]() mutable {
    std::optional<NetworkError> failure;
    bool hold = false;
    {
      std::lock_guard guard(self->lock_);
      self->sent_.push_back(std::move(bytes));
      failure = self->sendFailure_;
      if (self->state_ == NetworkConnectionState::cancelled)
        failure = NetworkError::posix(ECANCELED);
      hold = self->holding_ && !failure;
      if (hold) self->held_.push_back(std::move(completion));
    }
    self->changed();
    if (!hold) {
      self->queue_->async([completion = std::move(completion), failure] { completion(failure); });
    }
  });
}

void ScriptedConnection::cancel() {
  onQueue([self = shared_from_this()] {
    StateHandler handler;
    std::optional<ReceiveCompletion> receive;
    std::vector<SendCompletion> held;
    {
      std::lock_guard guard(self->lock_);
      ++self->cancels_;
      if (self->state_ != NetworkConnectionState::cancelled) {
        self->state_ = NetworkConnectionState::cancelled;
        handler = self->handler_;
        receive = std::move(self->receive_);
        self->receive_.reset();
        held.swap(self->held_);
      }
    }
    if (handler) handler(NetworkConnectionState::cancelled, std::nullopt);
    const NetworkError cancelled = NetworkError::posix(ECANCELED);
    if (receive) {
      self->queue_->async(
          [receive = std::move(*receive), cancelled] { receive({}, false, cancelled); });
    }
    for (auto& completion : held) {
      self->queue_->async(
          [completion = std::move(completion), cancelled] { completion(cancelled); });
    }
    self->changed();
  });
}

void ScriptedConnection::setMetadata(std::optional<TlsMetadata> metadata) {
  std::lock_guard guard(lock_);
  metadata_ = std::move(metadata);
}

void ScriptedConnection::holdSends(bool hold) {
  std::lock_guard guard(lock_);
  holding_ = hold;
}

void ScriptedConnection::releaseHeldSends(std::optional<NetworkError> outcome) {
  onQueue([self = shared_from_this(), outcome] {
    std::vector<SendCompletion> held;
    {
      std::lock_guard guard(self->lock_);
      held.swap(self->held_);
    }
    for (auto& completion : held) completion(outcome);
    self->changed();
  });
}

void ScriptedConnection::failSends(std::optional<NetworkError> error) {
  std::lock_guard guard(lock_);
  sendFailure_ = std::move(error);
}

bool ScriptedConnection::wasStarted() const {
  std::lock_guard guard(lock_);
  return started_;
}

int ScriptedConnection::cancelCount() const {
  std::lock_guard guard(lock_);
  return cancels_;
}

int ScriptedConnection::receiveRequests() const {
  std::lock_guard guard(lock_);
  return receiveRequests_;
}

NetworkBytes ScriptedConnection::sentBytes() const {
  std::lock_guard guard(lock_);
  NetworkBytes all;
  for (const auto& message : sent_) all.insert(all.end(), message.begin(), message.end());
  return all;
}

std::vector<NetworkBytes> ScriptedConnection::sentMessages() const {
  std::lock_guard guard(lock_);
  return sent_;
}

void ScriptedConnection::changed() const {
  std::lock_guard guard(lock_);
  ++generation_;
  changed_.notify_all();
}

bool ScriptedConnection::waitUntil(const std::function<bool(const ScriptedConnection&)>& done,
                                   std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::unique_lock guard(lock_);
  while (true) {
    // The predicate reads through the locked accessors, so it runs unlocked; a change that comes
    // meanwhile moves the generation on and is not missed.
    const std::uint64_t seen = generation_;
    guard.unlock();
    if (done(*this)) return true;
    guard.lock();
    if (!changed_.wait_until(guard, deadline, [&] { return generation_ != seen; })) {
      guard.unlock();
      return done(*this);
    }
  }
}

}  // namespace nelva::testing
