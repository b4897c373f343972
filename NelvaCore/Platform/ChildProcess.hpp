#pragma once

// A child process started with posix_spawn, with its standard input and output on pipes.
//
// The pipes are close-on-exec in this process, so no other child inherits them, and every other
// descriptor is closed in the child. SIGPIPE is ignored in this process (when nobody installed a
// handler for it), so writing to a child that closed its input fails with EPIPE instead of ending
// the host; the child itself gets the default SIGPIPE and an empty signal mask back.
//
// Each child has one waiter thread that notices its end, reaps it and calls the exit handler.
// Destroying the object closes the child's input, waits up to `stopGrace` for the child to end on
// its own and kills it after that, so no child outlives its owner and none is left a zombie; an
// end within the grace still reaches the exit handler, a kill after it does not.
//
// Thread contract: one thread at a time writes (writeInput, closeInput) and one reads
// (readOutput); a reader must have returned before the object is destroyed. terminate, kill,
// isRunning, exitStatus, waitForExit, stopReading and removeExitHandler may be called from any
// thread. The exit handler runs on the waiter thread and must not destroy this object.
//
//   ChildProcess child({.executable = "/usr/bin/python3", .arguments = {"-u", script}});
//   child.writeInput(line.data(), line.size());
//   char buffer[4096];
//   ssize_t n = child.readOutput(buffer, sizeof buffer);   // 0 at end of output

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nelva {

// How a child ended: its exit status, or the number of the signal that ended it.
struct ChildExit {
  bool signaled = false;
  int number = 0;

  bool clean() const { return !signaled && number == 0; }
  bool operator==(const ChildExit&) const = default;
};

struct ChildProcessOptions {
  enum class StandardError { discard, inherit };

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
};

class ChildProcess {
 public:
  // Starts the child. Throws std::system_error when the pipes cannot be made or the executable
  // cannot be started (nothing is left running then).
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

  // Writes every byte to the child's standard input. False with errno set when the write fails
  // (EPIPE once the child no longer reads) or the input was closed.
  bool writeInput(const void* data, std::size_t size);
  // Closes the child's standard input; the child sees the end of its input.
  void closeInput();

  // Blocks until output arrives: the byte count, 0 at the end of the output or once
  // stopReading() was called, -1 on an error (errno set).
  ssize_t readOutput(void* data, std::size_t size);
  // Makes a blocked and every later readOutput return 0. Safe from any thread.
  void stopReading();

  // The polite stop (SIGTERM); does nothing once the child has ended.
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
