// ChildProcess with real programs: pipes, exit statuses and signals, the exit handler, writes to
// a child that stopped reading, and clean-up on destruction.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <future>
#include <mutex>
#include <system_error>

#include "NelvaCore/Platform/ChildProcess.hpp"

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

TEST(ChildProcess, ProgramThatCannotStartThrows) {
  EXPECT_THROW(ChildProcess({.executable = "/nonexistent/program"}), std::system_error);
}

}  // namespace
}  // namespace nelva
