#pragma once

// File-system steps that the meeting library and the chunk store share: folders that only the
// user may enter, temporary names beside a file for writes that end in a rename, and flushing a
// written file to the storage device.

#include <filesystem>

namespace nelva::MeetingFiles {

// Creates the folder and every missing parent with the permissions 0700 (less the umask);
// existing folders are left as they are. Throws std::filesystem::filesystem_error.
void createFolders(const std::filesystem::path& folder);

// A fresh name in the same folder, hidden (leading dot) and ending in neither ".caf" nor
// ".json", so that no listing takes a half-written file for a real one.
std::filesystem::path temporaryBeside(const std::filesystem::path& file);

// Opens the file for update, synchronises it with the device and closes it; every failure,
// a missing file included, is ignored.
void flush(const std::filesystem::path& file);

// Synchronises a folder's entries (a rename inside it) with the device; failures are ignored.
void flushFolder(const std::filesystem::path& folder);

}  // namespace nelva::MeetingFiles
