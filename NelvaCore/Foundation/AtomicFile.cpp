#include "NelvaCore/Foundation/AtomicFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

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
  std::string pattern = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');

  UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
  if (!fd) fail("cannot create a temporary file for", path);
  const std::filesystem::path temporary(name.data());
  // Removes the temporary file on every failure path below.
  struct Cleanup {
    const std::filesystem::path& file;
    bool armed = true;
    ~Cleanup() {
      if (armed) ::unlink(file.c_str());
    }
  } cleanup{temporary};

  mode_t mode = 0;
  if (options.permissions) {
    mode = *options.permissions;
  } else {
    // mkostemp makes 0600 files; a plain new file would get 0666 less the umask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd.get(), mode) != 0) fail("cannot set the permissions of", temporary);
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
