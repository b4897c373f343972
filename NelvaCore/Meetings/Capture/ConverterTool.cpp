#include "NelvaCore/Meetings/Capture/ConverterTool.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stop_token>
#include <system_error>
#include <thread>

#include "NelvaCore/Foundation/Cancellation.hpp"

namespace nelva {

namespace {

constexpr std::size_t keptErrorBytes = 64 * 1024;

// Keeps at most the last `limit` bytes, cut so that they start on a UTF-8 character.
void keepTail(std::string& text, std::size_t limit) {
  if (text.size() <= limit) return;
  std::size_t from = text.size() - limit;
  while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) ++from;
  text.erase(0, from);
}

}  // namespace

ConverterRun runConverterTool(const std::filesystem::path& executable,
                              const std::vector<std::string>& arguments, Deadline deadline) {
  if (::access(executable.c_str(), X_OK) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot start " + executable.string());
  }
  // The tool's standard error shares the output pipe, where its messages are read while it runs;
  // its standard output carries nothing (it writes a file).
  ChildProcess child({.executable = executable,
                      .arguments = arguments,
                      .standardError = ChildProcessOptions::StandardError::output});

  std::atomic<bool> killed = false;
  std::jthread watchdog([&](std::stop_token stop) {
    try {
      sleepUntil(deadline, stop);
    } catch (const CancellationError&) {
      return;  // the tool ended in time
    }
    killed = true;
    child.kill();
    child.stopReading();
  });

  ConverterRun run;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = child.readOutput(buffer, sizeof buffer);
    if (n <= 0) break;
    run.errorOutput.append(buffer, static_cast<std::size_t>(n));
    // Trimmed now and then rather than on every read, so that a chatty tool costs linear time.
    if (run.errorOutput.size() > 2 * keptErrorBytes) keepTail(run.errorOutput, keptErrorBytes);
  }
  // The output ends when the tool does (or once the watchdog killed it); its exit follows.
  std::optional<ChildExit> exit;
  while (!(exit = child.waitForExit(std::chrono::seconds(1)))) {
  }
  watchdog.request_stop();
  watchdog.join();

  keepTail(run.errorOutput, keptErrorBytes);
  run.exit = *exit;
  run.timedOut = killed && !exit->clean();
  return run;
}

}  // namespace nelva
