#include "tests/Support/PhoneLoad/PhoneLoad.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Offload/OffloadMessages.hpp"
#include "NelvaCore/Offload/OffloadPCM.hpp"

namespace nelva::testing {

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> threadNamesIn(const std::filesystem::path& tasks) {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator entries(tasks, error);
       !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    std::ifstream comm(entries->path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::size_t entriesIn(const std::filesystem::path& folder, bool& gone) {
  std::size_t count = 0;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) gone = true;
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    ++count;
  }
  return count;
}

// The frame types a phone may send after its hello, and those only the Mac sends: the server
// must survive either.
constexpr OffloadFrameType everyType[] = {
    OffloadFrameType::hello,         OffloadFrameType::welcome,
    OffloadFrameType::start,         OffloadFrameType::audio,
    OffloadFrameType::stop,          OffloadFrameType::cancel,
    OffloadFrameType::partial,       OffloadFrameType::final,
    OffloadFrameType::error,         OffloadFrameType::ping,
    OffloadFrameType::pong,          OffloadFrameType::record,
    OffloadFrameType::recordAck,     OffloadFrameType::meetingOffer,
    OffloadFrameType::meetingState,  OffloadFrameType::meetingPiece,
    OffloadFrameType::meetingCommit, OffloadFrameType::meetingResult};

}  // namespace

std::optional<ServerFigures> ServerFigures::of(pid_t pid) {
  const std::filesystem::path folder = "/proc/" + std::to_string(pid);
  std::ifstream status(folder / "status");
  if (!status) return std::nullopt;
  ServerFigures figures;
  bool found = false;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) {
      figures.residentMB = double(std::strtol(line.c_str() + 6, nullptr, 10)) / 1024.0;
      found = true;
    }
  }
  bool gone = !found;
  figures.threads = entriesIn(folder / "task", gone);
  const std::vector<std::string> names = threadNamesIn(folder / "task");
  figures.poolThreads = std::size_t(std::count(names.begin(), names.end(), "nelva.pool"));
  figures.descriptors = entriesIn(folder / "fd", gone);
  if (gone) return std::nullopt;
  return figures;
}

std::string ServerFigures::threadNames(pid_t pid) {
  std::string text;
  for (const std::string& name : threadNamesIn("/proc/" + std::to_string(pid) + "/task")) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

PhoneLoad::PhoneLoad(OffloadPairing pairing, PhoneLoadOptions options)
    : pairing_(std::move(pairing)), options_(options), random_(options.seed) {}

PhoneLoad::~PhoneLoad() { disconnect(); }

void PhoneLoad::disconnect() {
  if (client_) client_->close();
  client_.reset();
}

bool PhoneLoad::ensureConnected(PhoneLoadReport& report) {
  if (client_ && client_->isAlive()) return true;
  disconnect();
  auto client = OffloadClient::make(pairing_);
  if (!client) throw std::runtime_error("the pairing link holds no address");
  const auto started = Clock::now();
  try {
    client->connect("load phone", "0.1", options_.connectBound);
  } catch (const std::exception&) {
    client->close();
    ++report.failedConnects;
    return false;
  }
  report.connectMs.push_back(millisecondsSince(started));
  client_ = std::move(client);
  return true;
}

void PhoneLoad::awaitAnswer(PhoneLoadReport& report, int earlierPongs) {
  const Deadline deadline = Clock::now() + options_.answerBound;
  try {
    client_->channel().send(OffloadFrame{OffloadFrameType::ping, {}});
    while (auto frame = client_->channel().frames().next(deadline)) {
      // A pong owed to an earlier ping says nothing of the input: the server may still close
      // the connection over it.
      if (frame->type == OffloadFrameType::pong && earlierPongs-- == 0) {
        ++report.answered;
        return;
      }
    }
    // The server closed the connection: its answer to a frame it would not take.
    ++report.answered;
    ++report.closedByServer;
    disconnect();
  } catch (const NelvaError& error) {
    if (error.kind() != NelvaError::Kind::deadlineExceeded) throw;
    ++report.unanswered;
    disconnect();
  } catch (const OffloadChannelError&) {
    // The send or the stream failed: the server has gone from this connection.
    ++report.answered;
    ++report.closedByServer;
    disconnect();
  }
}

std::vector<float> PhoneLoad::randomAudio(int frames) {
  std::normal_distribution<float> noise(0, 1);
  std::uniform_real_distribution<float> level(0.001f, 0.3f);
  std::uniform_real_distribution<float> pitch(90, 400);
  std::vector<float> samples(std::size_t(frames) * OffloadProtocol::frameSamples);
  // Noise at a level that changes every frame, over a tone that now and then sounds like a voice
  // to the detector: the recogniser hears sentences begin and end.
  const float tone = pitch(random_);
  for (std::size_t frame = 0; frame < std::size_t(frames); ++frame) {
    const float loud = level(random_);
    const bool voiced = (random_() % 2) == 0;
    for (std::size_t i = 0; i < std::size_t(OffloadProtocol::frameSamples); ++i) {
      const std::size_t at = frame * OffloadProtocol::frameSamples + i;
      float value = loud * 0.3f * noise(random_);
      if (voiced) value += loud * std::sin(2.0f * float(M_PI) * tone * float(at) / 16000.0f);
      samples[at] = std::clamp(value, -1.0f, 1.0f);
    }
  }
  return samples;
}

std::pair<OffloadFinal, OffloadTiming> PhoneLoad::dictate(std::span<const float> samples) {
  PhoneLoadReport unused;
  if (!ensureConnected(unused)) throw std::runtime_error("the server did not welcome the phone");
  auto dictation = client_->startDictation("english");
  for (std::size_t at = 0; at < samples.size(); at += OffloadProtocol::frameSamples) {
    const std::size_t count =
        std::min<std::size_t>(OffloadProtocol::frameSamples, samples.size() - at);
    dictation->append(samples.subspan(at, count));
  }
  return dictation->stop(options_.finalBound);
}

void PhoneLoad::randomDictation(PhoneLoadReport& report) {
  ++report.dictations;
  std::uniform_int_distribution<int> frames(1, options_.maxDictationFrames);
  const std::vector<float> audio = randomAudio(frames(random_));
  auto dictation = client_->startDictation(random_() % 4 == 0 ? "auto" : "english");
  for (std::size_t at = 0; at < audio.size(); at += OffloadProtocol::frameSamples) {
    dictation->append(std::span(audio).subspan(at, OffloadProtocol::frameSamples));
  }
  // The three endings in turn, so that every batch of three dictations has each.
  switch (report.dictations % 3) {
    case 0: {
      ++report.stopped;
      const auto started = Clock::now();
      try {
        dictation->stop(options_.finalBound);
        ++report.finals;
        report.finalMs.push_back(millisecondsSince(started));
      } catch (const OffloadClientError& error) {
        // A pipeline error for noise is an answer too; a time-out or a lost connection is not.
        if (error.kind() != OffloadClientError::Kind::refused) {
          ++report.unanswered;
          ++report.lostFinals;
          report.lostFinalReasons.push_back(error.what());
          dictation.reset();
          disconnect();
          return;
        }
      }
      break;
    }
    case 1:
      ++report.cancelled;
      dictation->cancel();
      break;
    default:
      // The phone goes away mid-sentence: no stop, no cancel, the connection just ends (which
      // also ends the dictation's listening).
      ++report.dropped;
      disconnect();
      dictation.reset();
      return;
  }
  dictation.reset();
  awaitAnswer(report);
}

void PhoneLoad::randomFrame(PhoneLoadReport& report) {
  ++report.frames;
  OffloadFrame frame;
  frame.type = everyType[random_() % std::size(everyType)];
  switch (random_() % 4) {
    case 0: break;  // empty
    case 1: {
      // A message that reads, naming a session nobody runs.
      const Json message = {{"session", makeUUID()}, {"samples", std::int64_t(random_() % 16000)}};
      const std::string text = message.dump();
      frame.payload.assign(text.begin(), text.end());
      break;
    }
    case 2:
      // Samples, as an audio frame carries them.
      frame.payload = OffloadPCM::encode(randomAudio(1));
      break;
    default: {
      std::uniform_int_distribution<int> length(1, 4096);
      frame.payload.resize(std::size_t(length(random_)));
      for (auto& byte : frame.payload) byte = std::uint8_t(random_());
      break;
    }
  }
  frameInput(frame, report);
}

void PhoneLoad::frameInput(const OffloadFrame& frame, PhoneLoadReport& report) {
  try {
    client_->channel().send(frame);
  } catch (const OffloadChannelError&) {
    ++report.answered;
    ++report.closedByServer;
    disconnect();
    return;
  }
  awaitAnswer(report, frame.type == OffloadFrameType::ping ? 1 : 0);
}

PhoneLoadReport PhoneLoad::frameInputs(const std::vector<OffloadFrame>& frames) {
  PhoneLoadReport report;
  const auto started = Clock::now();
  for (const OffloadFrame& frame : frames) {
    ++report.inputs;
    ++report.frames;
    if (ensureConnected(report)) frameInput(frame, report);
  }
  report.seconds = millisecondsSince(started) / 1000;
  return report;
}

PhoneLoadReport PhoneLoad::randomInputs(int count) {
  PhoneLoadReport report;
  const auto started = Clock::now();
  std::uniform_real_distribution<double> share(0, 1);
  for (int i = 0; i < count; ++i) {
    ++report.inputs;
    if (!ensureConnected(report)) continue;
    if (share(random_) < options_.dictationShare) {
      randomDictation(report);
    } else {
      randomFrame(report);
    }
  }
  disconnect();
  report.seconds = millisecondsSince(started) / 1000;
  return report;
}

PhoneLoadReport PhoneLoad::connectionCycles(int count) {
  PhoneLoadReport report;
  const auto started = Clock::now();
  disconnect();
  for (int i = 0; i < count; ++i) {
    ++report.inputs;
    if (ensureConnected(report)) ++report.answered;
    disconnect();
  }
  report.seconds = millisecondsSince(started) / 1000;
  return report;
}

}  // namespace nelva::testing
