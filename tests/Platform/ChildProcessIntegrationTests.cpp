// ChildProcess with real programs: pipes, exit statuses and signals, the exit handler, writes to
// a child that stopped reading, and clean-up on destruction.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include "NelvaCore/Platform/ChildProcess.hpp"
#include "tests/Support/ProcessScan.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;

std::string readAll(ChildProcess& child) {
  std::string out;
  char buffer[4096];
  while (true) {
    ssize_t n = child.readOutput(buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

ChildProcessOptions shell(std::string script) {
  return {.executable = "/bin/sh", .arguments = {"-c", std::move(script)}};
}

TEST(ChildProcess, EchoesThroughItsPipes) {
  ChildProcess child({.executable = "/bin/cat"});
  const std::string text = "one line\nand another\n";
  ASSERT_TRUE(child.writeInput(text.data(), text.size()));
  child.closeInput();
  EXPECT_EQ(readAll(child), text);
  EXPECT_EQ(child.waitForExit(10s), ChildExit{});
  EXPECT_FALSE(child.isRunning());
}

TEST(ChildProcess, ReportsExitStatusAndSignalToTheHandler) {
  struct Case {
    const char* script;
    ChildExit expected;
  };
  const Case cases[] = {
      {"exit 0", {false, 0}},
      {"exit 3", {false, 3}},
      {"kill -9 $$", {true, 9}},
      {"kill -TERM $$", {true, SIGTERM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::promise<ChildExit> heard;
    auto options = shell(c.script);
    options.onExit = [&](ChildExit exit) { heard.set_value(exit); };
    ChildProcess child(std::move(options));
    auto future = heard.get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), c.expected);
    EXPECT_EQ(child.exitStatus(), c.expected);
    EXPECT_EQ(c.expected.clean(), c.expected == ChildExit{});
  }
}

TEST(ChildProcess, EnvironmentIsExactlyTheOneGiven) {
  ChildProcess child({.executable = "/usr/bin/env",
                      .environment = std::map<std::string, std::string>{{"ONLY", "this"}}});
  EXPECT_EQ(readAll(child), "ONLY=this\n");
}

TEST(ChildProcess, WritingToAChildThatStoppedReadingFailsWithBrokenPipe) {
  // The child closes its input and keeps running with its output open.
  ChildProcess child(shell("exec 0<&-; echo closed; exec sleep 30"));
  char buffer[16];
  ASSERT_GT(child.readOutput(buffer, sizeof buffer), 0);
  const std::string text(1024, 'x');
  errno = 0;
  EXPECT_FALSE(child.writeInput(text.data(), text.size()));
  EXPECT_EQ(errno, EPIPE);
  child.terminate();
  EXPECT_EQ(child.waitForExit(10s), (ChildExit{true, SIGTERM}));
}

TEST(ChildProcess, WritingAfterCloseInputFails) {
  ChildProcess child({.executable = "/bin/cat"});
  child.closeInput();
  errno = 0;
  EXPECT_FALSE(child.writeInput("x", 1));
  EXPECT_EQ(errno, EBADF);
}

TEST(ChildProcess, StopReadingEndsABlockedRead) {
  ChildProcess child({.executable = "/bin/sleep", .arguments = {"30"}});
  auto reader = std::async(std::launch::async, [&] {
    char buffer[16];
    return child.readOutput(buffer, sizeof buffer);
  });
  EXPECT_EQ(reader.wait_for(20ms), std::future_status::timeout);
  child.stopReading();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);
  child.kill();
}

TEST(ChildProcess, OutputWrittenBeforeExitOutlivesAStop) {
  // The last reply of a child that exits must still reach a reader that was told to stop after
  // the exit, as happens when the next request starts a fresh child.
  ChildProcess child(shell("printf 'last reply\\n'"));
  ASSERT_TRUE(child.waitForExit(10s).has_value());
  child.stopReading();
  EXPECT_EQ(readAll(child), "last reply\n");
}

TEST(ChildProcess, OnlyTheStandardStreamsAreInherited) {
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // deliberately without close-on-exec
  ChildProcess child({.executable = "/bin/ls", .arguments = {"/proc/self/fd"}});
  const std::string listing = readAll(child);
  ::close(leaky[0]);
  ::close(leaky[1]);
  // 0, 1 and 2, plus the descriptor ls itself opens to list the folder.
  EXPECT_EQ(listing, "0\n1\n2\n3\n");
}

TEST(ChildProcess, ChildGetsTheDefaultBrokenPipeBehaviour) {
  ChildProcess child({.executable = "/bin/grep", .arguments = {"SigIgn", "/proc/self/status"}});
  const std::string line = readAll(child);
  // Bit 13 (SIGPIPE, mask 0x1000) must be clear even though the host ignores SIGPIPE.
  const auto mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST(ChildProcess, DestroyingKillsAChildThatWillNotEndAndSkipsTheHandler) {
  std::atomic<bool> handlerCalled{false};
  pid_t pid;
  {
    auto options = shell("trap '' TERM; exec 0<&-; while :; do sleep 1; done");
    options.stopGrace = 50ms;
    options.onExit = [&](ChildExit) { handlerCalled = true; };
    ChildProcess child(std::move(options));
    pid = child.pid();
  }
  EXPECT_NE(::kill(pid, 0), 0) << "killed and reaped";
  EXPECT_FALSE(handlerCalled.load()) << "an end we cause is not reported";
}

TEST(ChildProcess, DestroyingLetsAChildEndByItselfWhenItsInputCloses) {
  std::promise<ChildExit> heard;
  {
    ChildProcessOptions options{.executable = "/bin/cat"};
    options.onExit = [&](ChildExit exit) { heard.set_value(exit); };
    ChildProcess child(std::move(options));
  }
  auto future = heard.get_future();
  ASSERT_EQ(future.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(future.get(), ChildExit{});
}

TEST(ChildProcess, RemovedHandlerIsNotCalled) {
  std::atomic<bool> called{false};
  auto options = shell("read line; exit 4");
  options.onExit = [&](ChildExit) { called = true; };
  ChildProcess child(std::move(options));
  child.removeExitHandler();
  child.writeInput("go\n", 3);
  EXPECT_EQ(child.waitForExit(10s), (ChildExit{false, 4}));
  EXPECT_FALSE(called.load());
}

TEST(ChildProcess, EndKillsAChildThatIgnoresTheStopAfterTheGraceWithoutWaiting) {
  std::atomic<bool> handlerCalled{false};
  auto options = shell("trap '' TERM; echo ready; exec 0<&-; while :; do sleep 0.05; done");
  options.onExit = [&](ChildExit) { handlerCalled = true; };
  ChildProcess child(std::move(options));
  char ready[6];
  ASSERT_EQ(child.readOutput(ready, sizeof ready), 6) << "the child never ignored SIGTERM";
  const auto asked = std::chrono::steady_clock::now();
  child.end(200ms, /*polite=*/true);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 100ms) << "end waited for the child";
  EXPECT_EQ(child.waitForExit(10s), (ChildExit{true, SIGKILL}));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 200ms) << "killed before the grace";
  EXPECT_FALSE(handlerCalled.load()) << "a kill we cause is not reported";
}

TEST(ChildProcess, ChildThatEndsWithinTheGraceReachesTheHandler) {
  std::promise<ChildExit> heard;
  auto options = shell("exec sleep 30");
  options.onExit = [&](ChildExit exit) { heard.set_value(exit); };
  ChildProcess child(std::move(options));
  child.end(10s, /*polite=*/true);
  auto future = heard.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), (ChildExit{true, SIGTERM}));
}

TEST(ChildProcess, WriteToAChildThatDoesNotReadEndsAtItsDeadlineOrWhenWritingIsStopped) {
  ChildProcess child(shell("exec sleep 30"));
  const std::string text(1 << 20, 'x');
  std::size_t written = 0;
  errno = 0;
  EXPECT_FALSE(child.writeInput(text.data(), text.size(), std::chrono::steady_clock::now() + 100ms,
                                &written));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_GT(written, 0u) << "the pipe took nothing";
  EXPECT_LT(written, text.size());

  auto blocked = std::async(std::launch::async, [&] {
    const bool ok = child.writeInput(text.data(), text.size());
    return ok ? 0 : errno;
  });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  child.stopWriting();
  ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(blocked.get(), ECANCELED);
  EXPECT_FALSE(child.writeInput("x", 1));
  EXPECT_EQ(errno, ECANCELED) << "a later write went ahead";
  child.kill();
}

TEST(ChildProcess, WaiterThatCannotBeMadeLeavesNoChild) {
  const auto before = nelva::testing::childProcesses();
  auto options = shell("exec sleep 30");
  options.startThread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  EXPECT_THROW(ChildProcess{std::move(options)}, std::system_error);
  EXPECT_EQ(nelva::testing::childProcesses(), before) << "the child was left running or unreaped";
}

TEST(ChildProcess, ProgramThatCannotStartThrows) {
  EXPECT_THROW(ChildProcess({.executable = "/nonexistent/program"}), std::system_error);
}

}  // namespace
}  // namespace nelva
