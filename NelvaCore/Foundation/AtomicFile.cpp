#include "NelvaCore/Foundation/AtomicFile.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// Temporary files are named ".<name>.<pid>.<16 hex digits>": the writer's process id says
// whether the writer may still be at work.
std::string temporaryPrefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

// The writer's process id of a temporary file of `prefix`; none for any other name.
std::optional<pid_t> writerOf(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == 0 || dot == std::string_view::npos || rest.size() - dot - 1 != 16) return std::nullopt;
  long long pid = 0;
  for (char c : rest.substr(0, dot)) {
    if (c < '0' || c > '9' || pid > 1'000'000'000) return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  for (char c : rest.substr(dot + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  if (pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

bool processRuns(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporary files that writers of this file left when they died between creating
// one and renaming it (a kill, a power cut of the process). A temporary is stale only when its
// writer's process no longer runs and nobody holds its lock: a live writer, in this process or
// in any other (another PID namespace included), keeps its file locked until its rename.
void removeStaleTemporaries(const std::filesystem::path& folder,
                            const std::filesystem::path& path) {
  const std::string prefix = temporaryPrefix(path);
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    const std::optional<pid_t> writer = writerOf(name, prefix);
    if (!writer || *writer == ::getpid() || processRuns(*writer)) continue;
    UniqueFd fd(::open(entries->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlink(entries->path().c_str());
  }
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // A failure to tidy up never fails the write.
  removeStaleTemporaries(folder, path);

  // The temporary file is created with open(O_EXCL) and mode 0666 so that the kernel applies the
  // process's umask, as for any new file; reading the umask with umask() would change it for
  // every other thread for a moment. Chosen permissions are the creation mode already, so a file
  // meant for its owner alone is never open to others, not even before the fchmod below.
  std::random_device random;
  UniqueFd fd;
  std::filesystem::path temporary;
  const std::string prefix = temporaryPrefix(path) + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    temporary = folder / (prefix + suffix);
    fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         options.permissions.value_or(0666)));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) fail("cannot create a temporary file for", path);
  // Held until the rename: it tells other writers that this file is still being written.
  ::flock(fd.get(), LOCK_EX | LOCK_NB);
  // Removes the temporary file on every failure path below.
  struct Cleanup {
    const std::filesystem::path& file;
    bool armed = true;
    ~Cleanup() {
      if (armed) ::unlink(file.c_str());
    }
  } cleanup{temporary};

  if (options.permissions && ::fchmod(fd.get(), *options.permissions) != 0) {
    fail("cannot set the permissions of", temporary);
  }
  if (!writeAll(fd.get(), bytes.data(), bytes.size())) fail("cannot write", temporary);
  if (::fsync(fd.get()) != 0) fail("cannot sync", temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace", path);
  cleanup.armed = false;
  if (fd.close() != 0) fail("cannot close", path);

  // Sync the folder so that the rename itself survives a crash; a folder that cannot be opened
  // for this does not undo a write that has already happened.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

std::optional<std::string> readFileIfPresent(const std::filesystem::path& path,
                                             std::size_t maxBytes) {
  try {
    return readWholeFile(path, maxBytes);
  } catch (const std::system_error& error) {
    const std::error_code code = error.code();
    if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory) {
      return std::nullopt;
    }
    throw;
  }
}

std::optional<std::filesystem::path> keepFileAside(const std::filesystem::path& file,
                                                   double unixSeconds, std::string_view what) {
  const auto seconds = static_cast<long long>(std::floor(unixSeconds));
  const std::string stem = file.filename().string() + ".corrupt-" + std::to_string(seconds);
  std::filesystem::path aside = file.parent_path() / stem;
  std::error_code error;
  for (int n = 2;
       std::filesystem::exists(aside, error) || std::filesystem::is_symlink(aside, error); ++n) {
    aside = file.parent_path() / (stem + "-" + std::to_string(n));
  }
  if (std::rename(file.c_str(), aside.c_str()) != 0) {
    // Removed meanwhile: nothing is left to keep.
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(),
                            "cannot move " + std::string(what) + " aside: " + file.string());
  }
  return aside;
}

void writeOwnerOnlyFile(const std::filesystem::path& path, std::string_view bytes) {
  createFolders(path.parent_path(), ownerOnlyFolder);
  writeFileAtomically(path, bytes, ownerOnly);
}

void createFolders(const std::filesystem::path& folder, mode_t permissions) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : folder.lexically_normal()) {
    prefix /= part;
    if (part.empty() || part == "." || part == "..") continue;
    struct stat status;
    if (::stat(prefix.c_str(), &status) == 0) {
      if (S_ISDIR(status.st_mode)) continue;
      errno = ENOTDIR;
      fail("cannot create the folder", prefix);
    }
    if (::mkdir(prefix.c_str(), permissions) != 0) {
      // Another process may have made it meanwhile.
      if (errno == EEXIST && ::stat(prefix.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        continue;
      }
      fail("cannot create the folder", prefix);
    }
    // mkdir applies the umask; the caller asked for exactly these bits.
    if (::chmod(prefix.c_str(), permissions) != 0) fail("cannot set the permissions of", prefix);
  }
}

std::string readWholeFile(const std::filesystem::path& path, std::size_t maxBytes) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer (a regular file ignores it), and
  // O_NOCTTY a terminal in the way from becoming this process's.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) fail("cannot open", path);
  struct stat status;
  if (::fstat(fd.get(), &status) != 0) fail("cannot read", path);
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    fail("not a regular file:", path);
  }
  const auto tooLarge = [&] {
    throw std::system_error(
        std::make_error_code(std::errc::file_too_large),
        "file larger than " + std::to_string(maxBytes) + " bytes: " + path.string());
  };
  if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) tooLarge();
  std::string result;
  result.reserve(static_cast<std::size_t>(status.st_size));
  char chunk[65536];
  while (true) {
    ssize_t n = readSome(fd.get(), chunk, sizeof chunk);
    if (n < 0) fail("cannot read", path);
    if (n == 0) break;
    // The file may grow while it is read.
    if (static_cast<std::size_t>(n) > maxBytes - result.size()) tooLarge();
    result.append(chunk, static_cast<std::size_t>(n));
  }
  return result;
}

}  // namespace nelva
