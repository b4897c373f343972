/*
 * Takes in what phones upload: finished dictations go into the history, and meetings are staged on
 * disk until they are complete and move into the library. A meeting passes through meetingOffer,
 * which stores the offer and reports the files already here, then meetingPiece for its chunk
 * files, then meetingCommit; offering it again later fetches its state or the finished record. The
 * ledger remembers accepted ids, so that a repeated upload neither brings back a deleted dictation
 * nor commits a meeting twice. mutex_ guards the ledger and the staging folders and is not held
 * while callbacks run.
 */
#include "NelvaCore/Offload/OffloadInbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva {

namespace {

constexpr const char* component = "OffloadInbox";
using State = OffloadMeetingState::State;
using JsonForms::UUIDText;

bool contains(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

OffloadMeetingState answer(const std::string& id, State state) {
  return OffloadMeetingState{.id = id, .state = state};
}

OffloadMeetingState failed(const std::string& id, std::string message) {
  return OffloadMeetingState{.id = id, .state = State::failed, .message = std::move(message)};
}

// The list names the files that have arrived, not the ones still wanted; whoever reads the answer
// works out the difference from the offer.
OffloadMeetingState need(const std::string& id, std::vector<OffloadChunkFile> have) {
  return OffloadMeetingState{.id = id, .state = State::need, .have = std::move(have)};
}

// An offer needs at least one chunk and at most maxChunks, each with an index from 0 to
// maxChunkIndex inclusive. meetingPiece checks the same index range again for each piece.
bool acceptableChunks(const OffloadMeetingOffer& offer) {
  if (offer.chunks.empty() || offer.chunks.size() > OffloadInbox::maxChunks) return false;
  return std::all_of(offer.chunks.begin(), offer.chunks.end(), [](const ChunkStoreEntry& entry) {
    return entry.index >= 0 && entry.index <= OffloadInbox::maxChunkIndex;
  });
}

// write may take fewer bytes than it was given, so the loop goes on with the rest; a call
// interrupted by a signal is repeated. On a throw, the bytes written so far stay in the file.
void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& file) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "writing " + file.string());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

}  // namespace

void to_json(Json& json, const OffloadInbox::Ledger& ledger) {
  Json out = Json::object();
  JsonFields::set<std::vector<UUIDText>>(out, "dictations", ledger.dictations);
  JsonFields::set<std::vector<UUIDText>>(out, "meetings", ledger.meetings);
  json = std::move(out);
}

void from_json(const Json& json, OffloadInbox::Ledger& ledger) {
  ledger = OffloadInbox::Ledger{
      .dictations = JsonFields::required<std::vector<UUIDText>>(json, "dictations"),
      .meetings = JsonFields::required<std::vector<UUIDText>>(json, "meetings"),
  };
}

void to_json(Json& json, const OffloadInbox::Staged& staged) {
  Json out = Json::object();
  JsonFields::set<OffloadMeetingOffer>(out, "offer", staged.offer);
  JsonFields::set<std::string>(out, "device", staged.device);
  json = std::move(out);
}

void from_json(const Json& json, OffloadInbox::Staged& staged) {
  staged = OffloadInbox::Staged{
      .offer = JsonFields::required<OffloadMeetingOffer>(json, "offer"),
      .device = JsonFields::required<std::string>(json, "device"),
  };
}

OffloadInbox::OffloadInbox(std::shared_ptr<HistoryStore> history,
                           std::shared_ptr<MeetingLibrary> library, std::filesystem::path directory,
                           Callbacks callbacks, std::uint64_t freeSpaceReserve)
    : history_(std::move(history)),
      library_(std::move(library)),
      staging_(directory / "Incoming"),
      ledgerURL_(directory / "inbox.json"),
      callbacks_(std::move(callbacks)),
      freeSpaceReserve_(freeSpaceReserve) {
  // The error_code overload does not throw: a path that cannot be examined counts as no ledger,
  // and the inbox starts empty.
  std::error_code missing;
  if (!std::filesystem::exists(ledgerURL_, missing)) return;
  try {
    ledger_ = JsonFields::decode<Ledger>(JsonFields::parse(readWholeFile(ledgerURL_)));
  } catch (const std::exception& error) {
    Diagnostics::report(component, "the ledger could not be read; starting empty", error.what());
  }
}

// Returns a copy, so the caller can read it while uploads go on changing the original.
OffloadInbox::Ledger OffloadInbox::ledger() const {
  std::lock_guard lock(mutex_);
  return ledger_;
}

// The caller holds mutex_. The whole ledger is written each time, so a later save that succeeds
// also stores what a failed one left out.
void OffloadInbox::saveLedgerLocked() const {
  try {
    writeOwnerOnlyFile(ledgerURL_, JsonFields::compact(Json(ledger_)));
  } catch (const std::exception& error) {
    // The ledger in memory stays valid for the life of the inbox.
    Diagnostics::report(component, "the ledger could not be written", error.what());
  }
}

// Without a keepsHistory callback nothing is stored, just as when it answers false. A record with
// an empty clean text is dropped too, and neither case enters the ledger, so the same id can still
// be accepted later.
void OffloadInbox::saveDictation(const OffloadDictationRecord& record, const std::string& device) {
  if (!callbacks_.keepsHistory || !callbacks_.keepsHistory()) return;
  if (record.cleanText.empty()) return;
  const std::optional<HistoryRecord> existing = history_->record(record.id);
  {
    std::lock_guard lock(mutex_);
    // Accepted before and deleted by the user since.
    if (!existing && contains(ledger_.dictations, record.id)) return;
  }
  // The times the computer measures for its own dictations are not there: all absent.
  HistoryRecord stored;
  stored.id = record.id;
  // A repeated upload of a dictation still in the history replaces its texts but keeps the first
  // creation time and the fixed text stored here.
  stored.created = existing ? existing->created : record.created;
  stored.language = parseEnum<SpokenLanguage>(record.language);
  stored.rawText = record.rawText;
  stored.cleanText = record.cleanText;
  if (existing) stored.fixedText = existing->fixedText;
  stored.status = HistoryRecord::Status::copied;
  stored.cleaned = true;
  stored.device = device;
  // Saved before the id enters the ledger: if saving throws, the id is not marked as accepted and
  // a repeated upload is not mistaken for a deleted dictation.
  history_->save(stored);
  {
    std::lock_guard lock(mutex_);
    // Looked at again: two uploads of one dictation may have overlapped.
    if (!contains(ledger_.dictations, record.id)) {
      ledger_.dictations.push_back(record.id);
      if (ledger_.dictations.size() > maxLedgerDictations) {
        // Drops the oldest ids from the front and keeps the newest maxLedgerDictations; one id too
        // many erases exactly the first. A trimmed id no longer marks its dictation as deleted.
        ledger_.dictations.erase(
            ledger_.dictations.begin(),
            ledger_.dictations.end() - static_cast<std::ptrdiff_t>(maxLedgerDictations));
      }
      saveLedgerLocked();
    }
  }
  if (callbacks_.changed) callbacks_.changed();
}

// The throw for a bad id is caught by the callers: meetingOffer and commitLocked turn it into a
// failed answer, meetingPiece into badPiece.
std::filesystem::path OffloadInbox::stagedFolder(const std::string& id) const {
  // Only a UUID names a folder, and only one directly below the staging folder.
  if (canonicalUUID(id) != id) throw std::invalid_argument("not a meeting id: " + id);
  return staging_ / id;
}

OffloadInbox::Staged OffloadInbox::readStaged(const std::string& id) const {
  return JsonFields::decode<Staged>(
      JsonFields::parse(readWholeFile(stagedFolder(id) / "offer.json")));
}

// Goes by the final file name, which meetingPiece gives only to a complete file, so a
// half-received one is not listed. The result keeps the order of offer.files().
std::vector<OffloadChunkFile> OffloadInbox::filesPresent(const OffloadMeetingOffer& offer,
                                                         const ChunkStore& store) {
  std::vector<OffloadChunkFile> present;
  for (const OffloadChunkFile& file : offer.files()) {
    std::error_code error;
    if (std::filesystem::is_regular_file(store.url(file.index, file.track), error)) {
      present.push_back(file);
    }
  }
  return present;
}

// A meeting already in the ledger is answered from the library and nothing is staged; any other id
// is checked and staged. Failures come back as a failed state with a message.
OffloadMeetingOfferAnswer OffloadInbox::meetingOffer(const OffloadMeetingOffer& offer,
                                                     const std::string& device) {
  bool known;
  {
    std::lock_guard lock(mutex_);
    known = contains(ledger_.meetings, offer.id);
  }
  if (known) {
    std::optional<MeetingRecord> record = library_->load(offer.id);
    // Committed earlier, but the library no longer has it. The phone hears gone and is not asked
    // to upload it again.
    if (!record) return {answer(offer.id, State::gone)};
    const bool busy = callbacks_.isBusy && callbacks_.isBusy(offer.id);
    // Both conditions must clear: a record already marked ready still counts as processing while
    // isBusy reports its id.
    if (busy || record->status != MeetingStatus::ready)
      return {answer(offer.id, State::processing)};
    // Private notes and speaker embeddings stay on this computer. Only the loaded copy is changed,
    // and it is not saved back.
    std::erase_if(record->userNotes, [](const UserNote& note) { return note.isPrivate(); });
    record->speakerEmbeddings.reset();
    try {
      const std::string bytes = MeetingLibrary::encode(*record);
      return {answer(offer.id, State::done), OffloadBytes(bytes.begin(), bytes.end())};
    } catch (const std::exception& error) {
      Diagnostics::report(component, "a finished meeting could not be encoded", error.what());
      return {failed(offer.id, "could not read the meeting")};
    }
  }

  // Only meetings that came from phones go back to phones; one of the computer's own is neither
  // sent nor replaced.
  try {
    std::error_code error;
    if (std::filesystem::exists(library_->directory(offer.id), error)) {
      return {failed(offer.id, "this meeting did not come from a phone")};
    }
  } catch (const std::exception& failure) {
    return {failed(offer.id, failure.what())};
  }
  if (!acceptableChunks(offer)) return {failed(offer.id, "no audio, or too much")};

  // Held from here on because meetingPiece and commitLocked work in the same folder; a commit
  // could otherwise move it away between these steps.
  std::lock_guard lock(mutex_);
  try {
    const std::filesystem::path folder = stagedFolder(offer.id);
    createFolders(folder, ownerOnlyFolder);
    const ChunkStore store(folder);
    // A repeated offer replaces offer.json but removes no chunk file here, so the answer lists
    // what an earlier connection completed and the upload can go on from there.
    writeFileAtomically(folder / "offer.json",
                        JsonFields::compact(Json(Staged{.offer = offer, .device = device})),
                        ownerOnly);
    return {need(offer.id, filesPresent(offer, store))};
  } catch (const std::exception& failure) {
    return {failed(offer.id, failure.what())};
  }
}

// Appends one piece to a chunk file's .part file and gives the file its final name after the last
// piece. The header's numbers are checked before the lock is taken and the disk is touched.
void OffloadInbox::meetingPiece(const OffloadPiece& piece) {
  const OffloadPiece::Header& header = piece.header;
  if (!header.file) throw OffloadRecordError::badPiece();
  const OffloadChunkFile file = *header.file;
  if (file.index < 0 || file.index > maxChunkIndex) throw OffloadRecordError::badPiece();
  const auto size = static_cast<std::int64_t>(piece.bytes.size());
  // Subtracting avoids an overflow that offset + size could have. With total 100 and size 40,
  // offset 60 passes and 61 is refused; a piece larger than total makes the right side negative,
  // so even offset 0 fails.
  if (header.total < 0 || header.total > maxFileBytes || header.offset < 0 ||
      header.offset > header.total - size) {
    throw OffloadRecordError::badPiece();
  }

  std::lock_guard lock(mutex_);
  std::filesystem::path folder;
  Staged staged;
  try {
    folder = stagedFolder(header.id);
    staged = readStaged(header.id);
  } catch (const std::exception&) {
    // Never offered, or no longer staged.
    throw OffloadRecordError::badPiece();
  }
  const std::vector<OffloadChunkFile> listed = staged.offer.files();
  // Only files named in the stored offer are accepted, so a piece cannot add others to the folder.
  if (std::find(listed.begin(), listed.end(), file) == listed.end()) {
    throw OffloadRecordError::badPiece();
  }
  const std::filesystem::space_info space = std::filesystem::space(folder);
  // Counts all that is still to come of this file, not just this piece, so a file that cannot fit
  // is refused early.
  const auto remaining = static_cast<std::uint64_t>(header.total - header.offset);
  // The first test keeps the unsigned subtraction in the second from wrapping round. With 500
  // bytes free, 200 remaining and a reserve of 300, the piece is accepted; with 499 free it is
  // refused.
  if (space.available < remaining || space.available - remaining < freeSpaceReserve_) {
    throw std::filesystem::filesystem_error("too little free disk space for a phone's chunk file",
                                            folder,
                                            std::make_error_code(std::errc::no_space_on_device));
  }

  const ChunkStore store(folder);
  const std::filesystem::path target = store.url(file.index, file.track);
  std::filesystem::path part = target;
  part += ".part";
  // Offset 0 starts the file over and empties an older .part, which is how a broken upload can be
  // repeated.
  if (header.offset == 0) {
    const UniqueFd fresh(
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ownerOnlyFile));
    if (!fresh)
      throw std::system_error(errno, std::generic_category(), "creating " + part.string());
  }
  // Opened without O_CREAT, so a later piece whose .part does not exist fails here instead of
  // starting a file with a gap.
  const UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) throw std::system_error(errno, std::generic_category(), "opening " + part.string());
  // Gives the current length to compare with the offset and also places the write at the end of
  // the file.
  const off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) throw std::system_error(errno, std::generic_category(), "seeking " + part.string());
  // Pieces come in order, without gaps or repeats.
  if (end != header.offset) throw OffloadRecordError::badPiece();
  writeAll(fd.get(), piece.bytes, part);
  // Reached at once by an empty file too: total 0, offset 0 and no bytes create the file and
  // rename it.
  if (header.offset + size == header.total) {
    ::fsync(fd.get());
    std::error_code ignored;
    std::filesystem::remove(target, ignored);
    std::filesystem::rename(part, target);
  }
}

// The caller holds mutex_. The steps run in a fixed order: check that all files are here, move the
// folder into the library, save the record, then enter the id in the ledger. A failure before the
// last step leaves the id out of the ledger.
OffloadInbox::Commit OffloadInbox::commitLocked(const std::string& id) {
  // A repeated commit gets the same state as the first but does not start processing again.
  if (contains(ledger_.meetings, id)) return {answer(id, State::processing)};
  std::filesystem::path folder;
  Staged staged;
  std::optional<ChunkStore> store;
  try {
    folder = stagedFolder(id);
    staged = readStaged(id);
    store.emplace(folder);
  } catch (const std::exception&) {
    return {failed(id, "offer the meeting first")};
  }
  const OffloadMeetingOffer& offer = staged.offer;
  std::vector<OffloadChunkFile> present = filesPresent(offer, *store);
  // present is a subset of offer.files(), so comparing the counts is enough to tell whether a file
  // is missing.
  if (present.size() < offer.files().size()) return {need(id, std::move(present))};

  MeetingRecord record{.id = id,
                       .title = offer.title == "Meeting" ? std::string() : offer.title,
                       .startedAt = offer.startedAt,
                       .duration = offer.duration,
                       .source = offer.source,
                       .status = MeetingStatus::writingNotes,
                       .tracks = offer.tracks,
                       .userNotes = offer.userNotes,
                       .template_ = offer.template_,
                       .notesLanguage = offer.notesLanguage,
                       .device = staged.device};

  std::filesystem::path target;
  try {
    target = library_->directory(id);
    if (std::filesystem::exists(target)) {
      throw std::runtime_error("the library already holds a meeting with this id");
    }
    store->adopt(offer.chunks);
    // The store works on the staging folder, so it is closed before that folder moves.
    store.reset();
    // Moves the whole folder in one step and copies nothing, so the staging folder and the library
    // must be on the same file system; otherwise this throws and the meeting stays staged.
    std::filesystem::rename(folder, target);
  } catch (const std::exception& error) {
    return {failed(id, error.what())};
  }
  try {
    library_->save(record);
  } catch (const std::exception& error) {
    // Moved back, so the meeting can be committed again and its audio is not left in the library
    // without a record.
    std::error_code ignored;
    std::filesystem::remove(target / "meeting.json", ignored);
    std::error_code undo;
    // offer.json is still in the folder at this point, so readStaged finds it when the commit is
    // repeated.
    std::filesystem::rename(target, folder, undo);
    if (undo) Diagnostics::report(component, "a failed commit could not be undone", undo.message());
    return {failed(id, error.what())};
  }
  // The offer is done with only once the meeting is in the library.
  std::error_code ignored;
  std::filesystem::remove(target / "offer.json", ignored);
  // From here on meetingOffer answers for this id from the library.
  ledger_.meetings.push_back(id);
  saveLedgerLocked();
  return {answer(id, State::processing), true,
          parseEnum<LanguageChoice>(offer.language).value_or(LanguageChoice::auto_)};
}

// The callbacks run after the lock is released, so they may call back into the inbox. They run
// only for the call that really committed the meeting, with the language choice of its offer, or
// auto_ when that is not recognised.
OffloadMeetingState OffloadInbox::meetingCommit(const std::string& meetingID) {
  Commit commit;
  {
    std::lock_guard lock(mutex_);
    commit = commitLocked(meetingID);
  }
  if (commit.committed) {
    if (callbacks_.process) callbacks_.process(meetingID, commit.choice);
    if (callbacks_.changed) callbacks_.changed();
  }
  return commit.state;
}

}  // namespace nelva
