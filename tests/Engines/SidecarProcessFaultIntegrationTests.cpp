// SidecarProcess against children that misbehave: one that ignores SIGTERM and stops reading
// while a writer is blocked, one that closes its output and lives on, one that never answers,
// one that writes without line feeds, and threads that cannot be made. Every caller must come
// back within its bound and nothing may be left running.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Engines/Leftovers.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using nelva::testing::childProcesses;
using nelva::testing::eventually;
using nelva::testing::fixturePath;
using nelva::testing::ScopedEnvironment;
using nelva::testing::testPython;

std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const SidecarProcess::Failure& failure) {
    return failure.description;
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const std::system_error& error) {
    return "system error";
  } catch (const std::exception& other) {
    return std::string("other: ") + other.what();
  }
  return "no failure";
}

// A request on a thread of its own whose outcome comes back as text.
std::future<std::string> later(SidecarProcess& sidecar, std::string op, Json parameters,
                               SidecarProcess::Bound bound = {}) {
  return std::async(std::launch::async, [&sidecar, op, parameters, bound] {
    return failureOf([&] { sidecar.request(op, parameters, bound); });
  });
}

bool gone(pid_t pid) {
  return eventually([pid] { return ::kill(pid, 0) != 0; }, 10s);
}

// Kills a child when the scope ends, so that a test of a fault that is not mended fails instead
// of hanging on a writer that waits for ever.
struct KillOnExit {
  pid_t pid;
  ~KillOnExit() {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
};

class SidecarFaultTest : public ::testing::Test {
 protected:
  SidecarFaultTest() { Diagnostics::resetCounts(); }

  std::unique_ptr<SidecarProcess> makeSidecar(SidecarProcess::Options options = {}) {
    return std::make_unique<SidecarProcess>(testPython(), fixturePath("fake_sidecar.py"),
                                            std::move(options));
  }
  static pid_t pidOf(SidecarProcess& sidecar) {
    return static_cast<pid_t>(*SidecarProcess::number(sidecar.request("pid"), "pid"));
  }
  // Whether the child has received a request with that op (our lines are compact JSON).
  bool received(const std::string& op) const {
    return std::filesystem::exists(logPath) &&
           nelva::testing::readFile(logPath).find("\"op\":\"" + op + "\"") != std::string::npos;
  }

  nelva::testing::TemporaryFolder temp;
  std::filesystem::path logPath = temp.path() / "requests.jsonl";
  ScopedEnvironment log{"FAKE_SIDECAR_LOG", logPath.string()};
  ScopedEnvironment noStderr{"NELVA_SIDECAR_LOG", std::nullopt};
};

// How many bytes wait in the pipe of a child's standard input: the pipe is opened afresh through
// /proc and closed again at once, so it never keeps the pipe alive.
std::size_t bytesWaitingForTheChild(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/0";
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  int bytes = 0;
  ::ioctl(fd, FIONREAD, &bytes);
  ::close(fd);
  return static_cast<std::size_t>(bytes);
}

TEST_F(SidecarFaultTest, TerminateUnblocksAWriterOfAChildThatIgnoresItAndStoppedReading) {
  auto sidecar = makeSidecar({.terminateGrace = 200ms});
  const auto first = sidecar->exchange("pid", Json::object(), {});
  const auto pid = static_cast<pid_t>(*SidecarProcess::number(first.reply, "pid"));
  std::future<std::string> stalled, big, small;
  // Declared after the futures, so that it goes first: were the fault back, the test would fail
  // instead of waiting for ever on the futures' ends.
  KillOnExit guard{pid};
  stalled = later(*sidecar, "stall", Json::object());
  ASSERT_TRUE(eventually([&] { return received("stall"); }));
  // A line far larger than the pipe holds: its writer blocks once the pipe is full.
  big = later(*sidecar, "big", {{"text", std::string(4 << 20, 'x')}});
  ASSERT_TRUE(eventually([&] { return bytesWaitingForTheChild(pid) >= 32 * 1024; }))
      << "the writer never filled the pipe";
  // A second writer of the same child queues behind it (pinned, so that one that comes in only
  // after terminate cannot start a new child).
  small = later(*sidecar, "small", Json::object(), {.child = first.child});

  sidecar->terminate();
  ASSERT_EQ(big.wait_for(5s), std::future_status::ready) << "the blocked writer stayed blocked";
  ASSERT_EQ(small.wait_for(5s), std::future_status::ready) << "the queued writer stayed blocked";
  ASSERT_EQ(stalled.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(big.get(), "terminated");
  const std::string queued = small.get();
  EXPECT_TRUE(queued == "terminated" || queued == "sidecar exited") << queued;
  EXPECT_EQ(stalled.get(), "terminated");
  EXPECT_TRUE(gone(pid)) << "a child that ignores SIGTERM outlived the grace";
}

TEST_F(SidecarFaultTest, ChildThatClosedItsOutputButLivesOnIsEndedWithoutAnotherRequest) {
  auto sidecar = makeSidecar({.outputGrace = 100ms});
  const pid_t pid = pidOf(*sidecar);
  KillOnExit guard{pid};
  EXPECT_EQ(failureOf([&] { sidecar->request("close_output"); }), "sidecar exited");
  EXPECT_TRUE(gone(pid)) << "a child with no output stayed resident";
  EXPECT_EQ(Diagnostics::count("SidecarProcess", "child closed its output but kept running; ended"),
            1u);
  // The next request starts a new child at once and is answered.
  EXPECT_EQ(SidecarProcess::text(sidecar->request("after"), "text"), "after");
}

TEST_F(SidecarFaultTest, RequestThatIsNeverAnsweredEndsAtItsDeadlineOrItsStop) {
  auto sidecar = makeSidecar();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOf([&] {
              sidecar->request("park", {{"tag", "late"}}, {.deadline = deadlineAfter(0.2)});
            }),
            SidecarProcess::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

  std::stop_source stop;
  auto stopped = later(*sidecar, "park", {{"tag", "stopped"}},
                       {.deadline = noDeadline, .stop = stop.get_token()});
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), "cancelled");

  // The answers that come after their requests gave up are dropped, and counted.
  sidecar->request("answer", {{"tags", {"late", "stopped"}}});
  EXPECT_EQ(Diagnostics::count("SidecarProcess", "reply for no waiting request dropped"), 2u);
  EXPECT_TRUE(sidecar->isRunning());
}

TEST_F(SidecarFaultTest, WriteThatCannotFinishByItsDeadlineEndsTheChild) {
  auto sidecar = makeSidecar();
  const pid_t pid = pidOf(*sidecar);
  std::future<std::string> stalled;
  KillOnExit guard{pid};
  stalled = later(*sidecar, "stall", Json::object());
  ASSERT_TRUE(eventually([&] { return received("stall"); }));
  // Half a line would run into the next request's line, so the child is of no more use.
  EXPECT_EQ(failureOf([&] {
              sidecar->request("big", {{"text", std::string(4 << 20, 'x')}},
                               {.deadline = deadlineAfter(0.3)});
            }),
            SidecarProcess::timedOut);
  EXPECT_TRUE(gone(pid));
  ASSERT_EQ(stalled.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(stalled.get(), "sidecar exited");
}

TEST_F(SidecarFaultTest, LineWithoutALineFeedBeyondTheLimitEndsTheChild) {
  auto sidecar = makeSidecar({.maxLineBytes = 1 << 20});
  const pid_t pid = pidOf(*sidecar);
  KillOnExit guard{pid};
  EXPECT_EQ(failureOf([&] { sidecar->request("endless"); }), SidecarProcess::lineTooLong);
  EXPECT_TRUE(gone(pid)) << "the child that writes without end still runs";
  EXPECT_EQ(Diagnostics::count("SidecarProcess", "reply line too long; child ended"), 1u);
  EXPECT_EQ(SidecarProcess::text(sidecar->request("after"), "text"), "after");
}

TEST_F(SidecarFaultTest, PinnedRequestNeverReachesAnotherChild) {
  auto sidecar = makeSidecar();
  const auto first = sidecar->exchange("pid", Json::object(), {});
  EXPECT_EQ(sidecar->runningChild(), first.child);
  const auto pinned = SidecarProcess::Bound{.child = first.child};
  EXPECT_EQ(SidecarProcess::text(sidecar->request("same", Json::object(), pinned), "text"), "same");

  EXPECT_EQ(failureOf([&] { sidecar->request("crash", {{"_exit_status", 1}}); }), "sidecar exited");
  ASSERT_TRUE(eventually([&] { return !sidecar->isRunning(); }));
  try {
    sidecar->request("lost", Json::object(), pinned);
    ADD_FAILURE() << "a pinned request was sent";
  } catch (const SidecarProcess::ChildGone& gone) {
    EXPECT_EQ(gone.description, "sidecar exited");
  }
  EXPECT_FALSE(sidecar->isRunning()) << "a pinned request started a child";

  // An unpinned request starts the next child, which a pin to the first still does not reach.
  const auto second = sidecar->exchange("pid", Json::object(), {});
  EXPECT_NE(second.child, first.child);
  EXPECT_THROW(sidecar->request("lost", Json::object(), pinned), SidecarProcess::ChildGone);
}

TEST_F(SidecarFaultTest, ThreadsThatCannotBeMadeFailTheLaunchAndLeaveNoChild) {
  struct Case {
    const char* name;
    int failingStart;  // the first thread of a launch is the child's waiter, the second its reader
  };
  for (const Case& c : {Case{"waiter", 1}, Case{"reader", 2}}) {
    SCOPED_TRACE(c.name);
    const auto before = childProcesses();
    auto starts = std::make_shared<std::atomic<int>>(0);
    auto sidecar = makeSidecar({.startThread = [starts, c](std::function<void()> body) {
      if (++*starts == c.failingStart) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      return std::thread(std::move(body));
    }});
    EXPECT_EQ(failureOf([&] { sidecar->request("hello"); }), "system error");
    EXPECT_FALSE(sidecar->isRunning());
    EXPECT_TRUE(eventually([&] { return childProcesses() == before; }))
        << "a child was left without its thread";
    // The next launch gets its threads and works.
    EXPECT_EQ(SidecarProcess::text(sidecar->request("hello"), "text"), "hello");
  }
}

}  // namespace
}  // namespace nelva
