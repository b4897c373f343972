#include "NelvaCore/Platform/Network/NetworkQueue.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"

namespace nelva {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<std::size_t> running{0};

void runReporting(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    Diagnostics::report("NetworkQueue", "queued work threw", error.what());
  } catch (...) {
    Diagnostics::report("NetworkQueue", "queued work threw", "not a std::exception");
  }
}

}  // namespace

struct NetworkQueue::State {
  struct Watch {
    short events = 0;
    std::uint64_t generation = 0;
    std::shared_ptr<std::function<void(short)>> handler;
  };
  struct Timer {
    Clock::time_point due;
    Work work;
  };

  std::string label;
  UniqueFd wake;
  std::atomic<std::thread::id> threadID{};

  std::mutex lock;
  bool stopping = false;
  std::deque<Work> work;
  std::map<int, Watch> watches;
  std::uint64_t nextGeneration = 1;
  std::map<std::uint64_t, Timer> timers;
  std::uint64_t nextTimer = 1;
  std::jthread thread;

  void poke() const {
    const std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing else can go wrong with an eventfd write.
    [[maybe_unused]] ssize_t written = ::write(wake.get(), &one, sizeof one);
  }

  void drainWake() const {
    std::uint64_t value = 0;
    [[maybe_unused]] ssize_t read = ::read(wake.get(), &value, sizeof value);
  }

  void run() {
    struct Counted {
      ~Counted() { running.fetch_sub(1); }
    } counted;
    threadID.store(std::this_thread::get_id());
    // Thread names hold 15 characters; the start of the label is enough to find it in a debugger.
    ::pthread_setname_np(::pthread_self(), label.substr(0, 15).c_str());
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> generations;
    while (true) {
      std::deque<Work> batch;
      std::vector<Work> dueTimers;
      int timeoutMs = -1;
      {
        std::lock_guard guard(lock);
        if (stopping) return;
        batch.swap(work);
        const auto now = Clock::now();
        for (auto it = timers.begin(); it != timers.end();) {
          if (it->second.due <= now) {
            dueTimers.push_back(std::move(it->second.work));
            it = timers.erase(it);
          } else {
            ++it;
          }
        }
      }
      // Each item goes (with whatever it captured) as soon as it has run, not when the queue next
      // wakes up: a capture may be what keeps its owner, and this queue, alive.
      while (!batch.empty()) {
        Work item = std::move(batch.front());
        batch.pop_front();
        runReporting(item);
        item = nullptr;
        if (isStopping()) return;
      }
      for (Work& item : dueTimers) {
        runReporting(item);
        item = nullptr;
        if (isStopping()) return;
      }
      dueTimers.clear();
      fds.clear();
      generations.clear();
      fds.push_back(pollfd{wake.get(), POLLIN, 0});
      generations.push_back(0);
      {
        std::lock_guard guard(lock);
        if (stopping) return;
        if (!work.empty()) {
          timeoutMs = 0;
        } else if (!timers.empty()) {
          auto next = Clock::time_point::max();
          for (const auto& [id, timer] : timers) next = std::min(next, timer.due);
          const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
          timeoutMs = static_cast<int>(std::clamp<long long>(wait.count(), 0, 60'000));
        }
        for (const auto& [fd, watch] : watches) {
          fds.push_back(pollfd{fd, watch.events, 0});
          generations.push_back(watch.generation);
        }
      }
      const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        Diagnostics::report("NetworkQueue", "poll failed", std::system_category().message(errno));
        continue;
      }
      if (fds[0].revents != 0) drainWake();
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        std::shared_ptr<std::function<void(short)>> handler;
        {
          std::lock_guard guard(lock);
          if (stopping) return;
          auto found = watches.find(fds[i].fd);
          // The descriptor may have been unwatched (and its number reused) by earlier work.
          if (found == watches.end() || found->second.generation != generations[i]) continue;
          handler = found->second.handler;
        }
        const short revents = fds[i].revents;
        runReporting([&] { (*handler)(revents); });
      }
    }
  }

  bool isStopping() {
    std::lock_guard guard(lock);
    return stopping;
  }
};

NetworkQueue::NetworkQueue(std::string label) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  state_->wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!state_->wake) {
    throw std::system_error(errno, std::system_category(), "cannot make the queue's wake-up");
  }
  running.fetch_add(1);
  state_->thread = std::jthread([state = state_] { state->run(); });
}

std::size_t NetworkQueue::runningThreads() { return running.load(); }

NetworkQueue::~NetworkQueue() {
  std::jthread thread;
  std::deque<Work> dropped;
  std::map<std::uint64_t, State::Timer> droppedTimers;
  std::map<int, State::Watch> droppedWatches;
  {
    std::lock_guard guard(state_->lock);
    state_->stopping = true;
    thread = std::move(state_->thread);
    dropped.swap(state_->work);
    droppedTimers.swap(state_->timers);
    droppedWatches.swap(state_->watches);
  }
  state_->poke();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    // Destroyed by the last reference going away inside work of its own: the loop returns once
    // that work has unwound, and the pool joins the thread then.
    auto held = std::make_shared<std::jthread>(std::move(thread));
    if (!TaskPool::shared().submit([held] { held->join(); })) held->detach();
    return;
  }
  thread.join();
}

const std::string& NetworkQueue::label() const { return state_->label; }

void NetworkQueue::async(Work work) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->stopping) return;
    state_->work.push_back(std::move(work));
  }
  state_->poke();
}

bool NetworkQueue::isCurrent() const {
  return state_->threadID.load() == std::this_thread::get_id();
}

void NetworkQueue::watch(int fd, short events, std::function<void(short)> handler) {
  {
    std::lock_guard guard(state_->lock);
    auto& entry = state_->watches[fd];
    entry.events = events;
    entry.generation = state_->nextGeneration++;
    entry.handler = std::make_shared<std::function<void(short)>>(std::move(handler));
  }
  state_->poke();
}

void NetworkQueue::setEvents(int fd, short events) {
  {
    std::lock_guard guard(state_->lock);
    auto found = state_->watches.find(fd);
    if (found == state_->watches.end() || found->second.events == events) return;
    found->second.events = events;
  }
  state_->poke();
}

void NetworkQueue::unwatch(int fd) {
  std::shared_ptr<std::function<void(short)>> handler;
  {
    std::lock_guard guard(state_->lock);
    auto found = state_->watches.find(fd);
    if (found == state_->watches.end()) return;
    // The handler's captures are released outside the lock.
    handler = std::move(found->second.handler);
    state_->watches.erase(found);
  }
  state_->poke();
}

std::uint64_t NetworkQueue::after(Duration delay, Work work) {
  std::uint64_t id = 0;
  {
    std::lock_guard guard(state_->lock);
    id = state_->nextTimer++;
    if (state_->stopping) return id;
    state_->timers.emplace(id, State::Timer{Clock::now() + delay, std::move(work)});
  }
  state_->poke();
  return id;
}

void NetworkQueue::cancelTimer(std::uint64_t id) {
  Work dropped;
  std::lock_guard guard(state_->lock);
  auto found = state_->timers.find(id);
  if (found == state_->timers.end()) return;
  dropped = std::move(found->second.work);
  state_->timers.erase(found);
}

}  // namespace nelva
