/*
 * Turns the sidecar's poll reply into decoded samples and manages the folders on disk behind it.
 * readPolledPieces drives the path: a file named in the reply is vetted by isJobPiece, read and
 * deleted by takeFile, then decoded by decodePieceSamples. The vetting compares against the folder
 * made by ScratchFolder, so no piece is accepted while there is no such folder. Removing a model
 * subfolder is separate and works relative to open directory descriptors, so that a step acts on
 * the folder already opened and not on a path looked up again.
 */
#include "NelvaCore/ReadAloud/PieceFiles.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva {

namespace fs = std::filesystem;

std::vector<float> decodePieceSamples(std::span<const std::uint8_t> bytes) {
  std::vector<float> samples(bytes.size() / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The bytes are widened to 32 unsigned bits before shifting, since a top byte of 0x80 or more
    // would reach the sign bit of an int. Assembling the word by hand also frees the result from
    // the host's byte order and alignment: 00 00 80 3F gives 0x3F800000, which is 1.0.
    const std::uint32_t word = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
                               std::uint32_t{bytes[4 * i + 2]} << 16 |
                               std::uint32_t{bytes[4 * i + 3]} << 24;
    const float value = std::bit_cast<float>(word);
    samples[i] = std::isfinite(value) ? value : 0.0f;
  }
  return samples;
}

ScratchFolder::ScratchFolder(std::string stem) : stem_(std::move(stem)) {}

ScratchFolder::~ScratchFolder() {
  std::lock_guard guard(lock_);
  if (!path_) return;
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program.
  std::error_code ignored;
  // remove_all removes links as links; the folder was ours alone.
  fs::remove_all(*path_, ignored);
}

fs::path ScratchFolder::ensure() {
  // Held across the creation too, so that two threads asking first at the same time get one folder
  // and not two.
  std::lock_guard guard(lock_);
  if (path_) return *path_;
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error) throw std::system_error(error, "no temporary folder for read-aloud pieces");
  // mkdtemp needs the six X at the end and overwrites them in place, hence a mutable string. path_
  // is set after success, so a failed call can simply be repeated.
  std::string pattern = (base / (stem_ + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot make a private folder for read-aloud pieces");
  }
  path_ = fs::path(pattern);
  return *path_;
}

std::optional<fs::path> ScratchFolder::path() const {
  std::lock_guard guard(lock_);
  return path_;
}

bool isJobPiece(const fs::path& piece, const fs::path& scratch, std::string_view job) {
  if (job.empty() || !piece.is_absolute()) return false;
  for (const fs::path& part : piece) {
    // Checked before normalizing, which would hide it: "/tmp/s/../s/read-2-0" has a parent that
    // normalizes to "/tmp/s".
    if (part == "..") return false;
  }
  // A comparison of text that does not ask the disk: the same folder spelled through a link does
  // not match, and neither does a subfolder of it.
  if (piece.parent_path().lexically_normal() != scratch.lexically_normal()) return false;
  const std::string name = piece.filename().string();
  const std::string prefix = std::string(job) + "-";
  // At least one character must follow the dash. For job "read-2", "read-2-0.f32" passes, while
  // "read-2-" and "read-21-0.f32" do not.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  std::error_code error;
  // A missing file is the job's all the same: reading it then fails the poll.
  return fs::symlink_status(piece, error).type() != fs::file_type::symlink;
}

std::vector<std::uint8_t> takeFile(const fs::path& file) {
  // O_NOFOLLOW makes the open fail if the name has become a link since isJobPiece looked at it.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t got = readSome(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    }
    // A read may return less than the buffer holds, so zero, not a short count, marks the end.
    if (got == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  fd.close();
  std::error_code ignored;
  // Reached after the whole file is in memory, so a failed read leaves the file in place.
  fs::remove(file, ignored);
  return bytes;
}

PiecePoll readPolledPieces(const SidecarProcess::Reply& reply,
                           const std::optional<fs::path>& scratch, std::string_view job) {
  // Lenient on purpose: the sidecar's reply is read element by element, and what does not fit
  // is dropped on its own without failing the poll.
  const Json whole = SidecarProcess::object(reply);
  PiecePoll polled;
  const auto done = whole.find("done");
  // One element that is not an object discards the whole array: an object followed by the number 3
  // yields no piece. An object with a wrong field is skipped alone, below.
  if (done != whole.end() && done->is_array() &&
      std::all_of(done->begin(), done->end(), [](const Json& e) { return e.is_object(); })) {
    for (const Json& element : *done) {
      const auto index = element.find("index");
      const auto file = element.find("f32");
      if (index == element.end() || !index->is_number() || file == element.end() ||
          !file->is_string()) {
        continue;
      }
      const fs::path path = file->get<std::string>();
      if (!scratch || !isJobPiece(path, *scratch, job)) {
        Diagnostics::report("ReadAloud", "sidecar named a piece outside the job's folder",
                            path.string());
        continue;
      }
      const double number = index->get<double>();
      // Converting a double outside the range of int is undefined, so such an index becomes 0.
      // Others are cut toward zero: 2.9 gives 2.
      const int at = std::isfinite(number) && std::fabs(number) < 2147483647.0
                         ? static_cast<int>(std::trunc(number))
                         : 0;
      const std::vector<std::uint8_t> bytes = takeFile(path);
      polled.done.push_back({.index = at, .samples = decodePieceSamples(bytes)});
    }
  }
  const auto left = whole.find("left");
  if (left != whole.end() && left->is_number()) {
    const double number = left->get<double>();
    // A missing or unusable number leaves `left` at 0, which renderPieces takes as the end of the
    // job.
    if (std::isfinite(number) && std::fabs(number) < 2147483647.0) {
      polled.left = static_cast<int>(std::trunc(number));
    }
  }
  return polled;
}

namespace {

// Empties the open folder `fd` (which it closes) without following links.
bool emptyFolder(int fd) {
  DIR* dir = ::fdopendir(fd);
  // On success the stream owns the descriptor and closedir closes it; on failure it is still ours
  // to close.
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    // Looks at the entry itself, so a link to a folder is not taken for a folder and goes to the
    // plain unlink below.
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      const int child =
          ::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0 || !emptyFolder(child)) {
        ok = false;
        continue;
      }
      // The removal stands left of `&& ok` so that it runs even after an earlier failure; as much
      // as possible is deleted.
      ok = ::unlinkat(::dirfd(dir), entry->d_name, AT_REMOVEDIR) == 0 && ok;
    } else {
      ok = ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0 && ok;
    }
  }
  ::closedir(dir);
  return ok;
}

}  // namespace

void removeModelSubfolder(const fs::path& parent, std::string_view name) {
  // An embedded NUL would cut c_str() short, so that "a\0b" would act on "a".
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    throw std::invalid_argument("not one path component: " + std::string(name));
  }
  const std::string component(name);
  // The models folder itself may be a link the user made (models on another disk); below it,
  // nothing is followed.
  UniqueFd top(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return;  // no models folder: nothing to remove
  struct stat info {};
  if (::fstatat(top.get(), component.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  bool ok;
  if (S_ISDIR(info.st_mode)) {
    const int fd =
        ::openat(top.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // emptyFolder takes over the descriptor and closes it, and is not called with a negative one.
    ok = fd >= 0 && emptyFolder(fd);
    // Tried even when emptying failed; a folder that still holds something refuses to go, and ok
    // stays false.
    ok = ::unlinkat(top.get(), component.c_str(), AT_REMOVEDIR) == 0 && ok;
  } else {
    ok = ::unlinkat(top.get(), component.c_str(), 0) == 0;
  }
  if (!ok) {
    Diagnostics::report("ReadAloud", "model cache folder not fully removed",
                        (parent / component).string());
  }
}

}  // namespace nelva
