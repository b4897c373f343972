/*
 * Creates private folders, names temporary files and pushes written data to the device. For a
 * write that survives a crash the order is: write under the temporary name, flush the file, rename
 * it, then flush the folder.
 */
#include "NelvaCore/Meetings/Records/MeetingFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva::MeetingFiles {

void createFolders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  // Climbs to the nearest existing folder; the root is its own parent, which ends the loop there.
  // The list runs from the deepest up, so it is created in reverse.
  for (auto at = folder; !at.empty(); at = at.parent_path()) {
    std::error_code ignored;
    if (std::filesystem::is_directory(at, ignored)) break;
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may have made the folder meanwhile, which is fine; if a plain file has the
    // name, the check at the end throws.
    if (::mkdir(it->c_str(), ownerOnlyFolder) != 0 && errno != EEXIST) {
      throw std::filesystem::filesystem_error("cannot create the folder", *it,
                                              std::error_code(errno, std::generic_category()));
    }
  }
  if (!std::filesystem::is_directory(folder)) {
    throw std::filesystem::filesystem_error("cannot create the folder", folder,
                                            std::make_error_code(std::errc::not_a_directory));
  }
}

std::filesystem::path temporaryBeside(const std::filesystem::path& file) {
  // One generator per thread, so no lock is needed.
  thread_local std::mt19937_64 random{std::random_device{}()};
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, ".%016llx.part", static_cast<unsigned long long>(random()));
  return file.parent_path() / ("." + file.filename().string() + suffix);
}

void flush(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd) ::fsync(fd.get());
}

void flushFolder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

}  // namespace nelva::MeetingFiles
