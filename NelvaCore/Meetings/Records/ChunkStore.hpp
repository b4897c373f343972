#pragma once

// One meeting's audio on disk, inside its folder of the meeting library: one FLAC-in-CAF file
// per chunk and track in the folder "audio" ("%04d-%@.caf": 0007-them.caf, 12345-me.caf) and
// the index chunks.json, a compact JSON array of entries sorted by index:
//   [{"duration":8.25,"index":3,"start":24.5,"tracks":["me","them"]}]
// A chunk's audio is on disk before its entry is in the index; when the index lacks chunks whose
// files are there, chunks() rebuilds their entries from the files' names and lengths.
//
//   auto store = std::make_shared<ChunkStore>(meetingFolder);
//   store->write(chunk);                                      // audio files, then the index
//   auto stretch = store->samples(MeetingTrack::them, 5, 20); // 16 kHz, gaps filled with zeros
//
// Audio files are written under a temporary name and renamed into place, so a reader sees the
// old file or the new one; a chunk whose tracks cannot all be written leaves none of its new
// files behind. Folders are made 0700, files 0600.
//
// Thread contract: one lock guards the index and the writing of chunks.json (write from its
// index update on, adopt; chunks() only while it copies the index). Audio files are read without
// it, so read a chunk only after its write has returned. Every call blocks on the file system.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Records/ChunkStoreEntry.hpp"
#include "NelvaCore/Meetings/Records/MeetingChunk.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

// The format every chunk file is written in.
struct AudioFileFormat {
  std::uint32_t formatID = 0;  // the four characters of the codec, 'flac' = 0x666C6163
  double sampleRate = 0;
  std::uint32_t channels = 0;
};

class ChunkStore {
 public:
  // One stored chunk; the same four keys wherever it travels as JSON (phones carry them too).
  using Entry = ChunkStoreEntry;

  // FLAC, 16000 Hz, one channel.
  static const AudioFileFormat fileFormat;

  // The largest chunks.json read: a meeting holds at most 20,000 chunks of two tracks, each
  // entry a few dozen bytes.
  static constexpr std::size_t indexFileLimit = std::size_t{16} << 20;

  // Creates the audio folder and its missing parents (throws std::filesystem::filesystem_error),
  // then loads chunks.json; a missing or unreadable index leaves the store with none.
  explicit ChunkStore(std::filesystem::path directory);
  ChunkStore(const ChunkStore&) = delete;
  ChunkStore& operator=(const ChunkStore&) = delete;

  const std::filesystem::path& directory() const { return directory_; }
  std::filesystem::path audioDirectory() const { return directory_ / "audio"; }
  // The file of a chunk's track; it need not exist.
  std::filesystem::path url(std::int64_t chunk, MeetingTrack track) const;

  // Writes every track's file, then puts the chunk's entry into the index (replacing one of the
  // same index) and rewrites chunks.json. A failing file throws before the index changes and
  // leaves no new file of the chunk; a failing index write throws with the entry kept in memory.
  void write(const MeetingChunk& chunk);
  // Replaces the whole index with the entries (sorted by index) and rewrites chunks.json; on a
  // failure to write, the entries in memory are already the new ones.
  void adopt(std::vector<Entry> entries);
  // The index merged with what the audio folder holds, by index. Entries whose files are gone
  // stay; files without an entry get a rebuilt one (see the source). Changes nothing.
  std::vector<Entry> chunks() const;
  // Every track of the entry read back; the first file that fails throws its error.
  MeetingChunk read(const Entry& entry) const;
  // The track's audio from `from` to `to` (meeting seconds), each chunk placed at its start,
  // gaps filled with zeros, not padded at the end; chunks whose file fails are skipped. Empty for
  // times that are not finite.
  std::vector<float> samples(MeetingTrack track, double from, double to) const;

  bool hasAudio() const;
  // Whether the folder's "audio" folder holds any name ending in ".caf"; false when it cannot
  // be listed.
  static bool hasAudio(const std::filesystem::path& meetingFolder);
  // Removes the audio folder with its files; never fails. The index stays as it is.
  void deleteAudio();

  // Writes one audio file in fileFormat from 16 kHz samples, under a temporary name renamed over
  // the file. Throws NelvaError::audio(noDevice) for more samples than a 32-bit count,
  // std::system_error or CafFlacError when the file cannot be written.
  static void writeAudio(std::span<const float> samples, const std::filesystem::path& file);
  // The first channel of one audio file at its own rate (CafFlac::read).
  static std::vector<float> readAudio(const std::filesystem::path& file);
  // Flushes a written file to the storage device; every failure is ignored.
  static void fsync(const std::filesystem::path& file);

 private:
  void store(const std::vector<Entry>& entries);

  std::filesystem::path directory_;
  mutable std::mutex lock_;
  std::vector<Entry> entries_;
};

// chunks.json entries: all four keys required; a number that is not finite is not written.

}  // namespace nelva
