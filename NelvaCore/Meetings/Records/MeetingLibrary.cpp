#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/FolderMembers.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingFiles.hpp"

namespace nelva {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view component = "MeetingLibrary";
// From this many entries on, a listing is shared among at most listingThreads threads.
constexpr std::size_t parallelListing = 64;
constexpr std::size_t listingThreads = 8;

bool laterFormat(NotesLanguage language) {
  return language == NotesLanguage::banglish || language == NotesLanguage::romanBanglish;
}

// Moves back what encode() put aside.
MeetingRecord foldExtras(MeetingRecord record) {
  if (!record.extras) return record;
  MeetingRecord::Extras extras = std::move(*record.extras);
  record.extras.reset();
  record.notesLanguage = extras.language;
  std::move(extras.variants.begin(), extras.variants.end(), std::back_inserter(record.notes));
  std::move(extras.privateNotes.begin(), extras.privateNotes.end(),
            std::back_inserter(record.userNotes));
  std::stable_sort(record.userNotes.begin(), record.userNotes.end(),
                   [](const UserNote& a, const UserNote& b) { return a.time < b.time; });
  return record;
}

std::optional<MeetingRecord> readRecord(const fs::path& folder) {
  std::string bytes;
  try {
    bytes = readWholeFile(folder / "meeting.json", MeetingLibrary::recordFileLimit);
  } catch (const std::exception&) {
    return std::nullopt;  // not a meeting folder
  }
  return MeetingLibrary::decode(bytes);
}

}  // namespace

const MeetingLibrary::Encoder MeetingLibrary::encoder{};
const MeetingLibrary::Decoder MeetingLibrary::decoder{};

std::string MeetingLibrary::Encoder::encode(const Json& value) const {
  try {
    return JsonFields::pretty(value);
  } catch (const Json::exception& error) {
    throw JsonEncodingError(error.what());  // text that is not UTF-8
  }
}

Json MeetingLibrary::Decoder::decode(std::string_view text) const {
  return JsonFields::parse(text);
}

MeetingLibrary::MeetingLibrary(std::optional<fs::path> root)
    : root_(root ? std::move(*root) : defaultRoot()) {
  try {
    MeetingFiles::createFolders(root_);
  } catch (const std::exception& error) {
    Diagnostics::report(component, "library folder not created", error.what());
  }
}

fs::path MeetingLibrary::defaultRoot() { return NelvaFolders::root() / "Meetings"; }

fs::path MeetingLibrary::directory(std::string_view id) const {
  const auto canonical = canonicalUUID(id);
  if (!canonical) throw std::invalid_argument("not a meeting id: " + std::string(id));
  return root_ / *canonical;
}

std::shared_ptr<ChunkStore> MeetingLibrary::store(std::string_view id) const {
  return std::make_shared<ChunkStore>(directory(id));
}

void MeetingLibrary::save(const MeetingRecord& record) const {
  const fs::path folder = directory(record.id);
  MeetingFiles::createFolders(folder);
  const std::string bytes = encode(record);
  // The write syncs the file before the rename and the folder after it, which is the flush to
  // the device that a saved record needs.
  writeFileAtomically(folder / "meeting.json", bytes, ownerOnly);
}

std::optional<MeetingRecord> MeetingLibrary::load(std::string_view id) const {
  if (!canonicalUUID(id)) return std::nullopt;
  return readRecord(directory(id));
}

std::optional<MeetingRecord> MeetingLibrary::loadAt(const fs::path& folder) const {
  return readRecord(folder);
}

std::string MeetingLibrary::encode(const MeetingRecord& record) {
  const bool privateNotes = std::any_of(record.userNotes.begin(), record.userNotes.end(),
                                        [](const UserNote& note) { return note.isPrivate(); });
  const bool variants =
      std::any_of(record.notes.begin(), record.notes.end(),
                  [](const MeetingNotes& notes) { return laterFormat(notes.language); });
  if (!privateNotes && !variants && !laterFormat(record.notesLanguage))
    return encoder.encode(Json(record));

  MeetingRecord copy = record;
  MeetingRecord::Extras extras{.language = record.notesLanguage};
  for (const auto& notes : record.notes) {
    if (laterFormat(notes.language)) extras.variants.push_back(notes);
  }
  for (const auto& note : record.userNotes) {
    if (note.isPrivate()) extras.privateNotes.push_back(note);
  }
  std::erase_if(copy.userNotes, [](const UserNote& note) { return note.isPrivate(); });
  std::erase_if(copy.notes, [](const MeetingNotes& notes) { return laterFormat(notes.language); });
  if (laterFormat(copy.notesLanguage)) copy.notesLanguage = NotesLanguage::english;
  copy.extras = std::move(extras);
  return encoder.encode(Json(copy));
}

std::optional<MeetingRecord> MeetingLibrary::decode(std::string_view bytes) {
  try {
    return foldExtras(JsonFields::decode<MeetingRecord>(JsonFields::parseObject(bytes)));
  } catch (const JsonDecodingError& error) {
    Diagnostics::report(component, "meeting record unreadable", error.what());
    return std::nullopt;
  }
}

std::vector<MeetingLibrary::Stored> MeetingLibrary::stored() const {
  std::vector<fs::path> folders = folderMembers(root_);

  // Reading and decoding dominate a listing; a large library is read by a few helper threads
  // that this call starts and joins, so the call stays synchronous and the order stays the
  // listing's.
  std::vector<std::optional<MeetingRecord>> records(folders.size());
  std::atomic<std::size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  const auto work = [&] {
    try {
      for (std::size_t i; (i = next.fetch_add(1)) < folders.size();)
        records[i] = readRecord(folders[i]);
    } catch (...) {
      std::lock_guard hold(failureLock);
      if (!failure) failure = std::current_exception();
      next = folders.size();
    }
  };
  {
    std::vector<std::jthread> helpers;
    if (folders.size() >= parallelListing) {
      const std::size_t wanted =
          std::min<std::size_t>(listingThreads, std::max(1u, std::thread::hardware_concurrency()));
      try {
        while (helpers.size() + 1 < wanted) helpers.emplace_back(work);
      } catch (const std::system_error&) {
        // Fewer helpers than wanted; the work is shared by those that started.
      }
    }
    work();
  }
  if (failure) std::rethrow_exception(failure);

  std::vector<Stored> found;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    if (records[i]) found.push_back({std::move(*records[i]), std::move(folders[i])});
  }
  std::stable_sort(found.begin(), found.end(), [](const Stored& a, const Stored& b) {
    return a.record.startedAt > b.record.startedAt;
  });
  return found;
}

std::vector<MeetingRecord> MeetingLibrary::all() const {
  std::vector<MeetingRecord> records;
  for (auto& each : stored()) records.push_back(std::move(each.record));
  return records;
}

std::vector<MeetingRecord> MeetingLibrary::interrupted() const {
  std::vector<MeetingRecord> records = all();
  std::erase_if(records,
                [](const MeetingRecord& record) { return record.status == MeetingStatus::ready; });
  return records;
}

bool MeetingLibrary::hasAudio(std::string_view id) const {
  if (!canonicalUUID(id)) return false;
  return ChunkStore::hasAudio(directory(id));
}

void MeetingLibrary::delete_(std::string_view id) const { deleteAt(directory(id)); }

void MeetingLibrary::deleteAt(const fs::path& folder) const {
  const fs::path name = folder.filename();
  // Compared with a trailing separator on both sides, so that "Meetings/" and "Meetings" agree.
  if ((folder.parent_path() / "").lexically_normal() != (root_ / "").lexically_normal() ||
      name.empty() || name == "." || name == "..") {
    throw std::invalid_argument("not a folder of the meeting library: " + folder.string());
  }
  if (!fs::exists(fs::symlink_status(folder))) {
    throw fs::filesystem_error("no such meeting folder", folder,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  fs::remove_all(folder);
}

void MeetingLibrary::applyAudioRetention(std::optional<std::int64_t> days, bool keepNewest,
                                         Date now) const {
  if (!days) return;
  const std::vector<Stored> list = stored();
  const double limit = static_cast<double>(*days) * 86400;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (keepNewest && i == 0) continue;
    const MeetingRecord& record = list[i].record;
    if (record.status != MeetingStatus::ready) continue;
    if (!(limit <= now - record.startedAt)) continue;
    std::error_code error;
    fs::remove_all(list[i].folder / "audio", error);
    if (error) Diagnostics::report(component, "old audio not removed", error.message());
  }
}

}  // namespace nelva
