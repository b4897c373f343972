#pragma once

// The folder through which bridge processes hand call messages to the host. It holds only the
// folder's path; every operation goes straight to the files, so the bridge and the host each make
// their own value on the same folder. No lock: appends are single O_APPEND writes of whole lines,
// the reader takes only complete lines, and hello.json is replaced atomically. Operations may run
// from several processes and threads at once.
//
//   CallBridgeInbox inbox(CallBridgeInbox::defaultFolder());
//   inbox.open();                              // host: a recording starts
//   auto [messages, next] = inbox.read(offset);  // host: poll from the last offset
//   inbox.close();                             // host: the recording ends
//   CallBridgeInbox::Batch batch(inbox);                  // bridge: the frames of one read
//   bool stored = batch.accept(message, Date::now());

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Calls/BridgeMessage.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva {

struct CallBridgeInbox {
  // The content of hello.json: the extension's last greeting.
  struct Hello {
    Date date;  // seconds since 2001-01-01 in JSON
    std::string version;
    std::optional<std::string> platform;
    bool operator==(const Hello&) const = default;
  };

  struct ReadResult {
    std::vector<BridgeMessage> messages;
    std::uint64_t next = 0;
  };

  std::filesystem::path folder;

  explicit CallBridgeInbox(std::filesystem::path folder) : folder(std::move(folder)) {}

  // CallBridge under the data root.
  static std::filesystem::path defaultFolder();

  bool isRecording() const;
  // Starts a recording: makes the folder, empties inbox.jsonl, then creates the flag.
  // Throws std::system_error (or std::filesystem::filesystem_error).
  void open() const;
  // Ends a recording: removes the flag and the lines. Never throws.
  void close() const noexcept;
  // Stores a greeting in hello.json, or appends another message while recording. Returns
  // whether a recording is on (for a greeting) or whether the message was stored.
  bool accept(const BridgeMessage& message, Date now) const;

  // accept() for a run of messages handled one after another with no wait in between, such as
  // the frames of one read of the bridge's input: make one per run. The flag is tested for every
  // message as accept() tests it (in the folder, held open for the run), and inbox.jsonl is kept
  // open for the run: it is opened again (created where missing) when the flag has been made anew
  // (another recording) or the open file has lost its name (the host removed it, or replaced it
  // by another file). A message costs one flag test, one look at the open file and one write.
  // The inbox must outlive the batch; not for several threads.
  class Batch {
   public:
    explicit Batch(const CallBridgeInbox& inbox);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // As CallBridgeInbox::accept; throws std::system_error (or filesystem_error).
    bool accept(const BridgeMessage& message, Date now);

   private:
    // Which file a path named when it was tested: its device, inode and change time.
    struct Identity {
      std::uint64_t device = 0;
      std::uint64_t inode = 0;
      std::int64_t changedSeconds = 0;
      std::int64_t changedNanoseconds = 0;
      bool operator==(const Identity&) const = default;
    };

    const CallBridgeInbox& inbox_;
    std::string folderPath_;
    std::string recordingPath_;
    std::string inboxPath_;
    UniqueFd folder_;  // the folder, held open for looking up the flag in it
    bool folderOpened_ = false;
    UniqueFd file_;
    Identity openedFor_;  // the flag file for which file_ was opened
  };

  // The complete lines from a byte offset on, and the offset past the last one. Never throws.
  ReadResult read(std::uint64_t from) const;
  std::optional<Hello> lastHello() const;

  std::filesystem::path recordingFile() const { return folder / "recording"; }
  std::filesystem::path inboxFile() const { return folder / "inbox.jsonl"; }
  std::filesystem::path helloFile() const { return folder / "hello.json"; }
};

void to_json(Json& json, const CallBridgeInbox::Hello& hello);
void from_json(const Json& json, CallBridgeInbox::Hello& hello);

}  // namespace nelva
