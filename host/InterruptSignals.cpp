#include "InterruptSignals.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace nelva::host {

namespace {

sigset_t stopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

// How often the watcher looks whether it should end, and a wait whether a signal came.
constexpr int pollMs = 100;
constexpr int waitPollMs = 50;

}  // namespace

InterruptSignals::InterruptSignals(std::function<void(int signal)> onFirst)
    : onFirst_(std::move(onFirst)) {
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  fd_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd_ < 0) return;
  watcher_ = OwnedTask([this](std::stop_token stop) {
    pollfd watched{.fd = fd_, .events = POLLIN};
    while (!stop.stop_requested()) {
      const int ready = ::poll(&watched, 1, pollMs);
      if (ready <= 0) continue;
      signalfd_siginfo info{};
      if (::read(fd_, &info, sizeof info) != sizeof info) continue;
      const int signal = int(info.ssi_signo);
      int none = 0;
      if (!first_.compare_exchange_strong(none, signal)) {
        // A second signal: the user does not want to wait for the current step.
        std::_Exit(128 + signal);
      }
      stop_.request_stop();
      if (onFirst_) onFirst_(signal);
    }
  });
}

InterruptSignals::~InterruptSignals() {
  watcher_.requestStop();
  watcher_.join();
  if (fd_ >= 0) ::close(fd_);
  const sigset_t signals = stopSignals();
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

void InterruptSignals::wait() const { wait({.input = true}, std::nullopt, std::stop_token()); }

bool InterruptSignals::wait(Watch watch,
                            std::optional<std::chrono::steady_clock::time_point> deadline,
                            std::stop_token stop) const {
  using namespace std::chrono;
  const std::stop_token signalled = token();
  // Standard input leaves the watch once it has ended (a pipe that closed stays readable).
  bool input = watch.input || watch.lines;
  char buffer[256];
  for (;;) {
    if (signalled.stop_requested()) return true;
    if (stop.stop_requested()) return false;
    int timeout = waitPollMs;
    if (deadline) {
      const auto left = duration_cast<milliseconds>(*deadline - steady_clock::now()).count();
      if (left <= 0) return true;
      if (left < timeout) timeout = static_cast<int>(left);
    }
    pollfd watched{.fd = input ? STDIN_FILENO : -1, .events = POLLIN};
    if (::poll(&watched, 1, timeout) < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (watched.revents == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (watch.input) return true;
      input = false;
      continue;
    }
    if (watch.lines) {
      for (ssize_t at = 0; at < n; ++at) {
        if (buffer[at] == '\n') return true;
      }
    }
  }
}

std::optional<int> InterruptSignals::received() const {
  const int signal = first_.load();
  if (signal == 0) return std::nullopt;
  return signal;
}

int InterruptSignals::exitStatus() const {
  const int signal = first_.load();
  return signal == 0 ? 0 : 128 + signal;
}

}  // namespace nelva::host
