// The phone inbox on a temporary folder, with the real history store and meeting library.

#include <gtest/gtest.h>

#include <atomic>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Offload/OffloadInbox.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using State = OffloadMeetingState::State;
using testing::TemporaryFolder;

// The history store, able to fail its saves.
class FailingHistory final : public InMemoryHistoryStore {
 public:
  // Checks the flag before handing over to the base store, so a failing save leaves no record
  // behind. A test can turn the flag on midway and the inbox, which shares this object, meets it
  // at its next save.
  void save(const HistoryRecord& record) override {
    if (fail) throw std::runtime_error("the history file is locked");
    InMemoryHistoryStore::save(record);
  }
  std::atomic<bool> fail{false};
};

OffloadBytes bytesOf(std::string_view text) { return OffloadBytes(text.begin(), text.end()); }

// Runs a real inbox over one temporary folder: received files wait under Inbox/Incoming, committed
// meetings end up under Meetings. The usual path is meetingOffer, then meetingPiece for the files,
// then meetingCommit. The callbacks read the atomics at call time, so a test changes the host's
// answers by setting a member, without building a new inbox. The history, library and folder
// outlive a remake, which is how tests tell what is kept on disk from what is only in memory.
class Inbox : public ::testing::Test {
 protected:
  OffloadInbox& inbox() {
    // Built on first use, so a test that calls remake with a reserve, or sets inbox_ itself, keeps
    // its own inbox. Others get one with a reserve of 0.
    if (!inbox_) remake();
    return *inbox_;
  }
  // A new inbox on the same folder, as after a restart.
  void remake(std::uint64_t reserve = 0) {
    // The new inbox is constructed before the assignment destroys the old one. What the new one
    // finds on disk was therefore written while the old one worked, not by its destructor.
    inbox_ = std::make_unique<OffloadInbox>(
        history, library, folder.path() / "Inbox",
        OffloadInbox::Callbacks{.keepsHistory = [this] { return keepsHistory.load(); },
                                .process =
                                    [this](const std::string& id, LanguageChoice choice) {
                                      // Guards the list while the inbox reports a meeting to
                                      // process. The tests read processed without the lock
                                      // straight after meetingCommit returns, so they count on the
                                      // call having been made by then.
                                      std::lock_guard guard(lock);
                                      processed.emplace_back(id, choice);
                                    },
                                .isBusy = [this](const std::string&) { return busy.load(); },
                                .changed = [this] { ++changes; }},
        reserve);
  }

  static OffloadDictationRecord dictation(std::string language = "bangla") {
    // Makes a fresh id on every call, so two calls give two separate dictations. A test of a
    // repeated upload must keep the record and send that one again.
    return OffloadDictationRecord{.id = makeUUID(),
                                  .created = Date{800'000'000},
                                  .language = std::move(language),
                                  .rawText = "ami bari jabo",
                                  .cleanText = "আমি বাড়ি যাব।"};
  }

  // A meeting of n chunks, each with both tracks.
  static OffloadMeetingOffer offer(std::size_t chunks = 2, std::string title = "Weekly review") {
    // With the default 2 chunks this offers 4 files, two tracks for each of the indexes 0 and 1.
    // The duration of 16.5 differs on purpose from the 2 × 8 = 16 seconds of the chunks, so a
    // stored 16.5 can only come from the offer.
    OffloadMeetingOffer o{.id = makeUUID(),
                          .title = std::move(title),
                          .startedAt = Date{800'000'000},
                          .duration = 16.5,
                          .template_ = MeetingTemplate::standup,
                          .notesLanguage = NotesLanguage::bangla,
                          .language = "bangla",
                          .tracks = {MeetingTrack::me, MeetingTrack::them},
                          .userNotes = {UserNote{.time = 3, .text = "budget", .mark = {}}}};
    for (std::size_t i = 0; i < chunks; ++i) {
      o.chunks.push_back(ChunkStoreEntry{.index = static_cast<std::int64_t>(i),
                                         .start = 8.0 * i,
                                         .duration = 8,
                                         .tracks = {MeetingTrack::me, MeetingTrack::them}});
    }
    return o;
  }

  // Takes the total apart from the bytes, so a test can send part of a file or a header that does
  // not fit its content. Offset 0, total 10 and "half!" is 5 bytes of 10.
  static OffloadPiece piece(const std::string& id, std::optional<OffloadChunkFile> file,
                            std::int64_t offset, std::int64_t total, std::string_view bytes) {
    return OffloadPiece{.header = {.id = id, .file = file, .offset = offset, .total = total},
                        .bytes = bytesOf(bytes)};
  }

  // Sends every file of the offer whole, each holding its own name.
  void sendAll(const OffloadMeetingOffer& o) {
    // Needs an earlier offer of the same meeting, since pieces for an id that was never offered
    // are refused. Files that are already complete are sent again from offset 0.
    for (const auto& file : o.files()) sendFile(o.id, file);
  }
  void sendFile(const std::string& id, OffloadChunkFile file) {
    const std::string bytes = contentOf(file);
    inbox().meetingPiece(piece(id, file, 0, static_cast<std::int64_t>(bytes.size()), bytes));
  }
  static std::string contentOf(OffloadChunkFile file) {
    // Index and track are part of the text, so a file stored under another chunk's or track's name
    // shows up as wrong content.
    return "caf bytes of " + std::to_string(file.index) + std::string(toString(file.track));
  }

  // The name is the index padded to four digits, then the track: index 1 of them is 0001-them.caf.
  // While a file is still incomplete its name ends in .part.
  std::filesystem::path stagedAudio(const std::string& id, const std::string& name) const {
    return folder.path() / "Inbox" / "Incoming" / id / "audio" / name;
  }

  TemporaryFolder folder;
  // Kept as the derived type so tests can reach fail. The inbox shares ownership of the same
  // object.
  std::shared_ptr<FailingHistory> history = std::make_shared<FailingHistory>();
  // Uses folder.path() in its initializer, so folder has to stay declared above it: members are
  // initialized in the order of declaration.
  std::shared_ptr<MeetingLibrary> library =
      std::make_shared<MeetingLibrary>(folder.path() / "Meetings");
  std::atomic<bool> keepsHistory{true};
  std::atomic<bool> busy{false};
  std::atomic<int> changes{0};
  std::mutex lock;
  std::vector<std::pair<std::string, LanguageChoice>> processed;
  // Declared last and so destroyed first. Its callbacks capture this and use lock, processed,
  // changes and the flags, which must still exist while the inbox goes away.
  std::unique_ptr<OffloadInbox> inbox_;
};

// Dictations.

TEST_F(Inbox, AStoredDictationIsACopiedCleanedRecordOfThePhone) {
  // The language is matched to the letter: "bangla" is stored as a language, while "Bangla" and
  // "auto" store none. An unknown language does not stop the dictation from being saved.
  struct Case {
    std::string language;
    std::optional<SpokenLanguage> stored;
  };
  for (const Case& c :
       {Case{"bangla", SpokenLanguage::bangla}, Case{"english", SpokenLanguage::english},
        Case{"auto", std::nullopt}, Case{"Bangla", std::nullopt}}) {
    SCOPED_TRACE(c.language);
    const auto record = dictation(c.language);
    // The counter runs on through the loop, so each round compares with its own starting value and
    // expects exactly one more change.
    const int before = changes;
    inbox().saveDictation(record, "Rafi's phone");
    const auto stored = history->record(record.id);
    ASSERT_TRUE(stored.has_value());
    HistoryRecord expected;
    expected.id = record.id;
    expected.created = record.created;
    expected.language = c.stored;
    expected.rawText = record.rawText;
    expected.cleanText = record.cleanText;
    expected.status = HistoryRecord::Status::copied;
    expected.cleaned = true;
    expected.device = "Rafi's phone";
    EXPECT_EQ(*stored, expected);
    EXPECT_EQ(changes, before + 1);
  }
  // One entry per dictation, including the two whose language was stored as empty.
  EXPECT_EQ(inbox().ledger().dictations.size(), 4u);
}

TEST_F(Inbox, DictationsThatAreNotStoredLeaveNoTrace) {
  // Two separate reasons to store nothing: the host keeps no history, then a clean text that is
  // empty although the raw text is not. The flag is set back in between so that the second
  // dictation is turned away for its empty text alone.
  keepsHistory = false;
  inbox().saveDictation(dictation(), "Rafi's phone");
  keepsHistory = true;
  auto empty = dictation();
  empty.cleanText = "";
  inbox().saveDictation(empty, "Rafi's phone");
  EXPECT_TRUE(history->recent(10, HistoryFilter::all()).empty());
  EXPECT_TRUE(inbox().ledger().dictations.empty());
  EXPECT_EQ(changes, 0);
  // Not even an empty ledger file may be written, as nothing was accepted.
  EXPECT_FALSE(std::filesystem::exists(inbox().ledgerURL()));
}

TEST_F(Inbox, ADictationTheUserDeletedIsNotBroughtBackEvenAfterARestart) {
  const auto record = dictation();
  inbox().saveDictation(record, "Rafi's phone");
  // Deletes from the history only. The ledger still holds the id, and an id that is in the ledger
  // but no longer in the history is read as deleted by the user.
  history->delete_(record.id);
  // The new inbox knows the id only from the ledger file, so this also shows that saveDictation
  // wrote it to disk.
  remake();
  inbox().saveDictation(record, "Rafi's phone");
  EXPECT_EQ(history->record(record.id), std::nullopt);
  // Only the first save counts as a change; the ignored upload must not notify the host.
  EXPECT_EQ(changes, 1);
}

TEST_F(Inbox, ADictationUploadedAgainKeepsItsFirstTimeAndTheUsersFixAndOneLedgerEntry) {
  auto record = dictation();
  inbox().saveDictation(record, "Rafi's phone");
  // The record is still in the history this time, so the second upload updates it instead of being
  // ignored. The phone's new clean text wins, the first created time of 800,000,000 stays although
  // 900,000,000 is sent, and the user's own fix survives.
  history->setFixedText("আমি বাড়ি যাব না।", record.id);
  record.created = Date{900'000'000};
  record.cleanText = "আমি বাড়ি যাব!";
  inbox().saveDictation(record, "Rafi's phone");
  const auto stored = history->record(record.id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->created, Date{800'000'000});
  EXPECT_EQ(stored->fixedText, "আমি বাড়ি যাব না।");
  EXPECT_EQ(stored->cleanText, "আমি বাড়ি যাব!");
  // The same id must not be added twice, or repeats would push other dictations out of the limited
  // ledger.
  EXPECT_EQ(inbox().ledger().dictations, std::vector<std::string>{record.id});
}

TEST_F(Inbox, AFailedHistorySaveIsThrownAndNotLedgered) {
  // The history save has to come before the ledger entry. If the id were ledgered first, a retry
  // after the failure would look like a dictation the user had deleted and be dropped for good.
  history->fail = true;
  EXPECT_THROW(inbox().saveDictation(dictation(), "Rafi's phone"), std::runtime_error);
  EXPECT_TRUE(inbox().ledger().dictations.empty());
  EXPECT_EQ(changes, 0);
}

TEST_F(Inbox, TheLedgerKeepsTheNewestFiveThousandDictations) {
  // A ledger folder that cannot be made: the ledger lives on in memory, and the test does not
  // write thousands of ledger files.
  testing::writeFile(folder.path() / "blocker", "a file");
  // Set directly, so inbox() does not call remake and bring back the normal folder. Since blocker
  // is a plain file, no folder can be created below it, and saveDictation must still succeed
  // without a ledger on disk.
  inbox_ =
      std::make_unique<OffloadInbox>(history, library, folder.path() / "blocker" / "Inbox",
                                     OffloadInbox::Callbacks{.keepsHistory = [] { return true; }});
  std::vector<std::string> ids;
  // One more than the limit: after 5001 saves ids[0] has been dropped, ids[1] is the oldest at the
  // front and the last id is at the back.
  for (int i = 0; i < 5001; ++i) {
    const auto record = dictation();
    ids.push_back(record.id);
    inbox().saveDictation(record, "Rafi's phone");
  }
  const auto ledger = inbox().ledger().dictations;
  ASSERT_EQ(ledger.size(), 5000u);
  EXPECT_EQ(ledger.front(), ids[1]);
  EXPECT_EQ(ledger.back(), ids.back());
}

TEST_F(Inbox, ALedgerFileThatDoesNotReadStartsEmpty) {
  // One text is no JSON, one lacks the meetings key, and one has both keys but an entry that is no
  // UUID. A single bad entry discards the whole ledger, not just itself.
  for (const std::string text :
       {"not json", "{\"dictations\":[]}", "{\"dictations\":[\"x\"],\"meetings\":[]}"}) {
    SCOPED_TRACE(text);
    std::filesystem::create_directories(folder.path() / "Inbox");
    testing::writeFile(folder.path() / "Inbox" / "inbox.json", text);
    // Has to follow the write, so that a newly built inbox meets the prepared file. The earlier
    // one would still hold its ledger in memory.
    remake();
    EXPECT_EQ(inbox().ledger(), OffloadInbox::Ledger{});
  }
}

// Offers and pieces.

TEST_F(Inbox, AnOfferMustHoldSomeAudioAndNotTooMuch) {
  // Covers both sides of the limits: 1 to 20,000 chunks, with indexes from 0 to 99,999. The
  // accepted case has 20,000 chunks and the last index moved to 99,999, so both upper limits are
  // met at once.
  struct Case {
    const char* name;
    std::size_t chunks;
    std::optional<std::int64_t> lastIndex;
    bool accepted;
  };
  for (const Case& c : {Case{"none", 0, {}, false}, Case{"20,001", 20001, {}, false},
                        Case{"index 100,000", 1, 100000, false}, Case{"index -1", 1, -1, false},
                        Case{"20,000 up to 99,999", 20000, 99999, true}}) {
    SCOPED_TRACE(c.name);
    auto o = offer(c.chunks);
    // Left alone when no index is given, which also keeps back() from being called on the empty
    // chunk list of the first case.
    if (c.lastIndex) o.chunks.back().index = *c.lastIndex;
    const auto answer = inbox().meetingOffer(o, "Rafi's phone");
    if (c.accepted) {
      // An accepted offer answers with an empty list of files, not with a missing one. The refusal
      // below is an answer as well, not an exception, and carries no list.
      EXPECT_EQ(answer,
                (OffloadMeetingOfferAnswer{OffloadMeetingState{
                    .id = o.id, .state = State::need, .have = std::vector<OffloadChunkFile>{}}}));
    } else {
      EXPECT_EQ(answer,
                (OffloadMeetingOfferAnswer{OffloadMeetingState{
                    .id = o.id, .state = State::failed, .message = "no audio, or too much"}}));
    }
  }
}

TEST_F(Inbox, ASecondOfferListsTheFilesCompletedInBetween) {
  const auto o = offer(2);
  // Offering the same meeting again must not clear what has been received, as this is how a phone
  // learns where to go on after a break.
  EXPECT_EQ(inbox().meetingOffer(o, "Rafi's phone").state.have, std::vector<OffloadChunkFile>{});
  const OffloadChunkFile done{1, MeetingTrack::them};
  sendFile(o.id, done);
  // Half of another one: a part file does not count.
  inbox().meetingPiece(piece(o.id, OffloadChunkFile{0, MeetingTrack::me}, 0, 10, "half!"));
  EXPECT_EQ(inbox().meetingOffer(o, "Rafi's phone").state.have,
            std::vector<OffloadChunkFile>{done});
  EXPECT_EQ(testing::readFile(stagedAudio(o.id, "0001-them.caf")), contentOf(done));
}

TEST_F(Inbox, PiecesThatBreakTheRulesAreRefusedAndWriteNothing) {
  const auto o = offer(2);
  inbox().meetingOffer(o, "Rafi's phone");
  const OffloadChunkFile file{0, MeetingTrack::me};
  struct Case {
    const char* name;
    OffloadPiece piece;
  };
  // The offer has indexes 0 and 1, so index 5 belongs to no chunk. 8 MiB is 8,388,608 bytes and
  // the total is one more. "Beyond the total" starts at 2 with 4 bytes and would end at 6 of 4.
  const std::vector<Case> cases = {
      {"never offered", piece(makeUUID(), file, 0, 4, "abcd")},
      {"no file", piece(o.id, std::nullopt, 0, 4, "abcd")},
      {"over 8 MiB", piece(o.id, file, 0, 8'388'609, "abcd")},
      {"negative offset", piece(o.id, file, -1, 4, "abcd")},
      {"beyond the total", piece(o.id, file, 2, 4, "abcd")},
      {"a file the offer did not list",
       piece(o.id, OffloadChunkFile{5, MeetingTrack::me}, 0, 4, "abcd")},
      {"a track the entry does not have",
       piece(o.id, OffloadChunkFile{7, MeetingTrack::them}, 0, 4, "abcd")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Caught by hand because the error's value is compared too. An exception of another type is
    // not caught here and fails the test.
    try {
      inbox().meetingPiece(c.piece);
      ADD_FAILURE() << "the piece was taken";
    } catch (const OffloadRecordError& error) {
      EXPECT_EQ(error, OffloadRecordError::badPiece());
    }
  }
  const auto audio = folder.path() / "Inbox" / "Incoming" / o.id / "audio";
  // is_empty throws for a folder that does not exist, so this also needs the offer to have created
  // the audio folder.
  EXPECT_TRUE(std::filesystem::is_empty(audio));
}

TEST_F(Inbox, PiecesArriveInOrderAndTheLastOneCompletesTheFile) {
  const auto o = offer(1);
  inbox().meetingOffer(o, "Rafi's phone");
  const OffloadChunkFile file{0, MeetingTrack::me};
  const auto part = stagedAudio(o.id, "0000-me.caf.part");
  const auto whole = stagedAudio(o.id, "0000-me.caf");

  // A non-zero offset without a part file is a file-system failure.
  EXPECT_THROW(inbox().meetingPiece(piece(o.id, file, 3, 6, "def")), std::system_error);
  inbox().meetingPiece(piece(o.id, file, 0, 6, "abc"));
  EXPECT_EQ(testing::readFile(part), "abc");
  // A gap or a repeat: refused, and the part file keeps what it had.
  EXPECT_THROW(inbox().meetingPiece(piece(o.id, file, 4, 6, "ef")), OffloadRecordError);
  EXPECT_THROW(inbox().meetingPiece(piece(o.id, file, 1, 6, "bcd")), OffloadRecordError);
  EXPECT_EQ(testing::readFile(part), "abc");
  // Offset 0 starts the file again.
  inbox().meetingPiece(piece(o.id, file, 0, 6, "ABC"));
  // 3 + 3 reaches the total of 6, so the part file gives way to the file under its final name.
  inbox().meetingPiece(piece(o.id, file, 3, 6, "DEF"));
  EXPECT_FALSE(std::filesystem::exists(part));
  EXPECT_EQ(testing::readFile(whole), "ABCDEF");
  // Only the owner may read and write the audio; group and others get no access.
  EXPECT_EQ(testing::permissionsOf(whole) & 0777, 0600u);
  // An empty file is complete at once.
  inbox().meetingPiece(piece(o.id, OffloadChunkFile{0, MeetingTrack::them}, 0, 0, ""));
  EXPECT_EQ(testing::readFile(stagedAudio(o.id, "0000-them.caf")), "");
}

TEST_F(Inbox, APieceIsRefusedWhenTheDiskWouldKeepTooLittleFreeSpace) {
  // A reserve of about 9.2 × 10^18 bytes is more than a disk has free, so the check fails whatever
  // the machine. Half the maximum leaves room to add a piece's size without wrapping around.
  remake(std::numeric_limits<std::uint64_t>::max() / 2);
  const auto o = offer(1);
  // The offer itself still goes through; the free space is checked when a piece arrives, before
  // its part file is created.
  inbox().meetingOffer(o, "Rafi's phone");
  try {
    inbox().meetingPiece(piece(o.id, OffloadChunkFile{0, MeetingTrack::me}, 0, 4, "abcd"));
    ADD_FAILURE() << "the piece was taken";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::make_error_code(std::errc::no_space_on_device));
  }
  EXPECT_FALSE(std::filesystem::exists(stagedAudio(o.id, "0000-me.caf.part")));
}

// Commits.

TEST_F(Inbox, ACommitTakesACompleteMeetingIntoTheLibraryOnce) {
  const auto o = offer(2);
  // Without an offer the inbox has no list of files to check against, so it answers failed and
  // does not throw.
  EXPECT_EQ(inbox().meetingCommit(o.id),
            (OffloadMeetingState{
                .id = o.id, .state = State::failed, .message = "offer the meeting first"}));
  inbox().meetingOffer(o, "Rafi's phone");
  sendFile(o.id, OffloadChunkFile{0, MeetingTrack::me});
  // 1 of the 4 files is there. The commit changes nothing and answers like an offer, with the
  // files it has, so the phone can send the rest and commit again.
  EXPECT_EQ(inbox().meetingCommit(o.id),
            (OffloadMeetingState{.id = o.id,
                                 .state = State::need,
                                 .have = std::vector<OffloadChunkFile>{{0, MeetingTrack::me}}}));
  sendAll(o);
  EXPECT_EQ(inbox().meetingCommit(o.id),
            (OffloadMeetingState{.id = o.id, .state = State::processing}));

  const auto record = library->load(o.id);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->title, "Weekly review");
  // The record enters the library without lines or speaker data and with its notes still to be
  // written; filling them in is left to the host's process callback.
  EXPECT_EQ(record->status, MeetingStatus::writingNotes);
  EXPECT_EQ(record->device, "Rafi's phone");
  EXPECT_EQ(record->startedAt, o.startedAt);
  EXPECT_EQ(record->duration, o.duration);
  EXPECT_EQ(record->template_, MeetingTemplate::standup);
  EXPECT_EQ(record->notesLanguage, NotesLanguage::bangla);
  EXPECT_EQ(record->tracks, o.tracks);
  EXPECT_EQ(record->userNotes, o.userNotes);
  EXPECT_TRUE(record->lines.empty());
  EXPECT_EQ(record->speakerEmbeddings, std::nullopt);
  const auto store = library->store(o.id);
  EXPECT_EQ(store->chunks(), o.chunks);
  for (const auto& file : o.files()) {
    EXPECT_EQ(testing::readFile(store->url(file.index, file.track)), contentOf(file));
  }
  // The offer is the inbox's own working file and must not stay in the library folder. The staging
  // folder is gone too, so the same files cannot be committed twice.
  EXPECT_FALSE(std::filesystem::exists(library->directory(o.id) / "offer.json"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "Inbox" / "Incoming" / o.id));
  EXPECT_EQ(processed,
            (std::vector<std::pair<std::string, LanguageChoice>>{{o.id, LanguageChoice::bangla}}));
  // Offers, pieces and the two commits that did not succeed have not notified the host; only the
  // completed one has.
  EXPECT_EQ(changes, 1);

  // Once more: processing, and the host is not asked again.
  EXPECT_EQ(inbox().meetingCommit(o.id).state, State::processing);
  EXPECT_EQ(processed.size(), 1u);
  remake();
  // Read back from disk after the remake, and listed once although the meeting was committed
  // twice.
  EXPECT_EQ(inbox().ledger().meetings, std::vector<std::string>{o.id});
}

TEST_F(Inbox, ACommittedTitleOfExactlyMeetingIsLeftEmpty) {
  struct Case {
    std::string title;
    std::string stored;
  };
  // Only the exact word counts as no title. "Meeting notes" and the lower-case "meeting" are kept
  // as the user's own.
  for (const Case& c :
       {Case{"Meeting", ""}, Case{"Meeting notes", "Meeting notes"}, Case{"meeting", "meeting"}}) {
    SCOPED_TRACE(c.title);
    const auto o = offer(1, c.title);
    inbox().meetingOffer(o, "Rafi's phone");
    sendAll(o);
    ASSERT_EQ(inbox().meetingCommit(o.id).state, State::processing);
    EXPECT_EQ(library->load(o.id).value_or(MeetingRecord{}).title, c.stored);
  }
}

TEST_F(Inbox, ACommitWhoseSaveFailsIsUndoneAndCanBeRepeated) {
  const auto o = offer(1);
  inbox().meetingOffer(o, "Rafi's phone");
  sendAll(o);
  // A folder where meeting.json is to be written makes the library's save fail after the move.
  const auto staged = folder.path() / "Inbox" / "Incoming" / o.id;
  std::filesystem::create_directory(staged / "meeting.json");
  const auto first = inbox().meetingCommit(o.id);
  EXPECT_EQ(first.state, State::failed);
  // The undo has to leave both sides as before the commit: nothing in the library, the staged
  // files with offer.json back in place, no ledger entry and no call to the host. A ledgered id
  // without a library record would be answered as gone.
  EXPECT_FALSE(std::filesystem::exists(library->directory(o.id)));
  EXPECT_TRUE(std::filesystem::exists(staged / "offer.json"));
  EXPECT_TRUE(processed.empty());
  EXPECT_TRUE(inbox().ledger().meetings.empty());

  // Nothing is sent or offered again in between. The folder blocking meeting.json must be out of
  // the way by now without the test's help.
  EXPECT_EQ(inbox().meetingCommit(o.id).state, State::processing);
  ASSERT_TRUE(library->load(o.id).has_value());
  EXPECT_EQ(testing::readFile(library->store(o.id)->url(0, MeetingTrack::me)),
            contentOf({0, MeetingTrack::me}));
}

// Offers of committed meetings.

TEST_F(Inbox, ACommittedMeetingIsProcessingThenDoneWithoutPrivatePartsThenGone) {
  auto o = offer(1);
  inbox().meetingOffer(o, "Rafi's phone");
  sendAll(o);
  ASSERT_EQ(inbox().meetingCommit(o.id).state, State::processing);
  // Holds no result: the phone gets the finished record only with the state done.
  const auto processing = OffloadMeetingOfferAnswer{{.id = o.id, .state = State::processing}};
  EXPECT_EQ(inbox().meetingOffer(o, "Rafi's phone"), processing);

  auto record = *library->load(o.id);
  // An interrupted meeting is not reported as failed to the phone. It stays processing, so the
  // phone goes on waiting.
  record.status = MeetingStatus::interrupted;
  library->save(record);
  EXPECT_EQ(inbox().meetingOffer(o, "Rafi's phone"), processing);

  record.status = MeetingStatus::ready;
  // A note marked personal and the speaker embeddings are the parts that must stay on this
  // computer. The note from the offer has no such mark and has to come through.
  record.userNotes.push_back(
      UserNote{.time = 5, .text = "call mum", .mark = UserNote::Mark::personal});
  record.speakerEmbeddings =
      std::map<std::string, std::vector<float>>{{"Speaker 1", {0.5f, 0.25f}}};
  library->save(record);
  // Ready alone is not enough: while the host is busy with the meeting, the record may still
  // change and is not sent.
  busy = true;
  EXPECT_EQ(inbox().meetingOffer(o, "Rafi's phone"), processing);
  busy = false;

  const auto done = inbox().meetingOffer(o, "Rafi's phone");
  EXPECT_EQ(done.state, (OffloadMeetingState{.id = o.id, .state = State::done}));
  ASSERT_TRUE(done.result.has_value());
  // The view points into done.result, so done has to stay alive during the decoding.
  const auto sent = MeetingLibrary::decode(
      std::string_view(reinterpret_cast<const char*>(done.result->data()), done.result->size()));
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(sent->userNotes, o.userNotes);
  EXPECT_EQ(sent->speakerEmbeddings, std::nullopt);
  EXPECT_EQ(sent->title, o.title);
  // The stored record keeps both.
  const auto stored = library->load(o.id);
  EXPECT_EQ(stored->userNotes.size(), 2u);
  EXPECT_TRUE(stored->speakerEmbeddings.has_value());

  // The ledger still knows the id while the library no longer has it, so the answer is gone.
  // Answering need would make the phone upload a meeting the user had deleted.
  library->delete_(o.id);
  EXPECT_EQ(inbox().meetingOffer(o, "Rafi's phone"),
            (OffloadMeetingOfferAnswer{{.id = o.id, .state = State::gone}}));
}

TEST_F(Inbox, AMeetingThatDidNotComeFromAPhoneIsNeitherSentNorReplaced) {
  // Saved straight into the library, with no device and no ledger entry. An id already in use by
  // such a meeting must not let a phone read it or overwrite it, so the offer fails without a
  // result and no staging folder is made.
  MeetingRecord own{.id = makeUUID(), .title = "Board meeting", .status = MeetingStatus::ready};
  library->save(own);
  auto o = offer(1);
  o.id = own.id;
  const auto answer = inbox().meetingOffer(o, "Rafi's phone");
  EXPECT_EQ(answer.state.state, State::failed);
  EXPECT_EQ(answer.result, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "Inbox" / "Incoming" / own.id));
  EXPECT_EQ(library->load(own.id)->title, "Board meeting");
}

}  // namespace
}  // namespace nelva
