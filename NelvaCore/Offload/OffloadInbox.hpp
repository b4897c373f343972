#pragma once

// Where the offload server puts what paired phones upload. A dictation the phone finished on its
// own (or the final of a streamed one) becomes a record of the computer's dictation history. A
// meeting the phone recorded is offered, staged in a folder of the inbox, received piece by piece
// as chunk audio files, and on commit moved into the meeting library as a new meeting whose
// processing the host then starts; offered again later, it is answered from the library: still
// processing, done (with the finished record, without private notes or speaker embeddings), or
// gone. A small ledger remembers every id ever accepted, so that a dictation the user deleted is
// not brought back and a deleted meeting is reported gone instead of being received again; only
// meetings in the ledger (those that came from phones) are ever sent back to a phone.
//
//   auto inbox = std::make_shared<OffloadInbox>(history, library, root / "LAN" / "Inbox",
//       OffloadInbox::Callbacks{.keepsHistory = [] { return settings.keepsHistory(); },
//                               .process = [](const std::string& id, LanguageChoice choice) {
//                                 processor.start(id, choice); },
//                               .isBusy = [](const std::string& id) { return processor.busy(id); },
//                               .changed = [] { refreshLists(); }});
//   OffloadServer::make({..., .library = inbox});
//
// Files under the inbox folder: "inbox.json" (the ledger: {"dictations":[ids],"meetings":[ids]},
// both keys required, ids in upper-case UUID text, at most 5,000 dictation ids, the newest kept),
// and per staged meeting "Incoming/<ID>/" holding "offer.json" ({"offer":...,"device":...}, the
// newest offer wins), "audio/" with the chunk files as the phone sent them ("0003-me.caf", a
// file still arriving as "0003-me.caf.part") and, at commit, "chunks.json". Both JSON files are
// compact, with dates as seconds since 2001-01-01 UTC. A staged folder is a chunk-store folder
// and is moved into the library whole. Folders are made 0700, files 0600.
//
// Bounds on what a phone can send: at most 20,000 chunks of index 0 to 99,999 per meeting, only
// the chunk files its offer listed, at most 8 MiB per file, in order without gaps; a piece is
// refused when the disk would keep less than freeSpaceReserve after its file is complete.
//
// Thread contract: an actor. Every member may be called from any thread; one mutex serialises the
// inbox's own state and files (the ledger, the staged folders, the move into the library), and it
// is released while the history store or a callback runs, so other calls go on meanwhile. The
// callbacks may be called from any thread, one at a time per call, never with the inbox's lock
// held. Every call blocks on the file system and on what it awaits: saveDictation on keepsHistory,
// the history store and changed; meetingOffer on isBusy; meetingCommit on process and changed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/HistoryStore.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/LanguageChoice.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Offload/OffloadLibrary.hpp"

namespace nelva {

class OffloadInbox final : public OffloadLibrary {
 public:
  // The ledger's limit of dictation ids.
  static constexpr std::size_t maxLedgerDictations = 5000;
  // The limits of an offered meeting and of one chunk file.
  static constexpr std::size_t maxChunks = 20000;
  static constexpr std::int64_t maxChunkIndex = 99999;
  static constexpr std::int64_t maxFileBytes = 8 * 1024 * 1024;

  // The ids accepted so far ("inbox.json"), oldest first.
  struct Ledger {
    std::vector<std::string> dictations;
    std::vector<std::string> meetings;
    bool operator==(const Ledger&) const = default;
  };
  // A staged offer ("offer.json") and the name of the phone that made it.
  struct Staged {
    OffloadMeetingOffer offer;
    std::string device;
    bool operator==(const Staged&) const = default;
  };

  struct Callbacks {
    // Whether the user keeps a dictation history at all; asked at every dictation upload.
    std::function<bool()> keepsHistory;
    // Starts the host's processing of a committed meeting.
    std::function<void(const std::string& id, LanguageChoice choice)> process;
    // Whether the host is processing that meeting right now.
    std::function<bool(const std::string& id)> isBusy;
    // A dictation was stored or a meeting committed: the host may refresh its lists.
    std::function<void()> changed;
  };

  // Loads the ledger (a missing, unreadable or malformed "inbox.json" gives an empty one);
  // creates nothing and never fails. Missing callbacks answer false and do nothing.
  // freeSpaceReserve: the bytes a piece must leave free on the inbox's disk.
  OffloadInbox(std::shared_ptr<HistoryStore> history, std::shared_ptr<MeetingLibrary> library,
               std::filesystem::path directory, Callbacks callbacks,
               std::uint64_t freeSpaceReserve = 512ull * 1024 * 1024);

  // Stores the phone's dictation in the history as a copied, cleaned record of that device
  // (keeping the creation time and the user's fixed text of a record already there). Returns
  // quietly without storing when the history is off, the clean text is empty or the user deleted
  // the dictation since it was first stored. Throws the history store's errors.
  void saveDictation(const OffloadDictationRecord& record, const std::string& device) override;
  // need with the complete chunk files already held (a new meeting is staged), processing, done
  // with the record's meeting.json bytes, gone, or failed with a message. Never throws.
  OffloadMeetingOfferAnswer meetingOffer(const OffloadMeetingOffer& offer,
                                         const std::string& device) override;
  // Appends one piece to its chunk file; throws OffloadRecordError::badPiece for a piece that
  // breaks the rules above, std::filesystem::filesystem_error (no_space_on_device when the
  // reserve would not be kept) or std::system_error for the file system's failures.
  void meetingPiece(const OffloadPiece& piece) override;
  // processing (taken over now or before), need with the files present, or failed with a
  // message; a commit that failed leaves the staged meeting as it was, ready to be committed
  // again. Never throws.
  OffloadMeetingState meetingCommit(const std::string& meetingID) override;

  Ledger ledger() const;
  const std::filesystem::path& staging() const { return staging_; }
  const std::filesystem::path& ledgerURL() const { return ledgerURL_; }

 private:
  std::filesystem::path stagedFolder(const std::string& id) const;
  // Reads the staged offer of a meeting; throws when there is none that reads.
  Staged readStaged(const std::string& id) const;
  // The offer's files whose complete audio file is in the folder.
  static std::vector<OffloadChunkFile> filesPresent(const OffloadMeetingOffer& offer,
                                                    const ChunkStore& store);
  // What a commit did: the answer, and whether it took the meeting over just now.
  struct Commit {
    OffloadMeetingState state;
    bool committed = false;
    LanguageChoice choice = LanguageChoice::auto_;
  };
  Commit commitLocked(const std::string& id);
  // With mutex_ held.
  void saveLedgerLocked() const;

  const std::shared_ptr<HistoryStore> history_;
  const std::shared_ptr<MeetingLibrary> library_;
  const std::filesystem::path staging_;
  const std::filesystem::path ledgerURL_;
  const Callbacks callbacks_;
  const std::uint64_t freeSpaceReserve_;

  mutable std::mutex mutex_;
  Ledger ledger_;
};

void to_json(Json& json, const OffloadInbox::Ledger& ledger);
void from_json(const Json& json, OffloadInbox::Ledger& ledger);
void to_json(Json& json, const OffloadInbox::Staged& staged);
void from_json(const Json& json, OffloadInbox::Staged& staged);

}  // namespace nelva
