#include "NelvaCore/Platform/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "NelvaCore/Foundation/FileDescriptor.hpp"

extern char** environ;

namespace nelva {

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// A writer to a child that has gone away must see EPIPE, not die of SIGPIPE. A handler the host
// installed is left alone: it runs, and the write still fails with EPIPE.
void ignoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO)) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

// A pipe end must not sit on 0, 1 or 2 (a host that closed its own standard streams), or the
// child's dup2 onto that number would keep the close-on-exec flag.
UniqueFd aboveStandardStreams(int fd) {
  UniqueFd owned(fd);
  if (fd > STDERR_FILENO) return owned;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) throwErrno(errno, "cannot move a pipe descriptor");
  return UniqueFd(moved);
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "cannot make a pipe");
  Pipe pipe;
  pipe.read = UniqueFd(fds[0]);
  pipe.write = UniqueFd(fds[1]);
  pipe.read = aboveStandardStreams(pipe.read.release());
  pipe.write = aboveStandardStreams(pipe.write.release());
  return pipe;
}

std::vector<std::string> environmentEntries(
    const std::optional<std::map<std::string, std::string>>& environment) {
  std::vector<std::string> entries;
  if (environment) {
    for (const auto& [key, value] : *environment) entries.push_back(key + "=" + value);
  } else {
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  }
  return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

ChildExit exitFrom(int status) {
  if (WIFSIGNALED(status)) return {.signaled = true, .number = WTERMSIG(status)};
  return {.signaled = false, .number = WIFEXITED(status) ? WEXITSTATUS(status) : 0};
}

// Milliseconds left until the deadline for poll(): -1 for none, 0 once it has passed.
int pollTimeout(ChildProcess::Clock::time_point deadline) {
  if (deadline == ChildProcess::Clock::time_point::max()) return -1;
  const auto left = deadline - ChildProcess::Clock::now();
  if (left <= ChildProcess::Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                              : static_cast<int>(ms);
}

UniqueFd makeEventFd() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throwErrno(errno, "cannot make an eventfd");
  return UniqueFd(fd);
}

void signalEventFd(const UniqueFd& fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd.get(), &one, sizeof one);
}

}  // namespace

struct ChildProcess::State {
  mutable std::mutex lock;
  mutable std::condition_variable ended;
  pid_t pid = -1;
  // Set under the lock in the same step that reaps the child, so a signal sent while it is false
  // can only reach our own child (running or a zombie), never a recycled process id.
  std::optional<ChildExit> exit;
  std::function<void(ChildExit)> onExit;
  std::chrono::milliseconds stopGrace{0};
  // When the waiter kills a child that has not ended by then.
  std::optional<Clock::time_point> killAt;

  UniqueFd input;
  UniqueFd output;
  // Both stay readable once signalled (they are never read back), so every later poll sees them.
  UniqueFd readStop;
  UniqueFd writeStop;
  std::atomic<bool> writesStopped{false};
  // Wakes the waiter to look at killAt again; the waiter drains it.
  UniqueFd waiterWake;
  // Readable once the child has ended; none where the kernel offers no pidfd (the waiter then
  // looks every few milliseconds).
  UniqueFd pidfd;
  std::thread waiter;

  void waitForChild() {
    while (true) {
      int timeout = -1;
      {
        std::lock_guard guard(lock);
        if (killAt) {
          if (Clock::now() >= *killAt) {
            // An end we cause is not reported.
            onExit = nullptr;
            if (!exit) ::kill(pid, SIGKILL);
            killAt.reset();
          } else {
            timeout = pollTimeout(*killAt);
          }
        }
      }
      if (!pidfd && (timeout < 0 || timeout > 10)) timeout = 10;
      pollfd fds[2] = {{pidfd ? pidfd.get() : -1, POLLIN, 0}, {waiterWake.get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout);
      if (ready < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) break;
      if (fds[1].revents != 0) {
        std::uint64_t drained;
        [[maybe_unused]] ssize_t n = ::read(waiterWake.get(), &drained, sizeof drained);
      }
      if (!pidfd) {
        siginfo_t info{};
        // WNOWAIT leaves the child a zombie until it is reaped under the lock below.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
          break;
        }
      }
    }
    std::function<void(ChildExit)> handler;
    {
      std::lock_guard guard(lock);
      int status = 0;
      pid_t reaped;
      do {
        reaped = ::waitpid(pid, &status, 0);
      } while (reaped < 0 && errno == EINTR);
      // Someone else reaped our child (a host calling waitpid(-1)): how it ended is unknown, and
      // an unknown end is not worth a crash report.
      exit = reaped == pid ? exitFrom(status) : ChildExit{};
      handler = std::move(onExit);
      onExit = nullptr;
      killAt.reset();
    }
    ended.notify_all();
    if (handler) handler(*exit);
  }

  void signal(int number) {
    std::lock_guard guard(lock);
    if (!exit && pid > 0) ::kill(pid, number);
  }
};

ChildProcess::ChildProcess(ChildProcessOptions options) : state_(std::make_unique<State>()) {
  ignoreBrokenPipes();
  Pipe toChild = makePipe();
  Pipe fromChild = makePipe();
  state_->readStop = makeEventFd();
  state_->writeStop = makeEventFd();
  state_->waiterWake = makeEventFd();
  // Writes wait in poll() with a deadline instead of blocking in write(); only our end of the
  // pipe is non-blocking, the child's stays as it expects.
  const int flags = ::fcntl(toChild.write.get(), F_GETFL);
  if (flags < 0 || ::fcntl(toChild.write.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throwErrno(errno, "cannot make the input pipe non-blocking");
  }

  std::vector<std::string> arguments{options.executable.string()};
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> environment = environmentEntries(options.environment);
  std::vector<char*> argv = pointersTo(arguments);
  std::vector<char*> envp = pointersTo(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild.write.get(), STDOUT_FILENO);
  if (options.standardError == ChildProcessOptions::StandardError::discard) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else if (options.standardError == ChildProcessOptions::StandardError::output) {
    posix_spawn_file_actions_adddup2(&actions, fromChild.write.get(), STDERR_FILENO);
  }
  // Descriptors the host opened without close-on-exec stay out of the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noMask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, options.executable.c_str(), &actions, &attributes, argv.data(),
                               envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throwErrno(rc, "cannot start " + options.executable.string());

  state_->pid = pid;
  state_->pidfd = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  state_->onExit = std::move(options.onExit);
  state_->stopGrace = options.stopGrace;
  state_->input = std::move(toChild.write);
  state_->output = std::move(fromChild.read);
  // The child's ends close here, so our reads see the end of output when the child is gone.
  toChild.read.close();
  fromChild.write.close();
  State* state = state_.get();
  try {
    std::function<void()> body = [state] { state->waitForChild(); };
    state_->waiter =
        options.startThread ? options.startThread(std::move(body)) : std::thread(std::move(body));
  } catch (...) {
    // Without a waiter nobody would ever reap the child: it goes now, before the error leaves.
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw;
  }
}

ChildProcess::~ChildProcess() {
  closeInput();
  stopReading();
  stopWriting();
  // A child that ends by itself during the grace is still reported to the exit handler; one that
  // has to be killed is not.
  end(state_->stopGrace, /*polite=*/false);
  if (state_->waiter.joinable()) state_->waiter.join();
}

pid_t ChildProcess::pid() const { return state_->pid; }

bool ChildProcess::isRunning() const {
  std::lock_guard guard(state_->lock);
  return !state_->exit.has_value();
}

std::optional<ChildExit> ChildProcess::exitStatus() const {
  std::lock_guard guard(state_->lock);
  return state_->exit;
}

std::optional<ChildExit> ChildProcess::waitForExit(std::chrono::milliseconds timeout) const {
  std::unique_lock guard(state_->lock);
  state_->ended.wait_for(guard, timeout, [&] { return state_->exit.has_value(); });
  return state_->exit;
}

bool ChildProcess::writeInput(const void* data, std::size_t size, Clock::time_point deadline,
                              std::size_t* written) {
  std::size_t sent = 0;
  auto fail = [&](int error) {
    if (written) *written = sent;
    errno = error;
    return false;
  };
  if (!state_->input) return fail(EBADF);
  const char* bytes = static_cast<const char*>(data);
  while (sent < size) {
    if (state_->writesStopped.load()) return fail(ECANCELED);
    const ssize_t n = ::write(state_->input.get(), bytes + sent, size - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(errno);
    // The pipe is full: the child reads slowly, or not at all.
    pollfd fds[2] = {{state_->input.get(), POLLOUT, 0}, {state_->writeStop.get(), POLLIN, 0}};
    const int timeout = pollTimeout(deadline);
    if (timeout == 0) return fail(ETIMEDOUT);
    const int ready = ::poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR) return fail(errno);
    if (fds[1].revents != 0) return fail(ECANCELED);
    if (ready == 0) return fail(ETIMEDOUT);
  }
  if (written) *written = sent;
  return true;
}

void ChildProcess::closeInput() { state_->input.close(); }

void ChildProcess::stopWriting() {
  state_->writesStopped.store(true);
  signalEventFd(state_->writeStop);
}

ssize_t ChildProcess::readOutput(void* data, std::size_t size) {
  while (true) {
    pollfd fds[2] = {{state_->output.get(), POLLIN, 0}, {state_->readStop.get(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    // Output already in the pipe is delivered before a stop takes effect: a child that wrote its
    // last reply and exited must not lose that reply to a reader told to stop after the exit.
    if (fds[0].revents != 0) return readSome(state_->output.get(), data, size);
    if (fds[1].revents != 0) return 0;
  }
}

void ChildProcess::stopReading() { signalEventFd(state_->readStop); }

void ChildProcess::end(std::chrono::milliseconds grace, bool polite) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->exit) return;
    if (polite) ::kill(state_->pid, SIGTERM);
    const Clock::time_point at = Clock::now() + grace;
    if (!state_->killAt || at < *state_->killAt) state_->killAt = at;
  }
  signalEventFd(state_->waiterWake);
}

void ChildProcess::terminate() { state_->signal(SIGTERM); }

void ChildProcess::kill() { state_->signal(SIGKILL); }

void ChildProcess::removeExitHandler() {
  std::lock_guard guard(state_->lock);
  state_->onExit = nullptr;
}

}  // namespace nelva
