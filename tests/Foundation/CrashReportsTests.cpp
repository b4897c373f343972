// The crash-report hook table the sidecar reports to.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "NelvaCore/Foundation/CrashReports.hpp"

namespace nelva {
namespace {

// Keeps copies of what a hook received, since the hook gets references that need not outlive the
// call.
struct Sent {
  std::string message;
  CrashReports::Tags tags;
};

class CrashReportsTest : public ::testing::Test {
 protected:
  // The hooks are shared by the whole process and capture locals of a test body that are gone by
  // now. They are removed before the switch is reset, because setEnabled would otherwise call a
  // stale toggled hook.
  void TearDown() override {
    CrashReports::install(nullptr, nullptr);
    CrashReports::setEnabled(true);
  }
};

TEST_F(CrashReportsTest, ReplacedHooksAreNoLongerCalled) {
  std::vector<Sent> sent;
  CrashReports::install(
      [&](const std::string& m, const CrashReports::Tags& t) {
        sent.push_back({m, t});
      },
      nullptr);
  CrashReports::install(nullptr, nullptr);
  CrashReports::report("lost", {});  // nothing installed: nothing called, nothing thrown
  EXPECT_TRUE(sent.empty());
}

TEST_F(CrashReportsTest, InstalledHookGetsMessageAndTagsWhileTheSwitchIsOn) {
  std::vector<Sent> sent;
  CrashReports::install(
      [&](const std::string& m, const CrashReports::Tags& t) {
        sent.push_back({m, t});
      },
      nullptr);
  EXPECT_TRUE(CrashReports::isEnabled());
  CrashReports::report("Python sidecar exited with status 1", {{"sidecar_exit", "status"}});
  CrashReports::setEnabled(false);
  CrashReports::report("dropped", {});
  // The report made while the switch was off never reached the hook, so one entry remains.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message, "Python sidecar exited with status 1");
  EXPECT_EQ(sent[0].tags, (CrashReports::Tags{{"sidecar_exit", "status"}}));
}

TEST_F(CrashReportsTest, SetEnabledTellsTheToggledHookEveryTime) {
  std::vector<bool> heard;
  CrashReports::install(nullptr, [&](bool on) { heard.push_back(on); });
  CrashReports::setEnabled(false);
  CrashReports::setEnabled(false);
  CrashReports::setEnabled(true);
  // The second false changes nothing and is passed on all the same.
  EXPECT_EQ(heard, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(CrashReports::isEnabled());
}

TEST_F(CrashReportsTest, HooksMayCallBackIn) {
  int calls = 0;
  CrashReports::install(
      [&](const std::string&, const CrashReports::Tags&) {
        ++calls;
        // Replacing the hooks from inside one must not deadlock.
        CrashReports::install(nullptr, nullptr);
      },
      [&](bool) { CrashReports::report("from toggled", {}); });
  // The toggled hook reports, which runs the report hook once; that one counts to 1 and removes
  // both hooks. The report below therefore finds no hook, and calls stays 1.
  CrashReports::setEnabled(true);
  CrashReports::report("second", {});
  EXPECT_EQ(calls, 1);
}

TEST_F(CrashReportsTest, AThrowingHookDoesNotReachTheReporter) {
  CrashReports::install(
      [](const std::string&, const CrashReports::Tags&) {
        throw std::runtime_error("reporter down");
      },
      nullptr);
  // report has to catch what a hook throws, so that its caller carries on.
  EXPECT_NO_THROW(CrashReports::report("x", {}));
}

TEST_F(CrashReportsTest, ReportsFromManyThreadsAllArrive) {
  std::mutex lock;
  int count = 0;
  CrashReports::install(
      [&](const std::string&, const CrashReports::Tags&) {
        // Four threads report at once and the hook may run on several of them together, so the
        // count needs its own lock.
        std::lock_guard guard(lock);
        ++count;
      },
      nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) CrashReports::report("r", {});
    });
  }
  // After the joins no hook is running, so count can be read without the lock: 4 threads times 100
  // reports.
  for (auto& t : threads) t.join();
  EXPECT_EQ(count, 400);
}

}  // namespace
}  // namespace nelva
