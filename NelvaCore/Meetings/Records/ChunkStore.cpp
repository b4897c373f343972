/*
 * Keeps a meeting's audio files and their JSON index in step, and fills in from the folder
 * whatever the index lacks. write() stages and renames the files first and only then updates
 * entries_ and the index file, so an interruption between the two can be made up for by chunks().
 * That function copies entries_ under the lock, then lists the audio folder without it. samples()
 * starts from this merged list, and both it and read() find each file through url(): the file name
 * is what ties an entry to its audio.
 */
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/FolderMembers.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Meetings/Records/CafFlac.hpp"
#include "NelvaCore/Meetings/Records/MeetingFiles.hpp"

namespace nelva {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view component = "ChunkStore";
// samples() turns seconds into positions in the decoded audio with this rate, so it must equal
// fileFormat.sampleRate.
constexpr double samplesPerSecond = 16000;

// A product of seconds and the sample rate as a whole count, truncated toward zero and held
// inside the 64-bit range.
std::int64_t truncatedCount(double value) {
  // Lies just below 2^63 (about 9.22e18), because casting a double outside the integer's range is
  // undefined behaviour.
  constexpr double limit = 9.0e18;
  return static_cast<std::int64_t>(std::clamp(value, -limit, limit));
}

// Nearest count instead of the truncated one, for placing a chunk: a product of 4799.9999 gives
// 4800 here but 4799 in truncatedCount().
std::int64_t roundedCount(double value) {
  constexpr double limit = 9.0e18;
  return static_cast<std::int64_t>(std::round(std::clamp(value, -limit, limit)));
}

// The whole number a file name starts with ("12345-me.caf" is 12345, "-001-me.caf" is -1);
// none when it starts with anything else or the number does not fit.
std::optional<std::int64_t> leadingIndex(std::string_view name) {
  bool negative = false;
  if (!name.empty() && name.front() == '-') {
    negative = true;
    name.remove_prefix(1);
  }
  if (name.empty() || name.front() < '0' || name.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    // Tested before multiplying, since signed overflow is undefined. With 922337203685477580 read
    // so far, a further 7 still fits and an 8 gives none; the smallest 64-bit number is therefore
    // refused too.
    if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::path& member : folderMembers(folder)) names.push_back(member.filename().string());
  return names;
}

// Stable, so entries that share an index keep their relative order.
void sortByIndex(std::vector<ChunkStore::Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.index < b.index; });
}

void checkCount(std::size_t samples) {
  if (samples > std::numeric_limits<std::uint32_t>::max())
    throw NelvaError::audio(AudioFailure::noDevice);
}

// One file of the format under a temporary name, flushed to the device.
void writeTemporary(std::span<const float> samples, const fs::path& temporary) {
  // The writer has closed the file by the time this returns, so the flush sees it complete, and
  // both callers rename only afterwards.
  CafFlac::write(temporary, samples, ChunkStore::fileFormat.sampleRate);
  MeetingFiles::flush(temporary);
}

}  // namespace

const AudioFileFormat ChunkStore::fileFormat{
    .formatID = 0x666C6163, .sampleRate = 16000, .channels = 1};

ChunkStore::ChunkStore(fs::path directory) : directory_(std::move(directory)) {
  MeetingFiles::createFolders(audioDirectory());
  const fs::path index = directory_ / "chunks.json";
  // With an error code, a check that itself fails counts as no index instead of throwing out of
  // the constructor.
  std::error_code missing;
  if (!fs::exists(index, missing)) return;
  try {
    entries_ = JsonFields::decode<std::vector<Entry>>(
        JsonFields::parse(readWholeFile(index, indexFileLimit)));
  } catch (const std::exception& error) {
    // The chunks are rebuilt from the audio files instead.
    Diagnostics::report(component, "chunk index unreadable", error.what());
    entries_.clear();
  }
}

fs::path ChunkStore::url(std::int64_t chunk, MeetingTrack track) const {
  // The index is padded to at least four characters and grows beyond that: 7 gives 0007, -1 gives
  // -001, 12345 stays. leadingIndex() must be able to read the number back. A 64-bit number takes
  // at most 20 of the 64 bytes.
  char name[64];
  std::snprintf(name, sizeof name, "%04lld-%s.caf", static_cast<long long>(chunk),
                std::string(toString(track)).c_str());
  return audioDirectory() / name;
}

void ChunkStore::write(const MeetingChunk& chunk) {
  // Every track goes to a temporary file first; only when all are written are they renamed,
  // so a failure leaves no new file that a rebuild would count.
  struct Staged {
    fs::path temporary;
    fs::path file;
  };
  std::vector<Staged> staged;
  // Starts at a given position because files before it have already been renamed and no longer
  // exist under their temporary names.
  const auto discardStaged = [&](std::size_t from) {
    for (std::size_t i = from; i < staged.size(); ++i) ::unlink(staged[i].temporary.c_str());
  };
  try {
    for (const auto& [track, samples] : chunk.tracks) {
      checkCount(samples.size());
      const fs::path file = url(chunk.index, track);
      // Recorded before the writing starts, so the handler below also removes a file that was only
      // partly written.
      staged.push_back({MeetingFiles::temporaryBeside(file), file});
      writeTemporary(samples, staged.back().temporary);
    }
  } catch (...) {
    discardStaged(0);
    throw;
  }
  std::vector<fs::path> created;
  for (std::size_t i = 0; i < staged.size(); ++i) {
    std::error_code ignored;
    // Remembers which names are new, because a later failure may remove only those. A replaced
    // file keeps its new audio, as the rename has already dropped the old. The link itself is
    // examined, so a dangling symbolic link counts as existing.
    const bool existed = fs::exists(fs::symlink_status(staged[i].file, ignored));
    if (::rename(staged[i].temporary.c_str(), staged[i].file.c_str()) != 0) {
      // Saved first, as the unlink calls below can overwrite errno.
      const int error = errno;
      discardStaged(i);
      for (const auto& file : created) ::unlink(file.c_str());
      throw std::system_error(error, std::generic_category(),
                              "cannot put the audio file in place " + staged[i].file.string());
    }
    if (!existed) created.push_back(staged[i].file);
  }
  // Makes the renames themselves durable before the index mentions the chunk.
  MeetingFiles::flushFolder(audioDirectory());

  Entry entry{.index = chunk.index, .start = chunk.start, .duration = chunk.duration()};
  for (MeetingTrack track : allValues<MeetingTrack>()) {
    if (chunk.tracks.contains(track)) entry.tracks.push_back(track);
  }
  // Carries a failed index write out of the locked block, to be rethrown once the lock is free.
  // The entry stays in entries_ and the audio files stay in place.
  std::exception_ptr failure;
  {
    std::lock_guard hold(lock_);
    // Keeps one entry per index when a chunk is written again.
    std::erase_if(entries_, [&](const Entry& old) { return old.index == chunk.index; });
    entries_.push_back(std::move(entry));
    sortByIndex(entries_);
    try {
      store(entries_);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void ChunkStore::adopt(std::vector<Entry> entries) {
  std::exception_ptr failure;
  {
    std::lock_guard hold(lock_);
    // Only sorts: unlike write(), entries with the same index are all kept.
    sortByIndex(entries);
    entries_ = std::move(entries);
    try {
      store(entries_);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Called with the lock held.
void ChunkStore::store(const std::vector<Entry>& entries) {
  // Built element by element, so that an entry that cannot be written throws before any text is.
  Json array = Json::array();
  for (const auto& entry : entries) {
    Json json;
    to_json(json, entry);
    array.push_back(std::move(json));
  }
  // With the lock still held, two updates cannot reach the file in the opposite order to their
  // changes of entries_.
  writeFileAtomically(directory_ / "chunks.json", JsonFields::compact(array), ownerOnly);
}

std::vector<ChunkStore::Entry> ChunkStore::chunks() const {
  std::vector<Entry> list;
  {
    std::lock_guard hold(lock_);
    list = entries_;
  }
  const std::vector<std::string> names = namesIn(audioDirectory());
  std::set<std::int64_t> candidates;
  for (const auto& name : names) {
    if (auto index = leadingIndex(name)) candidates.insert(*index);
  }
  const std::set<std::string> present(names.begin(), names.end());
  std::set<std::int64_t> known;
  for (const auto& entry : list) known.insert(entry.index);

  // The set yields ascending indexes, so each rebuilt chunk can build on the one before. If entry
  // 3 starts at 24.5 and lasts 8.25, a rebuilt 4 lasting 8 seconds starts at 32.75 and a rebuilt 5
  // at 40.75. With nothing before it, a chunk starts at 0.
  for (std::int64_t index : candidates) {
    if (known.contains(index)) continue;
    Entry rebuilt{.index = index};
    for (MeetingTrack track : allValues<MeetingTrack>()) {
      const fs::path file = url(index, track);
      if (!present.contains(file.filename().string())) continue;
      // Listed before its length is read, so an unreadable file still counts as a track but adds
      // nothing to the duration.
      rebuilt.tracks.push_back(track);
      try {
        const CafFlacInfo info = CafFlac::info(file);
        // The longest track decides: 128000 and 120000 frames at 16000 Hz make a chunk of 8
        // seconds, not 7.5.
        rebuilt.duration =
            std::max(rebuilt.duration, static_cast<double>(info.frames) / info.sampleRate);
      } catch (const std::exception& error) {
        Diagnostics::report(component, "audio file unreadable while rebuilding", error.what());
      }
    }
    // Rebuilt chunks follow the ones before them without a gap.
    for (const auto& entry : list) {
      if (entry.index < index)
        rebuilt.start = std::max(rebuilt.start, entry.start + entry.duration);
    }
    known.insert(index);
    list.push_back(std::move(rebuilt));
  }
  sortByIndex(list);
  return list;
}

MeetingChunk ChunkStore::read(const Entry& entry) const {
  MeetingChunk chunk{.index = entry.index, .start = entry.start};
  for (MeetingTrack track : entry.tracks) chunk.tracks[track] = readAudio(url(entry.index, track));
  return chunk;
}

std::vector<float> ChunkStore::samples(MeetingTrack track, double from, double to) const {
  std::vector<float> out;
  if (!std::isfinite(from) || !std::isfinite(to)) return out;
  const std::vector<Entry> entries = chunks();
  // Strict comparisons leave out a chunk that merely touches either end of the stretch.
  const auto wanted = [&](const Entry& entry) {
    return from < entry.start + entry.duration && entry.start < to &&
           std::find(entry.tracks.begin(), entry.tracks.end(), track) != entry.tracks.end();
  };
  // Room for the stretch at once: grown chunk by chunk, the vector held up to half as much again,
  // and twice over while it moved, which a long meeting's diarization blocks felt at their peak.
  double last = from;
  // Finds where the wanted audio ends, so a `to` far past the last chunk reserves nothing for the
  // empty time.
  for (const auto& entry : entries) {
    if (wanted(entry)) last = std::max(last, std::min(to, entry.start + entry.duration));
  }
  if (last > from) out.reserve(static_cast<std::size_t>((last - from) * samplesPerSecond) + 16);
  for (const auto& entry : entries) {
    if (!wanted(entry)) continue;
    std::vector<float> audio;
    try {
      audio = readAudio(url(entry.index, track));
    } catch (const std::exception& error) {
      Diagnostics::report(component, "audio file unreadable, chunk skipped", error.what());
      continue;
    }
    // For 5 to 20 and a chunk from 3 to 11, first is 32000 and end is 128000, the file's length,
    // which gives 96000 samples at place 0.
    const std::int64_t first =
        std::max<std::int64_t>(0, truncatedCount((from - entry.start) * samplesPerSecond));
    const std::int64_t end = std::min<std::int64_t>(
        truncatedCount((to - entry.start) * samplesPerSecond), std::int64_t(audio.size()));
    // Happens when the file is shorter than its entry says; a later chunk's padding then covers
    // the hole.
    if (first >= end) continue;
    // Where the first copied sample belongs in the result. Continuing the example, a chunk
    // starting at 12 has place 112000, so 16000 zeros fill the second between. A place before the
    // current end moves nothing back.
    const std::int64_t place = first + roundedCount((entry.start - from) * samplesPerSecond);
    if (place > std::int64_t(out.size())) out.resize(static_cast<std::size_t>(place), 0.0f);
    // Chunks that overlap in time are laid one after the other, not mixed.
    out.insert(out.end(), audio.begin() + first, audio.begin() + end);
  }
  return out;
}

bool ChunkStore::hasAudio() const { return hasAudio(directory_); }

bool ChunkStore::hasAudio(const fs::path& meetingFolder) {
  for (const auto& name : namesIn(meetingFolder / "audio")) {
    if (name.ends_with(".caf")) return true;
  }
  return false;
}

void ChunkStore::deleteAudio() {
  std::error_code error;
  // Entries outlive their audio: chunks() goes on listing the indexed chunks after this.
  fs::remove_all(audioDirectory(), error);
  if (error) Diagnostics::report(component, "audio folder not removed", error.message());
}

void ChunkStore::writeAudio(std::span<const float> samples, const fs::path& file) {
  checkCount(samples.size());
  const fs::path temporary = MeetingFiles::temporaryBeside(file);
  try {
    // The target is touched only by the rename, so a failure while encoding leaves its former
    // content intact.
    writeTemporary(samples, temporary);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
      throw std::system_error(errno, std::generic_category(),
                              "cannot put the audio file in place " + file.string());
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // A bare file name has an empty parent path, which stands for the current folder.
  MeetingFiles::flushFolder(file.has_parent_path() ? file.parent_path() : fs::path("."));
}

std::vector<float> ChunkStore::readAudio(const fs::path& file) { return CafFlac::read(file); }

void ChunkStore::fsync(const fs::path& file) { MeetingFiles::flush(file); }

}  // namespace nelva
