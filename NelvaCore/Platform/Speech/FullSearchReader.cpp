#include "NelvaCore/Platform/Speech/FullSearchReader.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <utility>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "FullSearchReader";

}  // namespace

struct FullSearchReader::State {
  struct Command {
    enum class Kind { startFrom, restartFrom, startUtterance, samples, endUtterance, words };
    Kind kind;
    std::vector<std::int16_t> samples;
    std::vector<std::string> strings;
    std::optional<std::vector<float>> mean;
    std::uint64_t reading = 0;
  };

  explicit State(Settings s) : settings(std::move(s)) {}

  void work(const std::stop_token& stop);
  void run(Command& command, PocketsphinxDecoderPool::Lent& lent, bool& inUtterance);
  void giveUp() {
    broken = true;
    queue.clear();
    queuedSamples = 0;
    changed.notify_all();
  }

  const Settings settings;
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<Command> queue;
  std::size_t queuedSamples = 0;
  std::map<std::uint64_t, std::vector<DecodedWord>> readings;
  std::uint64_t lastAskedFor = 0;  // readings up to it are no longer wanted
  bool broken = false;
  bool closed = false;
  bool dropped = false;
};

void FullSearchReader::State::work(const std::stop_token& stop) {
  PocketsphinxDecoderPool::Lent lent;
  bool inUtterance = false;
  try {
    if (settings.pool) {
      lent = settings.pool->take(settings.files, PocketsphinxSearch::fullInTime, settings.strings);
    } else {
      lent.decoder =
          std::make_unique<PocketsphinxDecoder>(settings.files, PocketsphinxSearch::fullInTime);
    }
    // Prepared as the live analysis prepares its own decoder, so the two read alike.
    if (lent.reused) {
      lent.decoder->startStream();
    } else {
      lent.added = lent.decoder->addWords(settings.strings);
      lent.strings = settings.strings;
    }
    for (;;) {
      Command command;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, stop, [this] { return broken || dropped || closed || !queue.empty(); });
        if (stop.stop_requested() || broken) return;
        if (queue.empty()) {
          // Nothing left and closed or dropped. Closed with everything done, the decoder is as a
          // live one is left after a session, and goes back (without the lock).
          const bool givesBack = closed && !inUtterance && settings.pool;
          lock.unlock();
          if (givesBack) settings.pool->giveBack(std::move(lent));
          return;
        }
        // A reader dropped before it was closed has work no one will take.
        if (dropped && !closed) return;
        command = std::move(queue.front());
        queue.pop_front();
        queuedSamples -= command.samples.size();
      }
      run(command, lent, inUtterance);
    }
  } catch (const std::exception& error) {
    // The live reading stands for every utterance from now on.
    Diagnostics::report(component, "the full search failed", error.what());
    std::lock_guard lock(mutex);
    giveUp();
  } catch (...) {
    Diagnostics::report(component, "the full search failed");
    std::lock_guard lock(mutex);
    giveUp();
  }
}

void FullSearchReader::State::run(Command& command, PocketsphinxDecoderPool::Lent& lent,
                                  bool& inUtterance) {
  PocketsphinxDecoder& decoder = *lent.decoder;
  switch (command.kind) {
    case Command::Kind::startFrom:
      if (command.mean) {
        decoder.setCepstralMean(*command.mean);
      } else if (lent.reused) {
        decoder.restartCepstralMean(lent.initialMean);
      }
      return;
    case Command::Kind::restartFrom:
      if (command.mean) decoder.restartCepstralMean(*command.mean);
      return;
    case Command::Kind::startUtterance:
      decoder.startUtterance();
      inUtterance = true;
      return;
    case Command::Kind::samples: decoder.process(command.samples); return;
    case Command::Kind::endUtterance: {
      decoder.endUtterance();
      inUtterance = false;
      std::vector<DecodedWord> words = decoder.words(false);
      std::lock_guard lock(mutex);
      if (command.reading > lastAskedFor) readings[command.reading] = std::move(words);
      changed.notify_all();
      return;
    }
    case Command::Kind::words: {
      std::vector<std::string> added = decoder.addWords(command.strings);
      lent.strings.insert(lent.strings.end(), command.strings.begin(), command.strings.end());
      lent.added.insert(lent.added.end(), added.begin(), added.end());
      return;
    }
  }
}

FullSearchReader::FullSearchReader(Settings settings)
    : state_(std::make_shared<State>(std::move(settings))) {
  // A pool job, not an owned thread: a dropped reader must not make its owner wait for the flat
  // search in progress, which can take a second on a long utterance.
  const bool started = TaskPool::shared().submit(
      [state = state_](const std::stop_token& stop) { state->work(stop); });
  if (!started) {
    std::lock_guard lock(state_->mutex);
    state_->giveUp();
  }
}

FullSearchReader::~FullSearchReader() {
  std::lock_guard lock(state_->mutex);
  state_->dropped = true;
  state_->changed.notify_all();
}

void FullSearchReader::startFrom(std::optional<std::vector<float>> mean) {
  std::lock_guard lock(state_->mutex);
  if (state_->broken) return;
  state_->queue.push_back({.kind = State::Command::Kind::startFrom, .mean = std::move(mean)});
  state_->changed.notify_all();
}

void FullSearchReader::restartFrom(std::vector<float> mean) {
  std::lock_guard lock(state_->mutex);
  if (state_->broken) return;
  state_->queue.push_back({.kind = State::Command::Kind::restartFrom, .mean = std::move(mean)});
  state_->changed.notify_all();
}

void FullSearchReader::startUtterance() {
  std::lock_guard lock(state_->mutex);
  if (state_->broken) return;
  state_->queue.push_back({.kind = State::Command::Kind::startUtterance});
  state_->changed.notify_all();
}

void FullSearchReader::process(std::span<const std::int16_t> samples) {
  if (samples.empty()) return;
  std::lock_guard lock(state_->mutex);
  if (state_->broken) return;
  if (state_->queuedSamples + samples.size() > state_->settings.mostBehindSamples) {
    Diagnostics::report(component, "the full search fell too far behind the live audio");
    state_->giveUp();
    return;
  }
  state_->queue.push_back({.kind = State::Command::Kind::samples,
                           .samples = std::vector<std::int16_t>(samples.begin(), samples.end())});
  state_->queuedSamples += samples.size();
  state_->changed.notify_all();
}

std::uint64_t FullSearchReader::endUtterance() {
  const std::uint64_t reading = ++ended_;
  std::lock_guard lock(state_->mutex);
  if (state_->broken) return reading;
  state_->queue.push_back({.kind = State::Command::Kind::endUtterance, .reading = reading});
  state_->changed.notify_all();
  return reading;
}

void FullSearchReader::addWords(std::vector<std::string> strings) {
  std::lock_guard lock(state_->mutex);
  if (state_->broken) return;
  state_->queue.push_back({.kind = State::Command::Kind::words, .strings = std::move(strings)});
  state_->changed.notify_all();
}

std::optional<std::vector<DecodedWord>> FullSearchReader::reading(std::uint64_t n,
                                                                  Deadline deadline) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_until(lock, deadline,
                             [&] { return state_->broken || state_->readings.contains(n); });
  std::optional<std::vector<DecodedWord>> words;
  if (const auto found = state_->readings.find(n); found != state_->readings.end()) {
    words = std::move(found->second);
  }
  // Readings come in order: this one and the ones before were taken or are too late, and one
  // that comes after its time is not kept.
  state_->lastAskedFor = std::max(state_->lastAskedFor, n);
  state_->readings.erase(state_->readings.begin(), state_->readings.upper_bound(n));
  return words;
}

void FullSearchReader::close() {
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  state_->changed.notify_all();
}

bool FullSearchReader::gaveUp() const {
  std::lock_guard lock(state_->mutex);
  return state_->broken;
}

}  // namespace nelva
