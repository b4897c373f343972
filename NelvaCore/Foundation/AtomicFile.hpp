#pragma once

// Whole-file writes that never leave half a file behind: the bytes go to a temporary file in the
// same folder, are synced to disk and renamed over the old file. A failure throws
// std::system_error and leaves the earlier file as it was. The temporary is named after the
// writer's process (".<name>.<pid>.<random>") and locked until its rename, so a writer killed
// between the two leaves a temporary that the next save of the same file removes; a live
// writer's temporary, in this process or another, is never touched. Reads of whole files live
// here too.
//
// Thread contract: any number of threads and processes may write the same file at once; the last
// rename wins and each reader sees one whole version. Nothing here waits on another process.
//
//   writeFileAtomically(folder / "hello.json", text);
//   std::string bytes = readWholeFile(folder / "hello.json");
//   createFolders(folder / "LastRecording", ownerOnlyFolder);   // private to the user
//   writeOwnerOnlyFile(folder / "LastRecording" / "info.json", text);

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nelva {

struct AtomicWriteOptions {
  // Permission bits of the new file, set exactly whatever the umask and used as its creation mode
  // (never wider at any moment); none keeps the default for a new file (0666 less umask).
  std::optional<mode_t> permissions;
};

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         const AtomicWriteOptions& options = {});

// What only the user may see (dictations, voiceprints, pairing keys, meeting audio, cached
// account data): files that only their owner may read or write, folders that only their owner
// may enter. One pair of modes for the whole library, so that no store drifts wider.
inline constexpr mode_t ownerOnlyFile = 0600;
inline constexpr mode_t ownerOnlyFolder = 0700;
inline constexpr AtomicWriteOptions ownerOnly{.permissions = ownerOnlyFile};

// createFolders(path's folder, ownerOnlyFolder), then writeFileAtomically(path, bytes,
// ownerOnly); a path without a folder is written in the current one. Throws std::system_error
// as the two do; when the write fails, the folders made stay.
void writeOwnerOnlyFile(const std::filesystem::path& path, std::string_view bytes);

// The largest file readWholeFile reads unless its caller names a limit of its own.
inline constexpr std::size_t defaultReadLimit = std::size_t{64} << 20;

// The whole content of a stored file. Only a regular file is read (a symbolic link to one is
// followed): the file is opened without blocking, so a FIFO or a device in its place is refused
// at once instead of hanging the reader or feeding it without end, and a file longer than
// `maxBytes` is refused before anything is allocated for it. Throws std::system_error: the
// open's own error (no_such_file_or_directory for a missing file), invalid_argument for what is
// not a regular file, file_too_large past the limit, or the read's error.
std::string readWholeFile(const std::filesystem::path& path,
                          std::size_t maxBytes = defaultReadLimit);

// readWholeFile for a store whose file may not be there yet: none when the file, or a folder on
// its way, is missing (also when a file stands where a folder should be). Every other failure
// throws as readWholeFile does.
std::optional<std::string> readFileIfPresent(const std::filesystem::path& path,
                                             std::size_t maxBytes = defaultReadLimit);

// Keeps a damaged file out of the way of the next save, so that what could still be read from it
// is not written over: renames it to "<name>.corrupt-<seconds>" in its folder, with "-2", "-3",
// ... added while that name is taken (by a file or a link), `seconds` being the whole seconds of
// `unixSeconds`. Returns where it went; none when the file was gone already. Throws
// std::system_error "cannot move <what> aside: <file>" when it cannot be moved.
std::optional<std::filesystem::path> keepFileAside(const std::filesystem::path& file,
                                                   double unixSeconds, std::string_view what);

// Creates the folder with every missing parent, each new one with exactly these permission bits
// (the umask does not narrow them); folders that exist keep theirs. Throws std::system_error
// naming the folder that could not be made (also when a file stands in its place).
void createFolders(const std::filesystem::path& folder, mode_t permissions);

}  // namespace nelva
