#include "NelvaCore/Offload/OffloadPairingStore.hpp"

#include <sys/stat.h>

#include <mutex>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Offload/OffloadText.hpp"

namespace nelva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view component = "OffloadFilePairingStore";

// One lock for every pairings file of the process: saves are rare and small, and one lock
// serialises two stores made for the same file as surely as one store.
std::mutex& storeLock() {
  static std::mutex lock;
  return lock;
}

struct StoredPairings {
  std::vector<OffloadPairing> pairings;
  // The file is there but does not read as a list; why, for the diagnostics.
  std::optional<std::string> damage;
};

StoredPairings readPairings(const fs::path& url) {
  std::optional<std::string> bytes;
  try {
    bytes = readFileIfPresent(url, OffloadFilePairingStore::fileLimit);
  } catch (const std::system_error& error) {
    return {{}, error.what()};
  }
  if (!bytes) return {};
  try {
    return {JsonFields::decode<std::vector<OffloadPairing>>(JsonFields::parse(*bytes)), {}};
  } catch (const JsonDecodingError& error) {
    // The parser's own message quotes the text it stopped at, which may be part of a key; the
    // field checks name the key path and never a pairing key's value.
    if (error.problem().starts_with("is not readable JSON")) return {{}, "not readable JSON"};
    return {{}, error.what()};
  }
}

// Moves a file that does not read as a list out of the way before it is replaced, so one bad
// entry never costs the pairings beside it. Throws when it cannot be moved: then nothing is
// written over it.
void keepDamagedFileAside(const fs::path& url) {
  std::error_code ec;
  if (!fs::is_regular_file(url, ec)) return;
  const StoredPairings stored = readPairings(url);
  if (!stored.damage) return;
  const auto seconds = static_cast<long long>(Date::now().unixSeconds());
  const std::string base = url.filename().string() + ".corrupt-" + std::to_string(seconds);
  fs::path aside = url.parent_path() / base;
  for (int n = 2; fs::exists(aside, ec); ++n) {
    aside = url.parent_path() / (base + "-" + std::to_string(n));
  }
  fs::rename(url, aside);
  Diagnostics::report(component, "unreadable pairings file kept aside",
                      *stored.damage + "; kept as " + aside.filename().string());
}

void saveLocked(const fs::path& url, const std::vector<OffloadPairing>& pairings) {
  createFolders(url.parent_path().empty() ? fs::path(".") : url.parent_path(), ownerOnlyFolder);
  Json list = Json::array();
  for (const OffloadPairing& pairing : pairings) list.push_back(pairing);
  const std::string text = JsonFields::pretty(list);
  keepDamagedFileAside(url);
  writeFileAtomically(url, text, ownerOnly);
}

}  // namespace

OffloadFilePairingStore OffloadFilePairingStore::macDefault() {
  return OffloadFilePairingStore(NelvaFolders::root() / "LAN" / "pairings.json");
}

std::vector<OffloadPairing> OffloadFilePairingStore::load() const {
  std::lock_guard lock(storeLock());
  try {
    return readPairings(url_).pairings;
  } catch (const std::exception&) {
    // Only running out of memory gets here; a store that cannot be read has no pairings.
    return {};
  }
}

void OffloadFilePairingStore::save(const std::vector<OffloadPairing>& pairings) {
  std::lock_guard lock(storeLock());
  saveLocked(url_, pairings);
}

std::vector<OffloadPairing> OffloadFilePairingStore::update(const Change& change) {
  std::lock_guard lock(storeLock());
  std::vector<OffloadPairing> pairings = readPairings(url_).pairings;
  change(pairings);
  saveLocked(url_, pairings);
  return pairings;
}

std::string OffloadFilePairingStore::macID() const {
  std::lock_guard lock(storeLock());
  const fs::path file = url_.parent_path() / "mac-id";
  try {
    std::string stored = readWholeFile(file, macIDLimit);
    if (!stored.empty() && OffloadText::isWellFormedUTF8(stored)) return stored;
  } catch (const std::system_error&) {
    // No id yet: make one below.
  }
  std::string id = makeUUID();
  try {
    writeOwnerOnlyFile(file, id);
  } catch (const std::exception& error) {
    Diagnostics::report(component, "Mac id could not be stored", error.what());
  }
  return id;
}

std::optional<Date> OffloadFilePairingStore::modified() const {
  struct stat info {};
  if (::stat(url_.c_str(), &info) != 0) return std::nullopt;
  return Date::fromUnixSeconds(static_cast<double>(info.st_mtim.tv_sec) +
                               static_cast<double>(info.st_mtim.tv_nsec) / 1e9);
}

}  // namespace nelva
