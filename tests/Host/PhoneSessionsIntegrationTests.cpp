// `nelva phone serve` under many phone sessions over loopback: after a first dictation a paired
// phone sends random inputs (dictations ended by stop, cancel or a dropped connection; random
// frames) and then connects and disconnects many times. Every input must be answered in time,
// the server must end with the threads and descriptors it had after the first dictation, and it
// must keep about the memory it had then: what a session's threads made the allocator keep is
// given back when the session ends.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/Support/PhoneLoad/PhoneLoad.hpp"
#include "tests/Support/SynthesizedSpeech.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {
namespace {

using namespace std::chrono_literals;

// A sanitizer keeps freed memory in quarantine and its shadow grows with every mapping, so the
// resident memory of its builds says nothing about the allocator's: there only the threads, the
// descriptors and the answers are judged.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool residentMemoryMeans = false;
#else
constexpr bool residentMemoryMeans = true;
#endif

// What the server may hold above its figure after the first dictation once the load is over.
// Without the sessions' memory given back these inputs left it 1,045 MB higher; with it, 40 MB.
constexpr double keptMB = 100;
// The server gives freed memory back a few seconds after the last session ended.
constexpr auto givenBackWithin = std::chrono::seconds(15);

constexpr double maxWordErrorRate = 0.35;
// Every thread a connection or a dictation starts ends with it. Only the shared task pool keeps
// its idle threads for the next jobs: it grows with the jobs that run at once (a thread joining
// a connection's queue, say), a few, never with the number of sessions.
constexpr std::size_t grownPoolThreads = 3;

std::size_t apartFromPool(const ServerFigures& figures) {
  return figures.threads - figures.poolThreads;
}

// ThreadSanitizer slows the server several times over: there fewer sessions look for races.
#if defined(__SANITIZE_THREAD__)
constexpr int randomInputs = 40;
constexpr int connectionCycles = 40;
#else
constexpr int randomInputs = 150;
constexpr int connectionCycles = 150;
#endif

class PhoneSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<PipedProcess>(
        buildBinPath("nelva"), std::vector<std::string>{"phone", "serve", "--address", "127.0.0.1"},
        std::map<std::string, std::optional<std::string>>{
            {"HOME", home_.path().string()},
            {"NELVA_MODELS_DIR", (home_.path() / "no-models").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home_.path() / "no-bus").string()},
            {"NELVA_DEBUG", std::nullopt}});
    std::string line;
    while (auto byte = server_->readExactly(1, 120s)) {
      if (*byte == "\n") break;
      line += *byte;
    }
    pairing_ = OffloadPairing::fromPairingURL(line);
    ASSERT_TRUE(pairing_) << line;
  }

  void TearDown() override {
    if (!server_) return;
    server_->closeInput();
    EXPECT_EQ(server_->wait(60s), 0);
  }

  // The server's figures once its thread count has held still for a moment (the threads of a
  // connection that just closed end a little after it).
  ServerFigures settled() {
    std::optional<ServerFigures> last = ServerFigures::of(server_->pid());
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    int still = 0;
    while (last && still < 5 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      const auto now = ServerFigures::of(server_->pid());
      still = now && now->threads == last->threads ? still + 1 : 0;
      last = now;
    }
    EXPECT_TRUE(last) << "the server has gone";
    return last.value_or(ServerFigures{});
  }

  // Waits until the server is back to the baseline's threads (but for the pool's) and
  // descriptors and to the memory bound.
  ServerFigures backTo(const ServerFigures& baseline, double boundMB) {
    const auto deadline = std::chrono::steady_clock::now() + givenBackWithin;
    const auto above = [&](const ServerFigures& now) {
      return apartFromPool(now) > apartFromPool(baseline) ||
             now.poolThreads > baseline.poolThreads + grownPoolThreads ||
             now.descriptors > baseline.descriptors ||
             (residentMemoryMeans && now.residentMB > boundMB);
    };
    std::optional<ServerFigures> now = ServerFigures::of(server_->pid());
    while (now && above(*now) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      now = ServerFigures::of(server_->pid());
    }
    EXPECT_TRUE(now) << "the server has gone";
    return now.value_or(ServerFigures{});
  }

  TemporaryFolder home_;
  std::unique_ptr<PipedProcess> server_;
  std::optional<OffloadPairing> pairing_;
};

TEST_F(PhoneSessions, ManySessionsLeaveTheServerWithWhatItHeldAfterTheFirstDictation) {
  PhoneLoad phone(*pairing_, {.maxDictationFrames = 12});
  const std::string spoken = "Please send the report to the team before the meeting tomorrow.";
  const std::vector<float> speech = synthesizeSpeech(spoken);
  // The first reading is cold (no cepstral mean learnt for this phone yet): only that it reads.
  const auto [first, timing] = phone.dictate(speech);
  EXPECT_FALSE(first.text.empty());
  phone.disconnect();
  const ServerFigures baseline = settled();
  const double firstMB = baseline.residentMB;
  const std::string baselineThreads = ServerFigures::threadNames(server_->pid());

  const PhoneLoadReport random = phone.randomInputs(randomInputs);
  const PhoneLoadReport cycles = phone.connectionCycles(connectionCycles);

  // Every way of ending a dictation came up, and random frames both kept and closed connections.
  EXPECT_GT(random.stopped, 0);
  EXPECT_GT(random.cancelled, 0);
  EXPECT_GT(random.dropped, 0);
  EXPECT_GT(random.closedByServer, 0);
  EXPECT_GT(random.answered, random.closedByServer);
  EXPECT_EQ(random.finals, random.stopped);
  EXPECT_EQ(random.unanswered, 0);
  EXPECT_EQ(random.failedConnects, 0);
  EXPECT_EQ(cycles.answered, connectionCycles);
  EXPECT_EQ(cycles.failedConnects, 0);

  // The sessions still read speech after all that.
  const auto [last, lastTiming] = phone.dictate(speech);
  EXPECT_LT(wordErrorRate(spoken, last.text), maxWordErrorRate) << last.text;
  phone.disconnect();

  const ServerFigures after = backTo(baseline, firstMB + keptMB);
  EXPECT_LE(apartFromPool(after), apartFromPool(baseline))
      << "after the first dictation: " << baselineThreads
      << "\nnow: " << ServerFigures::threadNames(server_->pid());
  EXPECT_LE(after.poolThreads, baseline.poolThreads + grownPoolThreads)
      << "now: " << ServerFigures::threadNames(server_->pid());
  EXPECT_LE(after.descriptors, baseline.descriptors);
  if (residentMemoryMeans) {
    EXPECT_LE(after.residentMB, firstMB + keptMB)
        << "after the first dictation " << firstMB << " MB";
  }
}

TEST_F(PhoneSessions, APongOwedToAnEarlierPingNeverPassesForTheAnswerToTheNextInput) {
  // A ping as an input gets two pongs (its own and the one for the load's ping after it); a start
  // that does not read then makes the server close the connection, after the second pong went.
  PhoneLoad phone(*pairing_);
  const PhoneLoadReport report =
      phone.frameInputs({OffloadFrame{OffloadFrameType::ping, {}},
                         OffloadFrame{OffloadFrameType::start, OffloadBytes{'{', '}'}}});
  EXPECT_EQ(report.answered, 2);
  EXPECT_EQ(report.closedByServer, 1);
  EXPECT_EQ(report.unanswered, 0);
  EXPECT_EQ(report.failedConnects, 0);
}

}  // namespace
}  // namespace nelva::testing
