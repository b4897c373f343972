/*
 * Finds who speaks when on each track by running a speaker model over blocks of audio and joining
 * the blocks' local speakers through one stitcher shared by all tracks. `diarize` cuts the samples
 * from the track's done point onward and hands each block to `addBlock`, which appends the
 * stitched turns and advances that point. `finalTurns` belongs after the last block, because it
 * merges surplus speakers and relabels the stored turns in place. One mutex guards the turns, done
 * points, model time and stitcher, and it is not held while the model runs.
 */
#include "NelvaCore/Meetings/Capture/BlockDiarizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "NelvaCore/Meetings/Capture/VoiceVectors.hpp"

namespace nelva {

namespace {

constexpr double kSampleRate = 16000;
// A block may start this much before the track's done point and still count as new: the driver's
// block starts and the done points it produced differ by rounding only.
constexpr double kDoneSlack = 0.01;

BlockDiarizer::Settings checked(BlockDiarizer::Settings settings) {
  // A block of less than one sample would become length 0, and the loop in `diarize` would then
  // never advance.
  if (!std::isfinite(settings.blockSeconds) || settings.blockSeconds * kSampleRate < 1) {
    throw std::invalid_argument(
        "BlockDiarizer: blockSeconds must be a finite length of at least one sample");
  }
  // A count of zero or below is raised to 1, so `finalTurns` never tries to merge down to no
  // speaker.
  if (settings.speakerCount) settings.speakerCount = std::max(*settings.speakerCount, 1);
  return settings;
}

// The call counts as present only if the remote track is listed and has at least one line. In that
// case `countTrack` stays empty, `wholeTrack` is never true, and the speaker count takes effect
// only through the merging in `finalTurns`. Otherwise the count goes to the model directly for the
// `me` track.
BlockDiarizer::Settings redetectSettings(const MeetingRecord& record) {
  const bool callHasLines =
      std::find(record.tracks.begin(), record.tracks.end(), MeetingTrack::them) !=
          record.tracks.end() &&
      std::any_of(record.lines.begin(), record.lines.end(),
                  [](const TranscriptLine& line) { return line.track == MeetingTrack::them; });
  BlockDiarizer::Settings settings{
      .blockSeconds = 300,
      .threshold = 0.6f,
      .countTrack = callHasLines ? std::nullopt : std::optional(MeetingTrack::me),
      .wholeTrackSeconds = 3600};
  if (record.speakerCount) {
    settings.speakerCount = static_cast<int>(
        std::clamp<std::int64_t>(*record.speakerCount, 1, std::numeric_limits<int>::max()));
  }
  return settings;
}

// A similarity that is not a number loses against every number.
bool moreSimilar(float score, float best) {
  return score > best || (std::isnan(best) && !std::isnan(score));
}

}  // namespace

BlockDiarizer::BlockDiarizer(std::shared_ptr<SpeakerBlockBackend> backend, Settings settings)
    : backend_(std::move(backend)), settings_(checked(settings)), stitcher_(settings_.threshold) {
  // Tests the member, because the parameter has already been moved from.
  if (!backend_) throw std::invalid_argument("BlockDiarizer: a speaker model backend is needed");
}

std::shared_ptr<BlockDiarizer> BlockDiarizer::forRedetect(
    const MeetingRecord& record, std::shared_ptr<SpeakerBlockBackend> backend) {
  return std::make_shared<BlockDiarizer>(std::move(backend), redetectSettings(record));
}

double BlockDiarizer::modelMs() const {
  std::lock_guard lock(mutex_);
  return modelMs_;
}

double BlockDiarizer::doneUntil(MeetingTrack track) const {
  std::lock_guard lock(mutex_);
  return doneLocked(track);
}

// The caller must hold `mutex_`. A track that has had no block yet is done until 0.
double BlockDiarizer::doneLocked(MeetingTrack track) const {
  auto it = done_.find(track);
  return it == done_.end() ? 0 : it->second;
}

void BlockDiarizer::addBlock(std::span<const float> samples, double offset, MeetingTrack track,
                             std::optional<int> speakers) {
  if (!std::isfinite(offset)) {
    throw std::invalid_argument("BlockDiarizer: a block's offset must be a finite number");
  }
  {
    std::lock_guard lock(mutex_);
    // With a done point of 300, a block at 299.98 is dropped as already handled, while one at
    // 299.995 is taken.
    if (offset < doneLocked(track) - kDoneSlack) return;
  }
  if (samples.empty()) return;

  const auto began = std::chrono::steady_clock::now();
  // Runs without the lock, so `modelMs` and `doneUntil` need not wait for the model. If the call
  // throws, nothing has been stored and the done point has not moved, so the same block can be
  // given again.
  LocalDiarization found = backend_->diarize(samples, speakers);
  const std::chrono::duration<double, std::milli> elapsed =
      std::chrono::steady_clock::now() - began;

  std::lock_guard lock(mutex_);
  modelMs_ += elapsed.count();
  std::vector<SpeakerTurn> turns = stitcher_.add(found, offset);
  auto& list = turns_[track];
  list.insert(list.end(), std::make_move_iterator(turns.begin()),
              std::make_move_iterator(turns.end()));
  // A block of 4,800,000 samples at offset 300 moves the done point to 600. It is moved even when
  // no speech was found, so silent blocks are not run again.
  done_[track] = offset + static_cast<double>(samples.size()) / kSampleRate;
}

std::vector<SpeakerTurn> BlockDiarizer::diarize(std::span<const float> samples) {
  return diarize(samples, MeetingTrack::them);
}

std::vector<SpeakerTurn> BlockDiarizer::diarize(std::span<const float> samples,
                                                MeetingTrack track) {
  return diarize(samples, 0, track);
}

// An empty `countTrack` equals no track. The model gets the speaker count only when it hears the
// track in one piece, since a single block need not contain all speakers.
bool BlockDiarizer::wholeTrack(MeetingTrack track, double seconds, double done) const {
  return settings_.speakerCount && settings_.countTrack == track && done <= 0 && seconds > 0 &&
         seconds <= settings_.wholeTrackSeconds;
}

// Tells the caller from which second to load audio. A track to be handled in one piece must be
// loaded from 0, since `diarize` takes that path only for samples starting there.
double BlockDiarizer::readFrom(MeetingTrack track, double duration) const {
  const double done = doneUntil(track);
  if (wholeTrack(track, duration, done)) return 0;
  // Whole samples, so that the rest starts exactly where the done point's block ended.
  return std::max(0.0, std::floor(done * kSampleRate) / kSampleRate);
}

std::vector<SpeakerTurn> BlockDiarizer::diarize(std::span<const float> samples, double offset,
                                                MeetingTrack track) {
  if (!std::isfinite(offset) || offset < 0) {
    throw std::invalid_argument("BlockDiarizer: samples must start at a finite meeting second");
  }
  const std::size_t n = samples.size();
  const double first = std::round(offset * kSampleRate);
  // Positions are worked out in double and only then made whole, so that a block length far
  // beyond the track (or a done point before the samples' start) cannot overflow or index before
  // the first sample; a block longer than the track covers it in one piece either way.
  const double start = std::trunc(doneUntil(track) * kSampleRate) - first;
  const auto block = static_cast<std::size_t>(
      std::min(std::trunc(settings_.blockSeconds * kSampleRate), static_cast<double>(n)));
  // `start` is in samples here, not seconds, but `wholeTrack` looks only at whether it is above
  // zero, and with `first` at 0 it is the done point itself.
  if (first == 0 && n > 0 && wholeTrack(track, static_cast<double>(n) / kSampleRate, start)) {
    addBlock(samples, 0, track, settings_.speakerCount);
  } else {
    std::size_t p = start <= 0                        ? 0
                    : start >= static_cast<double>(n) ? n
                                                      : static_cast<std::size_t>(start);
    while (p < n) {
      std::size_t end = std::min(p + block, n);
      // With 300 s blocks the limit is 75 s: a 660 s track gives 0–300 and then 300–660, because
      // the remaining 60 s are too short for a block of their own.
      if (n - end < block / 4) end = n;  // a short tail joins the last block
      addBlock(samples.subspan(p, end - p), (first + static_cast<double>(p)) / kSampleRate, track);
      p = end;
    }
  }
  // Locked only now, since `addBlock` takes the same mutex. The copy returned holds all turns of
  // the track so far, including those from earlier calls.
  std::lock_guard lock(mutex_);
  auto it = turns_.find(track);
  return it == turns_.end() ? std::vector<SpeakerTurn>{} : it->second;
}

std::map<std::string, std::vector<float>> BlockDiarizer::speakerEmbeddings() const {
  std::lock_guard lock(mutex_);
  return stitcher_.embeddings();
}

std::vector<float> BlockDiarizer::embed(std::span<const float> samples) {
  return backend_->embed(samples);
}

// Speakers are only ever merged, never split, so fewer than the count are left as found. More than
// the count can remain when no permitted pair is left.
std::map<MeetingTrack, std::vector<SpeakerTurn>> BlockDiarizer::finalTurns() {
  std::lock_guard lock(mutex_);
  if (!settings_.speakerCount ||
      stitcher_.known().size() <= static_cast<std::size_t>(*settings_.speakerCount)) {
    return turns_;
  }
  bool merged = false;
  while (stitcher_.known().size() > static_cast<std::size_t>(*settings_.speakerCount) &&
         mergeMostSimilarPair()) {
    merged = true;
  }
  if (merged) renumberByFirstAppearance();
  return turns_;
}

bool BlockDiarizer::mergeMostSimilarPair() {
  // Two speakers heard on different tracks only are different people, however alike they sound:
  // one voice is the room, the other the call.
  std::map<std::string, std::set<MeetingTrack>> tracksOf;
  for (const auto& [track, turns] : turns_) {
    for (const auto& turn : turns) tracksOf[turn.speaker].insert(track);
  }
  const auto shareATrack = [&](const std::string& a, const std::string& b) {
    auto ta = tracksOf.find(a), tb = tracksOf.find(b);
    // A speaker without any turn has no track to speak against a merge, so it may join anyone.
    if (ta == tracksOf.end() || tb == tracksOf.end()) return true;
    return std::any_of(ta->second.begin(), ta->second.end(),
                       [&](MeetingTrack t) { return tb->second.contains(t); });
  };

  const auto& known = stitcher_.known();
  std::optional<std::pair<std::size_t, std::size_t>> best;
  float bestScore = 0;
  for (std::size_t i = 0; i < known.size(); ++i) {
    for (std::size_t j = i + 1; j < known.size(); ++j) {
      if (known[i].embedding.size() != known[j].embedding.size()) continue;
      if (!shareATrack(known[i].label, known[j].label)) continue;
      const float score = VoiceVectors::dot(known[i].embedding, known[j].embedding);
      // The first permitted pair is taken whatever its score; if that is not a number, the next
      // real score replaces it.
      if (!best || moreSimilar(score, bestScore)) {
        best = {i, j};
        bestScore = score;
      }
    }
  }
  if (!best) return false;

  const auto& [i, j] = *best;
  // The speaker with less speech gives up its label: 12 s merges into 40 s. On equal seconds the
  // later one joins the earlier.
  const bool firstIsSmaller = known[i].seconds < known[j].seconds;
  // Copies, because `merge` changes the list that `known` refers to.
  const std::string from = firstIsSmaller ? known[i].label : known[j].label;
  const std::string into = firstIsSmaller ? known[j].label : known[i].label;
  stitcher_.merge(from, into);
  for (auto& [track, turns] : turns_) {
    for (auto& turn : turns) {
      if (turn.speaker == from) turn.speaker = into;
    }
  }
  return true;
}

// Orders speakers by their earliest turn across all tracks; equal starts keep track order and then
// list order.
void BlockDiarizer::renumberByFirstAppearance() {
  std::vector<const SpeakerTurn*> all;
  for (const auto& [track, turns] : turns_) {
    for (const auto& turn : turns) all.push_back(&turn);
  }
  // Starts that are not numbers sort last, keeping the order strict.
  const auto key = [](const SpeakerTurn* turn) {
    return std::isnan(turn->start) ? std::numeric_limits<double>::infinity() : turn->start;
  };
  std::stable_sort(all.begin(), all.end(),
                   [&](const SpeakerTurn* a, const SpeakerTurn* b) { return key(a) < key(b); });
  std::vector<std::string> order;
  std::set<std::string> listed;
  for (const SpeakerTurn* turn : all) {
    if (listed.insert(turn->speaker).second) order.push_back(turn->speaker);
  }
  const auto renamed = stitcher_.renumber(order);
  for (auto& [track, turns] : turns_) {
    for (auto& turn : turns) {
      // Each turn is looked up once by its old label, so two speakers exchanging labels do not
      // collapse into one.
      if (auto it = renamed.find(turn.speaker); it != renamed.end()) turn.speaker = it->second;
    }
  }
}

}  // namespace nelva
