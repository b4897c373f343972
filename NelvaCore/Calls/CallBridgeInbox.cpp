#include "NelvaCore/Calls/CallBridgeInbox.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"

namespace nelva {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// A plain (not atomic) write that replaces the file's content with nothing.
void writeEmpty(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) fail("cannot write", path);
}

bool entryExists(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

fs::path CallBridgeInbox::defaultFolder() { return NelvaFolders::root() / "CallBridge"; }

bool CallBridgeInbox::isRecording() const { return entryExists(recordingFile()); }

void CallBridgeInbox::open() const {
  fs::create_directories(folder);
  writeEmpty(inboxFile());
  writeEmpty(recordingFile());
}

void CallBridgeInbox::close() const noexcept {
  ::unlink(recordingFile().c_str());
  ::unlink(inboxFile().c_str());
}

bool CallBridgeInbox::accept(const BridgeMessage& message, Date now) const {
  return Batch(*this).accept(message, now);
}

CallBridgeInbox::Batch::Batch(const CallBridgeInbox& inbox)
    : inbox_(inbox),
      folderPath_(inbox.folder.string()),
      recordingPath_(inbox.recordingFile().string()),
      inboxPath_(inbox.inboxFile().string()) {}

bool CallBridgeInbox::Batch::accept(const BridgeMessage& message, Date now) {
  if (message.kind == BridgeMessage::Kind::hello) {
    fs::create_directories(inbox_.folder);
    Hello hello{.date = now, .version = message.version.value_or(""), .platform = message.platform};
    writeFileAtomically(inbox_.helloFile(), JsonFields::compact(Json(hello)));
    return inbox_.isRecording();
  }
  // The flag is looked up in the folder held open for the batch, which spares walking the whole
  // path for every message; a folder made or replaced since then is found through the path. A
  // flag in the folder means the folder is there; only without one is the folder made, so that
  // it exists after every message, as it would had it been made first.
  if (!folderOpened_) {
    folder_ = UniqueFd(::open(folderPath_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    folderOpened_ = true;
  }
  struct stat flag {};
  const bool recording =
      (folder_ && ::fstatat(folder_.get(), "recording", &flag, AT_SYMLINK_NOFOLLOW) == 0) ||
      ::lstat(recordingPath_.c_str(), &flag) == 0;
  if (!recording) {
    fs::create_directories(inbox_.folder);
    return false;
  }
  std::string line = encodeBridgeMessage(message);
  line.push_back('\n');
  const Identity identity{.device = static_cast<std::uint64_t>(flag.st_dev),
                          .inode = static_cast<std::uint64_t>(flag.st_ino),
                          .changedSeconds = static_cast<std::int64_t>(flag.st_ctim.tv_sec),
                          .changedNanoseconds = static_cast<std::int64_t>(flag.st_ctim.tv_nsec)};
  if (file_ && identity != openedFor_) file_.close();
  if (file_) {
    // The line must not go to a file the host has removed (or replaced by another): once the
    // open file has no name left, the folder's file is opened, or made, again.
    struct stat current {};
    if (::fstat(file_.get(), &current) != 0 || current.st_nlink == 0) file_.close();
  }
  if (!file_) {
    file_ = UniqueFd(::open(inboxPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!file_) fail("cannot open", inboxPath_);
    openedFor_ = identity;
  }
  // Several bridge processes may append at once: O_APPEND makes each write land at the current
  // end, and one write per line keeps every line whole.
  ssize_t written;
  do {
    written = ::write(file_.get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) {
    const int error = errno;
    file_.close();
    errno = error;
    fail("cannot write", inboxPath_);
  }
  if (static_cast<std::size_t>(written) != line.size()) {
    // Only a full disk or a file-size limit cuts a regular-file write short; finishing it with
    // a second write could interleave with another process, so report it instead.
    file_.close();
    errno = ENOSPC;
    fail("cannot write the whole line to", inboxPath_);
  }
  return true;
}

CallBridgeInbox::ReadResult CallBridgeInbox::read(std::uint64_t from) const {
  ReadResult result{.messages = {}, .next = from};
  UniqueFd fd(::open(inboxFile().c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return result;
  if (from > static_cast<std::uint64_t>(INT64_MAX)) return result;
  if (::lseek(fd.get(), static_cast<off_t>(from), SEEK_SET) < 0) return result;
  std::string bytes;
  char chunk[65536];
  while (true) {
    ssize_t n = readSome(fd.get(), chunk, sizeof chunk);
    if (n < 0) return result;
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  const std::size_t lastFeed = bytes.rfind('\n');
  if (lastFeed == std::string::npos) return result;
  std::size_t at = 0;
  while (at <= lastFeed) {
    const std::size_t feed = bytes.find('\n', at);
    if (feed > at) {
      if (auto message = decodeBridgeMessage(std::string_view(bytes).substr(at, feed - at))) {
        result.messages.push_back(std::move(*message));
      }
    }
    at = feed + 1;
  }
  result.next = from + lastFeed + 1;
  return result;
}

std::optional<CallBridgeInbox::Hello> CallBridgeInbox::lastHello() const {
  try {
    return JsonFields::decode<Hello>(JsonFields::parseObject(readWholeFile(helloFile())));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void to_json(Json& json, const CallBridgeInbox::Hello& hello) {
  // Built aside: a date that is not finite is refused, and nlohmann-json does not release a value
  // under construction when its to_json throws.
  Json out = Json::object();
  JsonFields::set<JsonForms::ReferenceDate>(out, "date", hello.date);
  out["version"] = hello.version;
  JsonFields::setOptional(out, "platform", hello.platform);
  json = std::move(out);
}

void from_json(const Json& json, CallBridgeInbox::Hello& hello) {
  hello.date = JsonFields::required<JsonForms::ReferenceDate>(json, "date");
  hello.version = JsonFields::required<std::string>(json, "version");
  hello.platform = JsonFields::optional<std::string>(json, "platform");
}

}  // namespace nelva
