// SidecarProcess against a real python3 child: the fake sidecar of tests/Fixtures, which logs
// every request line and answers as each request tells it to.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/CrashReports.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nelva::testing::fixturePath;
using nelva::testing::ScopedEnvironment;
using nelva::testing::TemporaryFolder;

// Debian's interpreter starts faster than a version-manager shim on the PATH.
std::string testPython() {
  // The second path is returned without a check, so on a system with neither interpreter the
  // failure shows at the first request rather than here.
  if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return "/bin/python3";
}

// Waits for a condition with a generous bound; true when it came.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds bound = 10s) {
  // A steady clock keeps the bound right when the system's wall clock is set during the wait.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The condition is tested before the clock is read, so one that already holds returns without a
  // sleep, and one that comes true during the last sleep still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Turns the outcome into text that a test can compare with one EXPECT_EQ. A std::system_error, for
// instance, comes back with the "other: " prefix, so it cannot pass for a sidecar failure with the
// same words.
std::string failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const SidecarProcess::Failure& failure) {
    return failure.description;
  } catch (const std::exception& other) {
    return std::string("other: ") + other.what();
  }
  return "no failure";
}

// A request on a thread of its own whose outcome comes back as text (the failure's description,
// or "no failure"), so no exception object crosses threads.
std::future<std::string> failingLater(SidecarProcess& sidecar, std::string op, Json parameters) {
  // The op and the parameters are copied into the thread, but the sidecar is held by reference and
  // must outlive the future. The future's destructor waits for the request to end, so the tests
  // declare it after the sidecar.
  return std::async(std::launch::async, [&sidecar, op, parameters] {
    return failureOf([&] { sidecar.request(op, parameters); });
  });
}

// The crash reports sent while the fixture lives.
class ReportLog {
 public:
  // The installed callback captures this object's address, so the log has to stay where it was
  // built until its destructor takes the callback out again.
  ReportLog() {
    CrashReports::install(
        [this](const std::string& message, const CrashReports::Tags& tags) {
          // Reports come from the thread that waits for the child while the test's thread polls
          // reports(), so both sides take the lock.
          std::lock_guard guard(lock_);
          reports_.push_back({message, tags});
        },
        nullptr);
  }
  ~ReportLog() { CrashReports::install(nullptr, nullptr); }
  struct Report {
    std::string message;
    CrashReports::Tags tags;
  };
  // Hands out a copy made under the lock, so a test can go through it while further reports
  // arrive.
  std::vector<Report> reports() const {
    std::lock_guard guard(lock_);
    return reports_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Report> reports_;
};

// Gives each test a folder and a request log of its own. The children find the log through this
// process's environment, which they inherit at their start, and two children of one test write to
// the same log.
class SidecarProcessTest : public ::testing::Test {
 protected:
  std::unique_ptr<SidecarProcess> makeSidecar() {
    return std::make_unique<SidecarProcess>(testPython(), fixturePath("fake_sidecar.py"));
  }

  // The request lines the fake children received, parsed, in order.
  std::vector<Json> loggedRequests() const {
    // The file is read afresh on each call. Before a child has made it, the stream does not open
    // and the list is empty, which lets tests poll from the start.
    std::vector<Json> lines;
    std::ifstream in(logPath);
    std::string line;
    while (std::getline(in, line)) lines.push_back(Json::parse(line));
    return lines;
  }
  // Used as a barrier: once it is true, the child has read a request with this op, so that request
  // has its id and its sender is waiting. It cannot tell a second request of the same op from the
  // first; tests count the lines for that.
  bool logged(const std::string& op) const {
    for (const Json& line : loggedRequests()) {
      if (line.value("op", "") == op) return true;
    }
    return false;
  }

  // The order of these members matters: the log's path is built from the folder, and the variable
  // from the path.
  TemporaryFolder temp;
  fs::path logPath = temp.path() / "requests.jsonl";
  ScopedEnvironment log{"FAKE_SIDECAR_LOG", logPath.string()};
  // Takes away a value set in the developer's shell, which would let the children's standard error
  // through into the test output.
  ScopedEnvironment noStderr{"NELVA_SIDECAR_LOG", std::nullopt};
  ReportLog reports;
};

// Building a SidecarProcess starts nothing; the child comes with the first request. The lines are
// compared as parsed values, so spacing on the wire does not matter.
TEST_F(SidecarProcessTest, FirstRequestStartsTheChildAndIdsCountFromOne) {
  auto sidecar = makeSidecar();
  EXPECT_FALSE(sidecar->isRunning());
  auto first = sidecar->request("hello", {{"x", 1}});
  EXPECT_TRUE(sidecar->isRunning());
  sidecar->request("again");
  const auto lines = loggedRequests();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], Json::parse(R"({"id":1,"op":"hello","x":1})"));
  EXPECT_EQ(lines[1], Json::parse(R"({"id":2,"op":"again"})"));
  EXPECT_EQ(SidecarProcess::text(first, "text"), "hello");
}

// Replies are matched to requests by id, so a caller's own id must not get through: 99 gives way
// to 1 and "fake" to "real", while other members pass unchanged.
TEST_F(SidecarProcessTest, SendersIdAndOpAreReplacedByTheRequestsOwn) {
  auto sidecar = makeSidecar();
  sidecar->request("real", {{"id", 99}, {"op", "fake"}, {"keep", "yes"}});
  EXPECT_EQ(loggedRequests().at(0), Json::parse(R"({"id":1,"op":"real","keep":"yes"})"));
}

TEST_F(SidecarProcessTest, ReplyMapHoldsTextsNumbersAndTheWholeLine) {
  auto sidecar = makeSidecar();
  const auto reply = sidecar->request("segments");
  EXPECT_EQ(SidecarProcess::text(reply, "text"), "hello");
  // Numbers are held as doubles, and the boolean ok counts as a number too: true reads as 1.0.
  EXPECT_EQ(SidecarProcess::number(reply, "id"), 1.0);
  EXPECT_EQ(SidecarProcess::number(reply, "ok"), 1.0);
  // An array is neither text nor number, so it has no entry of its own; it is reached through the
  // whole line, which is kept as text under "_json".
  EXPECT_EQ(reply.count("segments"), 0u);
  EXPECT_EQ(reply.count("nothing"), 0u) << "null members are left out";
  const Json full = SidecarProcess::object(reply);
  EXPECT_EQ(full["segments"], Json::parse("[[0.0,1.5,0]]"));
  EXPECT_EQ(Json::parse(std::get<std::string>(reply.at("_json"))), full);
}

TEST_F(SidecarProcessTest, RepliesInReverseOrderReachTheirOwnRequests) {
  auto sidecar = makeSidecar();
  auto a = std::async(std::launch::async, [&] { return sidecar->request("park", {{"tag", "a"}}); });
  ASSERT_TRUE(eventually([&] { return logged("park"); }));
  auto b = std::async(std::launch::async, [&] { return sidecar->request("park", {{"tag", "b"}}); });
  // The count is needed here, since logged("park") is already true from the first request.
  ASSERT_TRUE(eventually([&] { return loggedRequests().size() == 2; }));
  // Request a has id 1 and b has id 2; answering b first makes the replies arrive as 2, 1, so
  // handing them out in order of sending would swap the two.
  sidecar->request("answer", {{"tags", {"b", "a"}}});
  EXPECT_EQ(SidecarProcess::text(b.get(), "tag"), "b");
  EXPECT_EQ(SidecarProcess::text(a.get(), "tag"), "a");
}

TEST_F(SidecarProcessTest, ManyRequestsInFlightEachGetTheirOwnReply) {
  auto sidecar = makeSidecar();
  constexpr int count = 24;
  std::vector<std::future<std::string>> replies;
  // With 24 requests the first asks for a delay of 48 ms and the last for 2 ms. The token, unlike
  // the id, is known to the sender, so it shows whose reply came back.
  for (int i = 0; i < count; ++i) {
    replies.push_back(std::async(std::launch::async, [&sidecar, i] {
      // Later requests answer sooner, so replies come back out of order.
      auto reply =
          sidecar->request("delay", {{"ms", (count - i) * 2}, {"token", "t" + std::to_string(i)}});
      return SidecarProcess::text(reply, "token").value_or("");
    }));
  }
  for (int i = 0; i < count; ++i) EXPECT_EQ(replies[i].get(), "t" + std::to_string(i));
  // The threads may send in any order, so an id is not tied to i. But 24 different ids with 1 as
  // the smallest and 24 as the largest can be nothing but 1 to 24, each used once.
  std::set<std::int64_t> ids;
  for (const Json& line : loggedRequests()) ids.insert(line["id"].get<std::int64_t>());
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(count));
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), count);
}

TEST_F(SidecarProcessTest, SplitRepliesAndSeveralRepliesInOneReadAreDelivered) {
  auto sidecar = makeSidecar();
  auto first = std::async(std::launch::async, [&] {
    return sidecar->request("park", {{"tag", "1"}});
  });
  ASSERT_TRUE(eventually([&] { return logged("park"); }));
  auto second = std::async(std::launch::async, [&] {
    return sidecar->request("park", {{"tag", "2"}});
  });
  auto third = std::async(std::launch::async, [&] {
    return sidecar->request("park", {{"tag", "3"}});
  });
  ASSERT_TRUE(eventually([&] { return loggedRequests().size() == 3; }));
  // The second and third requests race for their ids, so the ids are read back from the log
  // instead of being assumed.
  std::map<std::string, std::int64_t> idOfTag;
  for (const Json& line : loggedRequests()) idOfTag[line["tag"]] = line["id"];
  auto replyLine = [&](const std::string& tag, const std::string& text) {
    // The last piece is an ordinary literal because a raw one would send a backslash and an n
    // instead of a line feed.
    return R"({"id":)" + std::to_string(idOfTag[tag]) + R"(,"ok":true,"text":")" + text + "\"}\n";
  };
  const std::string one = replyLine("1", "split");
  // The first nine bytes are {"id":1," and so the cut falls inside the name of the next member;
  // the pause keeps the halves in separate reads. The third chunk carries two whole lines, which
  // must both be delivered from one read.
  sidecar->request(
      "raw", {{"chunks",
               {one.substr(0, 9), one.substr(9), replyLine("2", "two") + replyLine("3", "three")}},
              {"pause_ms", 30}});
  EXPECT_EQ(SidecarProcess::text(first.get(), "text"), "split");
  EXPECT_EQ(SidecarProcess::text(second.get(), "text"), "two");
  EXPECT_EQ(SidecarProcess::text(third.get(), "text"), "three");
}

TEST_F(SidecarProcessTest, LinesThatMatchNoWaitingRequestAreIgnored) {
  auto sidecar = makeSidecar();
  auto parked = std::async(std::launch::async, [&] {
    return sidecar->request("park", {{"tag", "p"}});
  });
  ASSERT_TRUE(eventually([&] { return logged("park"); }));
  // The parked request has id 1. The string "1" and the fraction 1.5 are there because a loose
  // conversion would turn either into 1 and answer it wrongly.
  sidecar->request("raw", {{"chunks",
                            {"not json\n", "[1,2]\n", "\n", "{\"ok\":true}\n",
                             "{\"id\":\"1\",\"ok\":true,\"text\":\"string id\"}\n",
                             "{\"id\":1.5,\"ok\":true,\"text\":\"fraction\"}\n",
                             "{\"id\":77,\"ok\":true,\"text\":\"unknown\"}\n"}}});
  // The parked request is still waiting; its real answer comes next, then a repeat is ignored.
  EXPECT_EQ(parked.wait_for(0s), std::future_status::timeout);
  // The first line takes request 1 off the waiting list, so the second finds nobody. The request
  // after it shows that the reader carried on.
  sidecar->request("raw", {{"chunks",
                            {"{\"id\":1,\"ok\":true,\"text\":\"real\"}\n",
                             "{\"id\":1,\"ok\":true,\"text\":\"again\"}\n"}}});
  EXPECT_EQ(SidecarProcess::text(parked.get(), "text"), "real");
  EXPECT_EQ(SidecarProcess::text(sidecar->request("after"), "text"), "after");
}

TEST_F(SidecarProcessTest, RepliesThatAreNotOkFailWithTheirErrorText) {
  auto sidecar = makeSidecar();
  EXPECT_EQ(failureOf([&] {
              sidecar->request("fail", {{"error", "no model loaded"}});
            }),
            "no model loaded");
  // An error that is absent, or is no text such as the 5 below, gives the fixed words instead.
  EXPECT_EQ(failureOf([&] { sidecar->request("fail"); }), "sidecar error");
  EXPECT_EQ(failureOf([&] { sidecar->request("fail", {{"error", 5}}); }), "sidecar error");
  // A reply that is not ok fails its own request and leaves the child in use.
  EXPECT_TRUE(sidecar->isRunning());
}

TEST_F(SidecarProcessTest, ChildThatExitsMidRequestFailsEveryWaiterWithoutAReportOnStatusZero) {
  {
    auto sidecar = makeSidecar();
    auto parked = failingLater(*sidecar, "park", {{"tag", "p"}});
    ASSERT_TRUE(eventually([&] { return logged("park"); }));
    // Two requests are open when the child exits, the parked one and this one, and both must fail,
    // although the exit was caused by one of them.
    EXPECT_EQ(failureOf([&] { sidecar->request("bye", {{"_exit_status", 0}}); }), "sidecar exited");
    EXPECT_EQ(parked.get(), "sidecar exited");
    // Polled, because the end of the child's output, which fails the waiters, and its exit, which
    // changes isRunning, are noticed separately.
    EXPECT_TRUE(eventually([&] { return !sidecar->isRunning(); }));
  }
  // Destroying the sidecar has joined the child's waiter: any report would be in by now.
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(SidecarProcessTest, LastLineWithoutALineFeedIsNeverDelivered) {
  auto sidecar = makeSidecar();
  auto parked = failingLater(*sidecar, "park", {{"tag", "p"}});
  ASSERT_TRUE(eventually([&] { return logged("park"); }));
  EXPECT_EQ(failureOf([&] {
              // The chunk is complete JSON for the parked request and lacks nothing but the line
              // feed. Without that there is no telling a whole line from a truncated one, so it is
              // dropped when the output ends.
              sidecar->request("raw",
                               {{"chunks", {"{\"id\":1,\"ok\":true,\"text\":\"cut short\"}"}},
                                {"exit_after", 0}});
            }),
            "sidecar exited");
  EXPECT_EQ(parked.get(), "sidecar exited");
}

// The tag sidecar_status holds an exit status or a signal number, and sidecar_exit says which of
// the two it is.
TEST_F(SidecarProcessTest, AbnormalExitsAreReportedWithStatusOrSignalAndTheLastOp) {
  struct Case {
    const char* name;
    Json parameters;
    std::string op;
    std::string message;
    CrashReports::Tags tags;
  };
  const Case cases[] = {
      {"status",
       {{"_exit_status", 3}},
       "core",
       "Python sidecar exited with status 3",
       {{"sidecar_exit", "status"}, {"sidecar_status", "3"}, {"sidecar_op", "core"}}},
      {"signal",
       {{"_die_signal", 9}},
       "embed",
       "Python sidecar killed by signal 9",
       {{"sidecar_exit", "signal"}, {"sidecar_status", "9"}, {"sidecar_op", "embed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log gathers the reports of both cases, so each case counts from where the one before it
    // ended.
    const std::size_t before = reports.reports().size();
    auto sidecar = makeSidecar();
    EXPECT_EQ(failureOf([&] { sidecar->request(c.op, c.parameters); }), "sidecar exited");
    // The request fails when the output ends, which can be before the exit status has been
    // collected and reported.
    ASSERT_TRUE(eventually([&] { return reports.reports().size() == before + 1; }));
    const auto report = reports.reports().back();
    EXPECT_EQ(report.message, c.message);
    EXPECT_EQ(report.tags, c.tags);
  }
}

TEST_F(SidecarProcessTest, ExitBeforeAnyRequestReportsNoOp) {
  ScopedEnvironment exitAtStart("FAKE_SIDECAR_EXIT_AT_START", "1");
  auto sidecar = makeSidecar();
  // Starts the child without a request, so there is no last op and the tag must read "none".
  sidecar->launch();
  ASSERT_TRUE(eventually([&] { return !reports.reports().empty(); }));
  EXPECT_EQ(reports.reports()[0].message, "Python sidecar exited with status 1");
  EXPECT_EQ(reports.reports()[0].tags.at("sidecar_op"), "none");
  // Not polled: this relies on the child being forgotten before its report is sent.
  EXPECT_FALSE(sidecar->isRunning());
}

TEST_F(SidecarProcessTest, TerminateFailsEveryWaiterAndIsNotReported) {
  {
    auto sidecar = makeSidecar();
    auto a = failingLater(*sidecar, "park", {{"tag", "a"}});
    auto b = failingLater(*sidecar, "park", {{"tag", "b"}});
    // Both requests must have reached the child first, or terminate could run before one of them,
    // which would then start a new child.
    ASSERT_TRUE(eventually([&] { return loggedRequests().size() == 2; }));
    sidecar->terminate();
    // Not polled: the child must already count as gone when terminate returns.
    EXPECT_FALSE(sidecar->isRunning());
    EXPECT_EQ(a.get(), "terminated");
    EXPECT_EQ(b.get(), "terminated");
    // A later request starts a new child, and the ids go on.
    EXPECT_EQ(SidecarProcess::text(sidecar->request("fresh"), "text"), "fresh");
    // The two parked requests took ids 1 and 2. Starting again at 1 could let a late reply of the
    // old child match a request to the new one.
    EXPECT_EQ(loggedRequests().back()["id"], 3);
    sidecar->terminate();
  }
  EXPECT_TRUE(reports.reports().empty());
}

TEST_F(SidecarProcessTest, NewChildAfterACrashContinuesTheIds) {
  auto sidecar = makeSidecar();
  const auto firstPid = SidecarProcess::number(sidecar->request("pid"), "pid");
  EXPECT_EQ(failureOf([&] { sidecar->request("crash", {{"_exit_status", 1}}); }), "sidecar exited");
  // Without this wait the next request could still be written to the child that is going down.
  ASSERT_TRUE(eventually([&] { return !sidecar->isRunning(); }));
  const auto secondPid = SidecarProcess::number(sidecar->request("pid"), "pid");
  EXPECT_TRUE(sidecar->isRunning());
  EXPECT_NE(firstPid, secondPid);
  const auto lines = loggedRequests();
  ASSERT_EQ(lines.size(), 3u);
  // The ids are 1 for the first pid, 2 for the crash and 3 for the second pid.
  EXPECT_EQ(lines[2]["id"], 3);
}

TEST_F(SidecarProcessTest, OldChildsEndDoesNotDisturbTheNewChild) {
  const fs::path release = temp.path() / "release";
  struct Releaser {
    fs::path path;
    ~Releaser() { nelva::testing::writeFile(path, ""); }
  } releaser{release};
  auto sidecar = makeSidecar();
  // A grandchild keeps the first child's output open after that child has exited.
  sidecar->request("orphan", {{"release", release.string()}});
  auto oldWaiter = failingLater(*sidecar, "die", {{"_exit_status", 0}});
  ASSERT_TRUE(eventually([&] { return !sidecar->isRunning(); }));
  // The exit has made isRunning false, but waiters fail at the end of the output, and the
  // grandchild still holds that open.
  EXPECT_EQ(oldWaiter.wait_for(0s), std::future_status::timeout) << "old output still open";

  // The next request starts a second child while the first one's reader still runs.
  auto newWaiter = std::async(std::launch::async, [&] {
    return sidecar->request("park", {{"tag", "new"}});
  });
  ASSERT_TRUE(eventually([&] { return logged("park"); }));
  nelva::testing::writeFile(release, "");
  EXPECT_EQ(oldWaiter.get(), "sidecar exited");

  // The old reader has just finished. It may fail the requests of its own child and nothing else;
  // the new child and its parked request must be untouched.
  EXPECT_TRUE(sidecar->isRunning()) << "the new child was not forgotten";
  sidecar->request("answer", {{"tags", {"new"}}});
  EXPECT_EQ(SidecarProcess::text(newWaiter.get(), "tag"), "new");
}

TEST_F(SidecarProcessTest, WritingToAChildThatClosedItsInputFails) {
  auto sidecar = makeSidecar();
  sidecar->request("close_input");
  // Writing to a pipe that nobody reads raises SIGPIPE, which by default ends the writing process.
  // Getting the system's text for EPIPE shows that the signal did not do so here.
  EXPECT_EQ(failureOf([&] { sidecar->request("lost"); }), "write failed: Broken pipe");
  EXPECT_TRUE(sidecar->isRunning()) << "the host survived and the child still runs";
  sidecar->terminate();
}

TEST_F(SidecarProcessTest, MissingInterpreterStartsNothing) {
  const fs::path notExecutable = temp.path() / "python3";
  nelva::testing::writeFile(notExecutable, "#!/bin/sh\n");
  // A path that does not exist, a folder, a file without execute permission and an empty path. The
  // folder matters because it has execute permission too, so a test of that permission alone would
  // let it pass.
  for (const std::string& python : {std::string("/nonexistent/python3"), temp.path().string(),
                                    notExecutable.string(), std::string()}) {
    SCOPED_TRACE(python);
    SidecarProcess sidecar(python, fixturePath("fake_sidecar.py"));
    try {
      sidecar.request("load");
      ADD_FAILURE() << "no error";
    } catch (const NelvaError& error) {
      EXPECT_EQ(error,
                NelvaError::modelMissing(
                    "Quennavale's Python (Settings \xE2\x80\xBA Models \xE2\x80\xBA Downloads)"));
    }
    EXPECT_FALSE(sidecar.isRunning());
  }
  // The fake sidecar logs what it receives, so a missing log means that no request reached a
  // child.
  EXPECT_FALSE(fs::exists(logPath));
}

TEST_F(SidecarProcessTest, InterpreterThatCannotRunGivesTheSystemsError) {
  // This file does have execute permission, so it passes as an interpreter and fails when the
  // system tries to run it; hence a system error and not the missing model error.
  const fs::path garbage = temp.path() / "python3";
  nelva::testing::writeFile(garbage, "not a program\n");
  ::chmod(garbage.c_str(), 0755);
  SidecarProcess sidecar(garbage.string(), fixturePath("fake_sidecar.py"));
  EXPECT_THROW(sidecar.request("load"), std::system_error);
  EXPECT_FALSE(sidecar.isRunning());
}

TEST_F(SidecarProcessTest, TextThatIsNotUTF8IsSentWithReplacementCharacters) {
  auto sidecar = makeSidecar();
  // The literal is split because b is a hexadecimal digit and would be read as part of the escape.
  // The byte FF cannot occur in UTF-8.
  sidecar->request("bad", {{"text", std::string("a\xFF"
                                                "b")}});
  sidecar->request("good");
  const auto lines = loggedRequests();
  ASSERT_EQ(lines.size(), 2u);
  // These three bytes are U+FFFD in UTF-8: one replacement for the one bad byte, with the letters
  // around it kept.
  EXPECT_EQ(lines[0]["text"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(lines[1]["id"], 2);
}

TEST_F(SidecarProcessTest, ChildEnvironmentReachesTheChild) {
  // The two variables are treated differently: the caller's PYTHONPATH is kept from the child,
  // while its OMP_NUM_THREADS is passed on.
  ScopedEnvironment path("PYTHONPATH", "/should/not/arrive");
  ScopedEnvironment threads("OMP_NUM_THREADS", "7");
  auto sidecar = makeSidecar();
  auto values = SidecarProcess::object(sidecar->request(
      "env", {{"names",
               {"PYTHONPATH", "OMP_NUM_THREADS", "PYTHONUNBUFFERED", "HF_HUB_OFFLINE",
                "TRANSFORMERS_OFFLINE", "PYTHONNOUSERSITE"}}}))["values"];
  EXPECT_TRUE(values["PYTHONPATH"].is_null());
  EXPECT_EQ(values["OMP_NUM_THREADS"], "7");
  EXPECT_EQ(values["PYTHONUNBUFFERED"], "1");
  EXPECT_EQ(values["HF_HUB_OFFLINE"], "1");
  EXPECT_EQ(values["TRANSFORMERS_OFFLINE"], "1");
  EXPECT_EQ(values["PYTHONNOUSERSITE"], "1");

  ScopedEnvironment unset("OMP_NUM_THREADS", std::nullopt);
  // A running child keeps the environment it started with, so the default of 2 can be seen only in
  // a new one.
  auto other = makeSidecar();
  auto defaults =
      SidecarProcess::object(other->request("env", {{"names", {"OMP_NUM_THREADS"}}}))["values"];
  EXPECT_EQ(defaults["OMP_NUM_THREADS"], "2");
}

// Points this process's standard error at a file for the scope (children inherit it at start).
class CapturedStandardError {
 public:
  explicit CapturedStandardError(const fs::path& file) {
    saved_ = ::dup(STDERR_FILENO);
    // Truncating matters because the cases share one file, and text from an earlier case would
    // count for a later one. The descriptor is closed on exec, but its copy made by dup2 is not,
    // so children inherit the copy.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // Puts the real standard error back, so that failure messages printed after the scope reach the
  // terminal and not the file.
  ~CapturedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

TEST_F(SidecarProcessTest, ChildStandardErrorPassesThroughOnlyWithTheLogVariable) {
  struct Case {
    std::optional<std::string> logVariable;
    bool expectText;
  };
  // The variable counts as soon as it is set: an empty value lets the text through just as "1"
  // does.
  for (const Case& c : {Case{std::nullopt, false}, Case{"", true}, Case{"1", true}}) {
    SCOPED_TRACE(c.logVariable.value_or("(unset)"));
    const fs::path captured = temp.path() / "stderr.txt";
    {
      ScopedEnvironment variable("NELVA_SIDECAR_LOG", c.logVariable);
      // Must be in place before the first request, since that is when the child starts and takes
      // over standard error.
      CapturedStandardError capture(captured);
      auto sidecar = makeSidecar();
      sidecar->request("stderr", {{"text", "from the child"}});
      sidecar->terminate();
    }
    const std::string text = nelva::testing::readFile(captured);
    EXPECT_EQ(text.find("from the child") != std::string::npos, c.expectText) << text;
  }
}

TEST_F(SidecarProcessTest, AudioTravelsAsPcmAndAsAPrivateF32File) {
  const std::vector<float> samples(1600, 0.25f);
  auto sidecar = makeSidecar();
  const std::string pcm = SidecarProcess::encode(samples);
  sidecar->request("audio", {{"pcm", pcm}});
  EXPECT_EQ(loggedRequests().at(0)["pcm"], pcm);

  fs::path kept;
  {
    SidecarSampleFile file(samples);
    // Copied, because the path is looked at again after the file object is gone.
    kept = file.path();
    EXPECT_EQ(file.path().filename().string().rfind("nelva-spk-", 0), 0u);
    EXPECT_EQ(file.path().extension(), ".f32");
    struct stat fileInfo {
    }, folderInfo{};
    ASSERT_EQ(::stat(file.path().c_str(), &fileInfo), 0);
    ASSERT_EQ(::stat(file.path().parent_path().c_str(), &folderInfo), 0);
    // The mask drops the file type bits. What is left gives the owner alone access to the
    // recording and to its folder.
    EXPECT_EQ(fileInfo.st_mode & 0777, 0600u);
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
    // There is no header, just four bytes for each sample: 1600 samples make 6400 bytes.
    EXPECT_EQ(fs::file_size(file.path()), samples.size() * 4);
    const std::string bytes = nelva::testing::readFile(file.path());
    // 0.25 as a 32-bit float is 3E800000, stored with the lowest byte first. The length is given
    // because the text starts with a zero byte, which would otherwise end it at once.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x80\x3e", 4));
    // The child is given a path and not the samples, so the file has to exist until the reply is
    // in.
    sidecar->request("longpass", {{"f32", file.path().string()}});
  }
  // The destructor removes the folder as well as the file, so nothing of the recording stays on
  // disk.
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(kept.parent_path()));
}

TEST_F(SidecarProcessTest, BundledScriptRunsWithItsModules) {
  // The real sidecar script of the resource bundle, which needs its package of modules beside it.
  ScopedEnvironment defaultScript("NELVA_SIDECAR", std::nullopt);
  const auto script = BanglaStackPaths::sidecarScript();
  ASSERT_TRUE(script.has_value());
  SidecarProcess sidecar(testPython(), *script);
  // This text is the script's own answer, so getting it shows that the script started and is
  // reading requests.
  EXPECT_EQ(failureOf([&] { sidecar.request("start"); }), "no Zipformer model is loaded");
  EXPECT_EQ(failureOf([&] {
              sidecar.request("load", {{"whisper", "/nowhere"}});
            }),
            "missing model folder /nowhere");
  EXPECT_TRUE(sidecar.isRunning());
}

// No terminate is called: the destructor alone has to end the child. Signal 0 merely asks whether
// a process exists, and one that has exited but was not reaped still does, so the check covers the
// reaping too.
TEST_F(SidecarProcessTest, ReleasingTheSidecarEndsItsChildQuietly) {
  pid_t pid = 0;
  {
    auto sidecar = makeSidecar();
    pid = static_cast<pid_t>(*SidecarProcess::number(sidecar->request("pid"), "pid"));
  }
  // The child is ended and reaped off the releasing thread: soon its process id no longer names
  // a process of ours.
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; }));
  // An end that the owner asked for is not a crash, whichever signal it took.
  EXPECT_TRUE(reports.reports().empty());
}

}  // namespace
}  // namespace nelva
