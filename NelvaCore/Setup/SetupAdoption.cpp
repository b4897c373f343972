// Taking over model files and Python packages that already lie on the machine: a clone into the
// installer's own staging tree or interpreter, then the installer's normal checks.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Setup/SetupError.hpp"
#include "NelvaCore/Setup/SetupInstaller.hpp"

namespace nelva {

namespace fs = std::filesystem;

namespace {

enum class CloneOutcome { cloned, cannotClone, failed };

// File systems without block sharing (ext4, tmpfs, overlayfs) and another volume refuse the
// clone with one of these; only then is a copy the right answer.
bool meansNoClone(int error) {
  return error == EXDEV || error == EOPNOTSUPP || error == ENOTTY || error == EINVAL ||
         error == ENOSYS || error == EPERM;
}

CloneOutcome cloneFile(const fs::path& source, const fs::path& destination) {
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from) return CloneOutcome::failed;
  struct stat facts {};
  if (::fstat(from.get(), &facts) != 0) return CloneOutcome::failed;
  UniqueFd to(
      ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, facts.st_mode & 07777));
  if (!to) return CloneOutcome::failed;
  if (::ioctl(to.get(), FICLONE, from.get()) == 0) return CloneOutcome::cloned;
  const int error = errno;
  to.close();
  ::unlink(destination.c_str());
  return meansNoClone(error) ? CloneOutcome::cannotClone : CloneOutcome::failed;
}

// A folder is cloned file by file into a new tree; any failure takes the partial tree away.
// Links inside a tree stay links; a link handed in as the source is followed, so that what is
// adopted never depends on the file it pointed to.
CloneOutcome cloneTree(const fs::path& source, const fs::path& destination, bool top) {
  std::error_code error;
  const auto status = top ? fs::status(source, error) : fs::symlink_status(source, error);
  if (error) return CloneOutcome::failed;
  if (fs::is_symlink(status)) {
    fs::copy_symlink(source, destination, error);
    return error ? CloneOutcome::failed : CloneOutcome::cloned;
  }
  if (fs::is_regular_file(status)) return cloneFile(source, destination);
  if (!fs::is_directory(status)) return CloneOutcome::failed;
  if (!fs::create_directory(destination, error) || error) return CloneOutcome::failed;
  fs::permissions(destination, status.permissions(), error);
  for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
    const auto outcome = cloneTree(it->path(), destination / it->path().filename(), false);
    if (outcome != CloneOutcome::cloned) {
      fs::remove_all(destination, error);
      return outcome;
    }
  }
  if (error) {
    fs::remove_all(destination, error);
    return CloneOutcome::failed;
  }
  return CloneOutcome::cloned;
}

// Where a model file may lie in one of the folders: in a pack folder of the same name, at its
// relative path, or by its bare name; the first of the right size.
std::optional<fs::path> firstCandidate(const std::vector<fs::path>& folders,
                                       const SetupManifest::ModelPack& pack,
                                       const SetupManifest::File& file) {
  const fs::path relative(file.path);
  for (const auto& folder : folders) {
    for (const auto& candidate :
         {folder / pack.folder / relative, folder / relative, folder / relative.filename()}) {
      if (ResumableDownload::fileSize(candidate) == file.bytes) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace

bool SetupInstaller::clone(const fs::path& source, const fs::path& destination) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(destination, error))) return false;
  switch (cloneTree(source, destination, true)) {
    case CloneOutcome::cloned: return true;
    case CloneOutcome::failed: return false;
    case CloneOutcome::cannotClone: break;
  }
  const std::int64_t free = volumeFreeSpace(destination.parent_path());
  const std::int64_t size = ResumableDownload::fileSize(source).value_or(0);
  if (!(size + copyMargin < free)) return false;
  const auto followed =
      fs::is_symlink(fs::symlink_status(source, error)) ? fs::canonical(source, error) : source;
  fs::copy(followed, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
           error);
  if (error) {
    fs::remove_all(destination, error);
    return false;
  }
  return true;
}

std::vector<std::string> SetupInstaller::adopt(const std::vector<fs::path>& folders,
                                               std::stop_token stop) {
  std::vector<std::string> adopted;
  for (const auto& pack : manifest().models) {
    if (stop.stop_requested()) break;
    if (isInstalled(pack.id)) continue;
    const fs::path staging = stagingDirectory(pack);
    std::size_t found = 0;
    for (const auto& file : pack.files) {
      const fs::path staged = staging / file.path;
      if (ResumableDownload::fileSize(staged) == file.bytes ||
          ResumableDownload::fileSize(packDirectory(pack) / file.path) == file.bytes) {
        ++found;
        continue;
      }
      // Only the first candidate of the right size is tried: contents are judged by the
      // install, and a later look-alike is no better a guess.
      if (const auto candidate = firstCandidate(folders, pack, file)) {
        std::error_code ignored;
        fs::create_directories(staged.parent_path(), ignored);
        fs::remove(staged, ignored);
        if (clone(*candidate, staged)) ++found;
      }
    }
    if (found == pack.files.size() &&
        install(pack.id, std::nullopt, false, stop).kind == State::Kind::installed) {
      adopted.push_back(pack.id);
    }
  }
  return adopted;
}

fs::path SetupInstaller::sitePackages() const {
  std::vector<std::string> pieces;
  const std::string& version = manifest().python.version;
  std::size_t start = 0;
  while (start <= version.size()) {
    std::size_t end = version.find('.', start);
    if (end == std::string::npos) end = version.size();
    if (end > start) pieces.push_back(version.substr(start, end - start));
    start = end + 1;
  }
  std::string shortVersion;
  for (std::size_t i = 0; i < pieces.size() && i < 2; ++i) {
    shortVersion += (i ? "." : "") + pieces[i];
  }
  return pythonHome() / "lib" / ("python" + shortVersion) / "site-packages";
}

std::vector<std::string> SetupInstaller::adoptSitePackages(const fs::path& source,
                                                           std::stop_token stop) {
  if (!pythonInstalled()) throw SetupError::failed("Install Python first");
  const fs::path destination = sitePackages();
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(source)) entries.push_back(entry.path());
  if (configuration_.onTrustedFolder) configuration_.onTrustedFolder(source);
  std::error_code ignored;
  fs::create_directories(destination, ignored);
  for (const auto& entry : entries) {
    const std::string name = entry.filename().string();
    if (name.starts_with(".") || name == "__pycache__") continue;
    if (fs::exists(fs::symlink_status(destination / name, ignored))) continue;
    if (!clone(entry, destination / name)) throw SetupError::failed("Could not clone " + name);
  }
  std::vector<std::string> passed;
  std::map<std::string, std::string> fingerprints;
  for (const auto& set : manifest().runtime) {
    if (stop.stop_requested()) throw CancellationError();
    try {
      checkRuntime(set, stop);
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception&) {
      continue;
    }
    fingerprints[set.id] = fingerprint(set);
    passed.push_back(set.id);
  }
  std::lock_guard guard(lock_);
  RuntimeMarker marker = readRuntimeMarker();
  for (const auto& [id, print] : fingerprints) marker.sets[id] = print;
  writeRuntimeMarker(marker);
  return passed;
}

}  // namespace nelva
