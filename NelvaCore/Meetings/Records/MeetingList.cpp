#include "NelvaCore/Meetings/Records/MeetingList.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <set>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingFolderLock.hpp"

namespace nelva::MeetingList {

namespace fs = std::filesystem;

bool libraryExists(const fs::path& root) {
  std::error_code error;
  return fs::exists(root, error);
}

std::vector<ChunkStore::Entry> storedChunks(const fs::path& folder) {
  if (!ChunkStore::hasAudio(folder)) return {};
  return ChunkStore(folder).chunks();
}

double storedSeconds(const std::vector<ChunkStore::Entry>& chunks) {
  double end = 0;
  for (const auto& chunk : chunks) end = std::max(end, chunk.start + chunk.duration);
  return end;
}

Date folderTime(const fs::path& folder) {
  std::error_code error;
  const auto written = fs::last_write_time(folder, error);
  if (error) return Date::now();
  const auto system = std::chrono::file_clock::to_sys(written);
  return Date::fromUnixSeconds(std::chrono::duration<double>(system.time_since_epoch()).count());
}

std::vector<ListedMeeting> all(const MeetingLibrary& library) {
  std::vector<ListedMeeting> found;
  std::set<fs::path> known;
  for (MeetingLibrary::Stored& stored : library.stored()) {
    known.insert(stored.folder);
    found.push_back({stored.record.id, stored.folder, std::move(stored.record)});
  }
  std::vector<ListedMeeting> orphans;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(library.root(), error)) {
    if (known.contains(entry.path()) || !entry.is_directory(error)) continue;
    const auto id = canonicalUUID(entry.path().filename().string());
    if (!id || !ChunkStore::hasAudio(entry.path())) continue;
    orphans.push_back({*id, entry.path(), std::nullopt});
  }
  found.insert(found.end(), orphans.begin(), orphans.end());
  std::ranges::stable_sort(found, [](const ListedMeeting& a, const ListedMeeting& b) {
    return startOf(a) > startOf(b);
  });
  return found;
}

std::optional<ListedMeeting> find(const MeetingLibrary& library, const std::string& id) {
  for (ListedMeeting& meeting : all(library)) {
    if (meeting.id == id) return std::move(meeting);
  }
  return std::nullopt;
}

Date startOf(const ListedMeeting& meeting) {
  return meeting.record ? meeting.record->startedAt : folderTime(meeting.folder);
}

double duration(const ListedMeeting& meeting) {
  if (meeting.record && meeting.record->status == MeetingStatus::ready) {
    return meeting.record->duration;
  }
  return std::max(meeting.record ? meeting.record->duration : 0.0,
                  storedSeconds(storedChunks(meeting.folder)));
}

MeetingListState state(const ListedMeeting& meeting) {
  using Kind = MeetingListState::Kind;
  if (!meeting.record) {
    return {.kind = Kind::noRecord, .storedChunks = storedChunks(meeting.folder).size()};
  }
  const MeetingRecord& record = *meeting.record;
  if (record.status == MeetingStatus::ready) return {};
  if (MeetingFolderLock::heldElsewhere(meeting.folder)) {
    return {.kind = Kind::running, .status = record.status};
  }
  return {.kind = Kind::interrupted,
          .status = record.status,
          .transcribedChunks = record.processedChunks.size(),
          .storedChunks = storedChunks(meeting.folder).size(),
          .lines = record.lines.size()};
}

std::optional<ResumeRefusal> whyNotResumable(const ListedMeeting& meeting) {
  if (meeting.record && meeting.record->status == MeetingStatus::ready) {
    return ResumeRefusal::finished;
  }
  if (!meeting.record && fs::exists(meeting.folder / "meeting.json")) {
    return ResumeRefusal::unreadableRecord;
  }
  if (MeetingFolderLock::heldElsewhere(meeting.folder)) return ResumeRefusal::running;
  if (storedChunks(meeting.folder).empty()) return ResumeRefusal::noAudio;
  return std::nullopt;
}

MeetingRecord resumable(const ListedMeeting& meeting) {
  MeetingRecord record;
  if (meeting.record) {
    record = *meeting.record;
    const std::set<std::int64_t> done(record.processedChunks.begin(), record.processedChunks.end());
    std::erase_if(record.lines,
                  [&done](const TranscriptLine& line) { return !done.contains(line.chunk); });
    std::erase_if(record.chunkNotes,
                  [&done](const ChunkNotes& notes) { return !done.contains(notes.chunk); });
  } else {
    record = MeetingRecord{.id = meeting.id,
                           .title = "Meeting",
                           .startedAt = folderTime(meeting.folder),
                           .source = MeetingSource::imported};
  }
  record.status = MeetingStatus::recording;
  return record;
}

bool remove(const MeetingLibrary& library, const ListedMeeting& meeting) {
  if (MeetingFolderLock::heldElsewhere(meeting.folder)) return false;
  library.deleteAt(meeting.folder);
  return true;
}

}  // namespace nelva::MeetingList
