#pragma once

// An exclusive lock (flock) on a meeting's folder while this process works on the meeting, so
// that a listing can tell a meeting that runs from one whose run ended without a word (kill -9,
// a crash): the system releases the lock when the process ends in any way.
//
//   MeetingFolderLock lock(library.directory(id));   // throws when another process holds it
//   bool running = MeetingFolderLock::heldElsewhere(folder);
//
// Thread contract: a lock is owned by one thread at a time; heldElsewhere may run on any thread.
// Nothing waits: both ask without blocking. flock locks belong to an open file, so a second lock
// of the same folder fails within one process too.

#include <filesystem>

namespace nelva {

class MeetingFolderLock {
 public:
  // Throws std::runtime_error when the folder cannot be opened or another process holds it.
  explicit MeetingFolderLock(const std::filesystem::path& folder);
  ~MeetingFolderLock();
  MeetingFolderLock(const MeetingFolderLock&) = delete;
  MeetingFolderLock& operator=(const MeetingFolderLock&) = delete;
  // Whether another holder has the folder's lock now.
  static bool heldElsewhere(const std::filesystem::path& folder);

 private:
  int fd_ = -1;
};

}  // namespace nelva
