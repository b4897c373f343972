#include "NelvaCore/Foundation/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "NelvaCore/Platform/FileDescriptor.hpp"

namespace nelva {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // The temporary file is created with open(O_EXCL) and mode 0666 so that the kernel applies the
  // process's umask, as for any new file; reading the umask with umask() would change it for
  // every other thread for a moment. Chosen permissions are the creation mode already, so a file
  // meant for its owner alone is never open to others, not even before the fchmod below.
  std::random_device random;
  UniqueFd fd;
  std::filesystem::path temporary;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", random(), random());
    temporary = folder / ("." + path.filename().string() + "." + suffix);
    fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         options.permissions.value_or(0666)));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) fail("cannot create a temporary file for", path);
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
  if (fd.close() != 0) fail("cannot close", temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot replace", path);
  cleanup.armed = false;

  // Sync the folder so that the rename itself survives a crash; a folder that cannot be opened
  // for this does not undo a write that has already happened.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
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

std::string readWholeFile(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) fail("cannot open", path);
  std::string result;
  char chunk[65536];
  while (true) {
    ssize_t n = readSome(fd.get(), chunk, sizeof chunk);
    if (n < 0) fail("cannot read", path);
    if (n == 0) break;
    result.append(chunk, static_cast<std::size_t>(n));
  }
  return result;
}

}  // namespace nelva
