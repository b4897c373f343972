#pragma once

// A child process started with posix_spawn, with its standard input and output on pipes.
//
// The pipes are close-on-exec in this process, so no other child inherits them, and every other
// descriptor is closed in the child. SIGPIPE is ignored in this process (when nobody installed a
// handler for it), so writing to a child that closed its input fails with EPIPE instead of ending
// the host; the child itself gets the default SIGPIPE and an empty signal mask back.
//
// Each child has one waiter thread that notices its end, reaps it and calls the exit handler; it
// also carries out end(): the kill after a grace happens there, never on the caller's thread.
// Destroying the object closes the child's input, lets the child end on its own within
// `stopGrace` and kills it after that, then waits until it is reaped, so no child outlives its
// owner and none is left a zombie; an end within the grace still reaches the exit handler, a
// kill after it does not.
//
// Thread contract: one thread at a time writes (writeInput, closeInput) and one reads
// (readOutput); a reader must have returned before the object is destroyed. end, terminate,
// kill, stopReading, stopWriting, isRunning, exitStatus, waitForExit and removeExitHandler may
// be called from any thread. Blocking calls and their bounds: readOutput until output arrives or
// stopReading; writeInput until its deadline or stopWriting; waitForExit until its time-out; the
// destructor up to `stopGrace` plus the moment a killed child takes to be reaped. The exit
// handler runs on the waiter thread and must not destroy this object.
//
//   ChildProcess child({.executable = "/usr/bin/python3", .arguments = {"-u", script}});
//   child.writeInput(line.data(), line.size(), std::chrono::steady_clock::now() + 5s);
//   char buffer[4096];
//   ssize_t n = child.readOutput(buffer, sizeof buffer);   // 0 at end of output
//   child.end(std::chrono::seconds(1), /*polite=*/true);   // SIGTERM, SIGKILL a second later

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace nelva {

// How a child ended: its exit status, or the number of the signal that ended it.
struct ChildExit {
  bool signaled = false;
  int number = 0;

  bool clean() const { return !signaled && number == 0; }
  bool operator==(const ChildExit&) const = default;
};

// Starts a thread running the body; throws std::system_error when no thread can be made.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

struct ChildProcessOptions {
  // output: the child's standard error goes into the same pipe as its standard output.
  enum class StandardError { discard, inherit, output };

  std::filesystem::path executable;
  // argv[1...]; argv[0] is the executable's path.
  std::vector<std::string> arguments;
  // The child's whole environment; none gives it this process's environment.
  std::optional<std::map<std::string, std::string>> environment;
  StandardError standardError = StandardError::discard;
  // Called once on the waiter thread when the child has ended and been reaped.
  std::function<void(ChildExit)> onExit;
  // How long destruction waits for the child to end by itself before it kills it.
  std::chrono::milliseconds stopGrace{2000};
  // Makes the waiter thread; std::thread when empty (tests stand in one that fails).
  ThreadStarter startThread;
};

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the child. Throws std::system_error when the pipes cannot be made, the executable
  // cannot be started or the waiter thread cannot be made; nothing is left running then (a child
  // already started is killed and reaped before the error leaves).
  explicit ChildProcess(ChildProcessOptions options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const;
  bool isRunning() const;
  // How the child ended; none while it runs.
  std::optional<ChildExit> exitStatus() const;
  // Waits until the child has ended and been reaped; none when the time ran out first.
  std::optional<ChildExit> waitForExit(std::chrono::milliseconds timeout) const;

  // Writes every byte to the child's standard input, waiting while the pipe is full. False with
  // errno set when the write fails: EPIPE once the child no longer reads, ETIMEDOUT when the
  // deadline passed, ECANCELED after stopWriting, EBADF once the input was closed. `written`,
  // when given, receives the number of bytes that went out (a partial line on a failure).
  bool writeInput(const void* data, std::size_t size,
                  Clock::time_point deadline = Clock::time_point::max(),
                  std::size_t* written = nullptr);
  // Closes the child's standard input; the child sees the end of its input.
  void closeInput();
  // Makes a blocked and every later writeInput fail with ECANCELED at once. Safe from any thread.
  void stopWriting();

  // Blocks until output arrives: the byte count, 0 at the end of the output or once
  // stopReading() was called, -1 on an error (errno set).
  ssize_t readOutput(void* data, std::size_t size);
  // Makes a blocked and every later readOutput return 0. Safe from any thread.
  void stopReading();

  // Ends the child without waiting for it: SIGTERM now when `polite`, and SIGKILL from the waiter
  // thread once `grace` has passed without an end (a zero grace kills at once). An end within
  // the grace reaches the exit handler; the kill after it does not. A later call may only bring
  // the kill closer. Does nothing once the child has ended.
  void end(std::chrono::milliseconds grace, bool polite);
  // The polite stop (SIGTERM) alone; does nothing once the child has ended.
  void terminate();
  // SIGKILL; does nothing once the child has ended.
  void kill();
  // The exit handler is not called after this returns (unless it is already running).
  void removeExitHandler();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nelva
