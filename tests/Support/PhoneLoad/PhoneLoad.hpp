#pragma once

// A paired phone that puts a serving host under load over loopback: dictations begun and ended
// every way (stop, cancel, a dropped connection), random frames after good handshakes, and plain
// connect/disconnect cycles, each bounded in count and in time. It reports what was answered and
// how long the answers took, so that a run can say whether the server kept up; ServerFigures reads
// what the serving process holds (resident memory, threads, descriptors) from /proc.
//
//   PhoneLoad phone(*OffloadPairing::fromPairingURL(link));
//   phone.dictate(samples);                          // the first dictation: the memory baseline
//   PhoneLoadReport random = phone.randomInputs(1000);
//   PhoneLoadReport cycles = phone.connectionCycles(1000);
//   ServerFigures now = ServerFigures::of(server.pid());
//
// Thread contract: one thread drives a PhoneLoad; every call blocks until its inputs were
// answered, each answer waited for at most the options' bounds.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "NelvaCore/Offload/OffloadClient.hpp"
#include "NelvaCore/Offload/OffloadDictation.hpp"
#include "NelvaCore/Offload/OffloadPairing.hpp"

namespace nelva::testing {

// What a process holds right now; none of them when it has gone.
struct ServerFigures {
  double residentMB = 0;
  std::size_t threads = 0;
  // Of the threads, those of the shared task pool ("nelva.pool"), which stay for the next jobs.
  std::size_t poolThreads = 0;
  std::size_t descriptors = 0;

  static std::optional<ServerFigures> of(pid_t pid);
  // The names of the process's threads, sorted, for a message about threads left behind.
  static std::string threadNames(pid_t pid);
};

struct PhoneLoadOptions {
  std::uint64_t seed = 74;
  // Of the random inputs, the share that are dictations (the rest are random frames).
  double dictationShare = 0.15;
  // How long a connection, a final and the pong that follows every input may take.
  std::chrono::milliseconds connectBound{10'000};
  std::chrono::milliseconds finalBound{30'000};
  std::chrono::milliseconds answerBound{10'000};
  // The most audio frames (0.1 s each) a random dictation sends.
  int maxDictationFrames = 20;
};

// How one batch of inputs went.
struct PhoneLoadReport {
  int inputs = 0;
  int dictations = 0;  // started; ended by the next three in turn
  int stopped = 0;
  int cancelled = 0;
  int dropped = 0;
  int finals = 0;  // stopped dictations that got their final
  int frames = 0;  // random frames sent
  // Inputs answered by the server: a pong to the ping that follows, or the connection closed
  // by the server (its answer to a frame it cannot read).
  int answered = 0;
  int closedByServer = 0;
  // Inputs that got no answer in time: a stopped dictation without its final (or the Mac's
  // error), or a ping with neither a pong nor the connection's end within the bound. The first
  // kind also counts in lostFinals.
  int unanswered = 0;
  int lostFinals = 0;
  // Why each lost final was lost (the phone's error), in order: what a failed run shows.
  std::vector<std::string> lostFinalReasons;
  // Connections that did not get a welcome in time, or were refused.
  int failedConnects = 0;
  std::vector<double> connectMs;  // every handshake up to the welcome
  std::vector<double> finalMs;    // stop to final, per stopped dictation
  double seconds = 0;             // the whole batch
};

// Median of the values; 0 for none.
double median(std::vector<double> values);

class PhoneLoad {
 public:
  explicit PhoneLoad(OffloadPairing pairing, PhoneLoadOptions options = {});
  ~PhoneLoad();
  PhoneLoad(const PhoneLoad&) = delete;
  PhoneLoad& operator=(const PhoneLoad&) = delete;

  // One English dictation of the samples (16 kHz), sent as fast as the connection takes them,
  // and stopped: its final and timing. Throws what the dictation throws.
  std::pair<OffloadFinal, OffloadTiming> dictate(std::span<const float> samples);

  // count random inputs on connections that passed their handshake (a new one whenever the
  // last was dropped or closed).
  PhoneLoadReport randomInputs(int count);

  // count connections, each taken to its welcome and closed at once.
  PhoneLoadReport connectionCycles(int count);

  // Each frame as one input, as randomInputs sends its random frames (a new connection whenever
  // the last was closed).
  PhoneLoadReport frameInputs(const std::vector<OffloadFrame>& frames);

  // Closes the connection it holds, if any.
  void disconnect();

 private:
  // A connection past its welcome; none (counted) when it could not be made.
  bool ensureConnected(PhoneLoadReport& report);
  // Sends a ping and waits for its pong, skipping other frames and the pongs that answer earlier
  // pings (the server answers every ping, also one that was an input); counts the outcome.
  void awaitAnswer(PhoneLoadReport& report, int earlierPongs = 0);
  void randomDictation(PhoneLoadReport& report);
  void randomFrame(PhoneLoadReport& report);
  void frameInput(const OffloadFrame& frame, PhoneLoadReport& report);
  std::vector<float> randomAudio(int frames);

  const OffloadPairing pairing_;
  const PhoneLoadOptions options_;
  std::mt19937_64 random_;
  std::shared_ptr<OffloadClient> client_;
};

}  // namespace nelva::testing
