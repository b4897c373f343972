/*
 * Brings model packs onto the disk through a staging tree and judges what is installed by
 * comparing marker files with fingerprints of the manifest. install is the way in: it picks the
 * work by the kind of the id, admits one run per id through busy_ and turns failures into a State.
 * For a pack the order is fixed: check what is there, fetch what is lacking, move the files into
 * place, make the derived ones and write the marker last. A pack that stops midway keeps its
 * staged files, which the next run picks up again.
 */
#include "NelvaCore/Setup/SetupInstaller.hpp"

#include <openssl/evp.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Setup/HubAccess.hpp"
#include "NelvaCore/Setup/SetupError.hpp"

namespace nelva {

namespace fs = std::filesystem;

namespace {

// A file without a readable size counts as 0 bytes, so the sums below need no special case.
std::int64_t stagedSize(const fs::path& file) {
  return ResumableDownload::fileSize(file).value_or(0);
}

}  // namespace

// packInstalled treats any exception thrown here as a pack that is not installed.
void from_json(const Json& json, SetupInstaller::PackMarker& value) {
  value.id = JsonFields::required<std::string>(json, "id");
  value.revision = JsonFields::optional<std::string>(json, "revision");
  value.fingerprint = JsonFields::required<std::string>(json, "fingerprint");
}

void to_json(Json& json, const SetupInstaller::PackMarker& value) {
  json = Json::object();
  JsonFields::set<std::string>(json, "id", value.id);
  JsonFields::setOptional(json, "revision", value.revision);
  JsonFields::set<std::string>(json, "fingerprint", value.fingerprint);
}

// One entry that is not a string rejects the whole marker, and the error names its path, such as
// "sets.abc" for the id "abc".
void from_json(const Json& json, SetupInstaller::RuntimeMarker& value) {
  if (!json.is_object()) throw JsonDecodingError("", "is not an object");
  value.python = JsonFields::optional<std::string>(json, "python");
  const auto sets = json.find("sets");
  if (sets == json.end() || !sets->is_object()) {
    throw JsonDecodingError("sets", "is missing or not an object");
  }
  // Entries from an earlier use of the value must not survive as installed sets.
  value.sets.clear();
  for (const auto& [id, fingerprint] : sets->items()) {
    if (!fingerprint.is_string()) throw JsonDecodingError("sets." + id, "is not a string");
    value.sets[id] = fingerprint.get<std::string>();
  }
}

void to_json(Json& json, const SetupInstaller::RuntimeMarker& value) {
  json = Json::object();
  JsonFields::setOptional(json, "python", value.python);
  // Written even when empty, because from_json refuses a marker without "sets".
  Json sets = Json::object();
  for (const auto& [id, fingerprint] : value.sets) sets[id] = fingerprint;
  json["sets"] = std::move(sets);
}

// A failed delete is ignored so that it cannot replace the error the caller is about to throw.
void SetupInstaller::removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A missing or unreadable file is simply no match, so callers need not test for existence first.
bool SetupInstaller::matches(const fs::path& file, std::int64_t bytes, const std::string& sha256) {
  try {
    ResumableDownload::verify(file, bytes, sha256, file.filename().string());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void SetupInstaller::verifyFetched(const fs::path& file, std::int64_t bytes,
                                   const std::string& sha256, const std::string& name) {
  try {
    ResumableDownload::verify(file, bytes, sha256, name);
  } catch (const SetupError&) {
    removeQuietly(file);
    throw;
  } catch (const std::system_error&) {
    // An unreadable fetched file is as bad as a wrong one.
    removeQuietly(file);
    // Changed into a SetupError because the retry in installPack catches only that type.
    throw SetupError::checksumMismatch(name);
  }
}

SetupInstaller::SetupInstaller(Configuration configuration)
    : configuration_(std::move(configuration)) {
  // A caller may pass an empty function in place of the default, and calling that in ensureSpace
  // would throw.
  if (!configuration_.freeSpace) configuration_.freeSpace = volumeFreeSpace;
}

fs::path SetupInstaller::packDirectory(const SetupManifest::ModelPack& pack) const {
  return modelsRoot() / pack.folder;
}

// Lies below the models root like the pack folders, so that finished files can be renamed into
// place instead of copied.
fs::path SetupInstaller::stagingDirectory(const SetupManifest::ModelPack& pack) const {
  return modelsRoot() / ".partial" / pack.folder;
}

// The marker lives inside the pack folder, so deleting the folder also removes the claim that the
// pack is installed.
fs::path SetupInstaller::packMarker(const SetupManifest::ModelPack& pack) const {
  return packDirectory(pack) / ".nelva-pack.json";
}

// The first match wins if an id occurs in more than one group. Callers dereference runtimeSet(id)
// or model(id) without a test because this lookup has already found the entry.
SetupInstaller::ItemKind SetupInstaller::kindOf(const std::string& id) const {
  if (id == manifest().python.id) return ItemKind::python;
  if (manifest().runtimeSet(id)) return ItemKind::runtime;
  if (manifest().model(id)) return ItemKind::model;
  return ItemKind::unknown;
}

void SetupInstaller::report(const std::string& id, const State& state) const {
  if (configuration_.onChange) configuration_.onChange(id, state);
}

// The order of the lines counts: "a", "b" is hashed as "a\nb", which differs from "b\na". Changing
// the separator or the length of the result would make markers already on disk stop matching, and
// their items would read as missing.
std::string SetupInstaller::hash(const std::vector<std::string>& lines) {
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(joined.data(), joined.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
  std::string text;
  char pair[3];
  for (int i = 0; i < 12; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

// Covers paths, digests and the names of derived files, in manifest order. A new address for the
// same file therefore leaves the pack installed, while a new digest makes it read as missing.
std::string SetupInstaller::fingerprint(const SetupManifest::ModelPack& pack) {
  std::vector<std::string> lines;
  for (const auto& file : pack.files) lines.push_back(file.path + " " + file.sha256);
  lines.insert(lines.end(), pack.derived.begin(), pack.derived.end());
  return hash(lines);
}

// Only the wheels' digests count, in manifest order, so replacing, adding or reordering a wheel
// makes the set read as missing.
std::string SetupInstaller::fingerprint(const SetupManifest::RuntimeSet& set) {
  std::vector<std::string> lines;
  for (const auto& wheel : set.wheels) lines.push_back(wheel.sha256);
  return hash(lines);
}

std::int64_t SetupInstaller::volumeFreeSpace(const fs::path& path) {
  fs::path at = path;
  std::error_code error;
  // Climbs to the nearest folder that exists: for "/a/b/c" with only "/a" present it stops at
  // "/a". The count of path parts ends the loop at the root, whose parent is the root itself.
  while (!fs::exists(at, error) && std::distance(at.begin(), at.end()) >= 2) {
    at = at.parent_path();
  }
  struct statvfs facts {};
  if (::statvfs(at.c_str(), &facts) != 0) return 0;
  // f_bavail leaves out the blocks reserved for the superuser and counts in units of f_frsize:
  // 1000 blocks of 4096 bytes are 4,096,000 bytes.
  return static_cast<std::int64_t>(facts.f_bavail) * static_cast<std::int64_t>(facts.f_frsize);
}

void SetupInstaller::ensureSpace(std::int64_t bytes, const fs::path& folder) const {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const std::int64_t free = configuration_.freeSpace(folder);
  // The margin is part of the figure in the error as well: 500,000,000 bytes to fetch ask for
  // 1,573,741,824 free.
  const std::int64_t needed = bytes + spaceMargin;
  if (free < needed) throw SetupError::notEnoughSpace(needed, free);
}

// Compares the marker's fingerprint and then each file's size, without hashing, which keeps it
// cheap enough for state queries. A changed file of the same length passes here; install with
// checkContents finds it.
bool SetupInstaller::packInstalled(const SetupManifest::ModelPack& pack) const {
  try {
    const PackMarker marker = Json::parse(readWholeFile(packMarker(pack))).get<PackMarker>();
    if (marker.fingerprint != fingerprint(pack)) return false;
  } catch (const std::exception&) {
    return false;
  }
  for (const auto& file : pack.files) {
    if (ResumableDownload::fileSize(packDirectory(pack) / file.path) != file.bytes) return false;
  }
  return true;
}

bool SetupInstaller::isInstalled(const std::string& id) const {
  switch (kindOf(id)) {
    case ItemKind::python: return pythonInstalled();
    case ItemKind::runtime: {
      // The sets are installed into the interpreter, so without it a matching marker entry means
      // nothing.
      if (!pythonInstalled()) return false;
      const auto marker = readRuntimeMarker();
      const auto entry = marker.sets.find(id);
      return entry != marker.sets.end() && entry->second == fingerprint(*manifest().runtimeSet(id));
    }
    case ItemKind::model: return packInstalled(*manifest().model(id));
    case ItemKind::unknown: return false;
  }
  return false;
}

SetupInstaller::State SetupInstaller::state(const std::string& id) const {
  return State::of(isInstalled(id) ? State::Kind::installed : State::Kind::missing);
}

std::int64_t SetupInstaller::partialBytes(const std::string& id) const {
  if (kindOf(id) != ItemKind::model) return 0;
  const auto& pack = *manifest().model(id);
  std::int64_t sum = 0;
  for (const auto& file : pack.files) {
    // The cap keeps an overlong staged file from pushing the sum past the pack's size: 120 bytes
    // staged for a file of 100 count as 100.
    sum += std::min(file.bytes, stagedSize(stagingDirectory(pack) / file.path));
  }
  return sum;
}

std::set<std::string> SetupInstaller::installedRuntimeSets() const {
  std::set<std::string> ids;
  for (const auto& set : manifest().runtime) {
    if (isInstalled(set.id)) ids.insert(set.id);
  }
  return ids;
}

// Runs in three steps: a quick return when the marker already agrees, the claim of the id in
// busy_, then the work with its failures mapped to a state. After the claim, the code must reach
// the erase at the end, or later installs of the id would keep getting `queued`.
SetupInstaller::State SetupInstaller::install(const std::string& id,
                                              const std::optional<std::string>& token,
                                              bool allowDownload, std::stop_token stop,
                                              bool checkContents) {
  const ItemKind kind = kindOf(id);
  // Checking contents only changes anything for packs, whose files can be read back; the
  // interpreter and the sets are checked by running them.
  const bool trustMarker = !(checkContents && kind == ItemKind::model);
  if (trustMarker && isInstalled(id)) {
    report(id, State::of(State::Kind::installed));
    return State::of(State::Kind::installed);
  }
  {
    std::lock_guard guard(lock_);
    // insert reports false when the id is already there, so the test and the claim are one step
    // under the lock. The second caller gets its answer without a report, leaving the host's view
    // to the run in progress.
    if (!busy_.insert(id).second) return State::of(State::Kind::queued);
  }
  State result;
  try {
    switch (kind) {
      case ItemKind::python: installPython(allowDownload, stop); break;
      case ItemKind::runtime:
        installRuntime(*manifest().runtimeSet(id), allowDownload, stop);
        break;
      case ItemKind::model: installPack(*manifest().model(id), token, allowDownload, stop); break;
      case ItemKind::unknown: result = State::failed("Unknown item " + id); break;
    }
    if (kind != ItemKind::unknown) {
      // The disk is read again instead of taking a normal return as success, so the result agrees
      // with what isInstalled will say later.
      result = State::of(isInstalled(id) ? State::Kind::installed : State::Kind::missing);
    }
  } catch (const CancellationError&) {
    result = State::of(State::Kind::missing);
  } catch (const SetupError& error) {
    // A gated answer is kept apart from other failures so that the host can ask for a token. This
    // handler must stand before the one for std::exception, the base of SetupError.
    result = error.kind() == SetupError::Kind::gated ? State::of(State::Kind::needsToken)
                                                     : State::failed(error.description());
  } catch (const NotDownloading&) {
    // NotDownloading does not derive from std::exception, so the handler below would not catch it.
    result = State::of(State::Kind::missing);
  } catch (const std::exception& error) {
    result = State::failed(error.what());
  }
  // Reported before the id is released, so a new run for it cannot start its own reports ahead of
  // this result.
  report(id, result);
  {
    std::lock_guard guard(lock_);
    busy_.erase(id);
  }
  return result;
}

void SetupInstaller::fetch(const std::string& url, const fs::path& part,
                           const std::optional<std::string>& token,
                           const std::function<void(std::int64_t)>& onBytes,
                           std::stop_token stop) const {
  // Checked before anything is created, so a stop between two files leaves no new folders behind.
  if (stop.stop_requested()) throw CancellationError();
  std::error_code ignored;
  fs::create_directories(part.parent_path(), ignored);
  ResumableDownload::fetch(url, part, token, onBytes, stop, configuration_.limits,
                           configuration_.transport);
}

void SetupInstaller::installPack(const SetupManifest::ModelPack& pack,
                                 const std::optional<std::string>& token, bool allowDownload,
                                 std::stop_token stop) {
  const fs::path final = packDirectory(pack);
  const fs::path staging = stagingDirectory(pack);
  const std::int64_t total = pack.bytes();
  report(pack.id, State::of(State::Kind::verifying));

  // Sorts the files into three groups: in place, staged whole (ready) and still to fetch (needed).
  // For files of 100, 200 and 300 bytes, with the first in place, the second staged whole and 120
  // bytes of the third staged, done starts at 300, remaining becomes 180 and total is 600.
  std::int64_t done = 0;
  std::vector<const SetupManifest::File*> ready;
  std::vector<const SetupManifest::File*> needed;
  for (const auto& file : pack.files) {
    if (stop.stop_requested()) throw CancellationError();
    if (matches(final / file.path, file.bytes, file.sha256)) {
      done += file.bytes;
      continue;
    }
    const fs::path staged = staging / file.path;
    // The size is compared first so that a partly fetched file is not hashed.
    if (ResumableDownload::fileSize(staged) == file.bytes &&
        matches(staged, file.bytes, file.sha256)) {
      done += file.bytes;
      ready.push_back(&file);
      continue;
    }
    // A staged file as long as the whole one but wrong cannot be resumed into a right one.
    if (stagedSize(staged) >= file.bytes) removeQuietly(staged);
    // A shorter staged file is kept, and its bytes are taken off the space asked for below.
    needed.push_back(&file);
  }

  if (!needed.empty()) {
    // Nothing has been moved yet, so the pack folder is unchanged and the staged files remain for
    // a later run.
    if (!allowDownload) throw NotDownloading{};
    std::int64_t remaining = 0;
    for (const auto* file : needed) {
      remaining += file->bytes - std::min(file->bytes, stagedSize(staging / file->path));
    }
    ensureSpace(remaining, modelsRoot());
    for (const auto* file : needed) {
      const fs::path staged = staging / file->path;
      const std::string url = HubAccess::resolve(file->url, mirror());
      // A file that fails its check was deleted by verifyFetched and is fetched once more; the
      // second failure ends the install. Errors of the fetch itself are thrown outside the try and
      // are not repeated here.
      for (int attempt = 1;; ++attempt) {
        const std::int64_t before = done;
        fetch(
            url, staged, token,
            [&](std::int64_t n) { report(pack.id, State::downloading(before + n, total)); }, stop);
        try {
          verifyFetched(staged, file->bytes, file->sha256, file->path);
          break;
        } catch (const SetupError&) {
          if (attempt == 2) throw;
        }
      }
      done += file->bytes;
      report(pack.id, State::downloading(done, total));
      ready.push_back(file);
    }
  }

  // Moving starts only when every file has passed its check, so a failed download does not leave
  // old and new files mixed in the pack folder.
  report(pack.id, State::of(State::Kind::installing));
  for (const auto* file : ready) {
    const fs::path to = final / file->path;
    fs::create_directories(to.parent_path());
    // symlink_status looks at the link itself, so a dangling link is found too, and remove_all
    // deletes the link and not its target. A folder in the file's place has to go because rename
    // cannot replace it with a file.
    if (fs::exists(fs::symlink_status(to))) fs::remove_all(to);
    fs::rename(staging / file->path, to);
  }
  // A pack without files has made no folder in the loop, yet the marker needs one.
  fs::create_directories(final);
  makeDerived(pack);
  // Written after makeDerived, which may throw, so that a failed derivation does not record the
  // new fingerprint.
  writeFileAtomically(packMarker(pack),
                      Json(PackMarker{pack.id, pack.source.revision, fingerprint(pack)}).dump());
  std::error_code ignored;
  // The pack is already sealed, so a staging folder that cannot be removed does not turn the
  // install into a failure.
  fs::remove_all(staging, ignored);
}

// Knows a single recipe and throws for other names, so a manifest with a new derived file needs
// its recipe here first. The source file must already be in the pack folder, which is why
// installPack moves the files before calling this.
void SetupInstaller::makeDerived(const SetupManifest::ModelPack& pack) const {
  for (const auto& name : pack.derived) {
    if (name != "unigram_500.fixed.vocab") throw SetupError::failed("No recipe for " + name);
    const std::string text = readWholeFile(packDirectory(pack) / "unigram_500.vocab");
    std::string fixed;
    std::size_t start = 0;
    while (true) {
      const std::size_t end = text.find('\n', start);
      // The last line may lack a line end and then runs to the end of the text. For text ending in
      // "\n" the last view is empty and nothing is added, so the original ending is kept.
      std::string_view line(text.data() + start,
                            (end == std::string::npos ? text.size() : end) - start);
      // The piece that is a lone carriage return breaks the recogniser's vocabulary reader.
      if (line.size() >= 2 && line[0] == '\r' && line[1] == '\t') {
        fixed += "__DUMMY__";
        // Keeps the tab and what follows: "\r\t-3" becomes "__DUMMY__\t-3", and the number of
        // lines stays the same.
        fixed += line.substr(1);
      } else {
        fixed += line;
      }
      if (end == std::string::npos) break;
      fixed += '\n';
      start = end + 1;
    }
    const fs::path written = packDirectory(pack) / name;
    writeFileAtomically(written, fixed);
    // The digest is optional, for the whole pack and for each name. Where one is given, a mismatch
    // throws before installPack reaches the marker.
    if (pack.derivedSha256) {
      const auto entry = pack.derivedSha256->find(name);
      if (entry != pack.derivedSha256->end() &&
          ResumableDownload::sha256(written) != entry->second) {
        throw SetupError::checksumMismatch(name);
      }
    }
  }
}

}  // namespace nelva
