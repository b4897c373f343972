/*
 * Holds the lock through an open descriptor of the folder itself, so no lock file is made and
 * closing the descriptor gives the lock up.
 */
#include "NelvaCore/Meetings/Records/MeetingFolderLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace nelva {

MeetingFolderLock::MeetingFolderLock(const std::filesystem::path& folder) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    throw std::runtime_error("cannot open " + folder.string() + ": " + std::strerror(errno));
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("another nelva is working on the meeting in " + folder.string());
  }
}

MeetingFolderLock::~MeetingFolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool MeetingFolderLock::heldElsewhere(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // A shared request fails against an exclusive holder, but two checks at once do not disturb each
  // other. Other errors count as not held.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace nelva
