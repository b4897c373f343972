#pragma once

// Where the computer keeps its pairings. The server reaches them only through OffloadPairingStore;
// OffloadFilePairingStore keeps them in one JSON file, with the computer's own id in a small file
// beside it.
//
//   auto store = std::make_shared<OffloadFilePairingStore>(OffloadFilePairingStore::macDefault());
//   std::string macID = store->macID();
//   store->update([&](std::vector<OffloadPairing>& pairings) { pairings.push_back(made); });
//
// Thread contract: every call may come from any thread. Saves and changes of the same file (and
// the first making of the computer id) are serialised by one process-wide lock, so two changes that
// overlap (a phone marked connected while a new pairing is made) both land. The change passed to
// update runs under that lock: it must not block and must not call back into a pairing store.
// Nothing here waits on another process; the calls block only for file reads and writes.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Offload/OffloadPairing.hpp"

namespace nelva {

class OffloadPairingStore {
 public:
  using Change = std::function<void(std::vector<OffloadPairing>&)>;

  virtual ~OffloadPairingStore() = default;

  // Every stored pairing, in stored order; empty when nothing can be read. Never throws.
  virtual std::vector<OffloadPairing> load() const = 0;
  // Replaces the stored list; throws when it cannot be stored.
  virtual void save(const std::vector<OffloadPairing>& pairings) = 0;
  // Loads, changes and saves in one step that no other save or change of the store interleaves
  // with, and returns the list as saved. A change that throws saves nothing; a failed save
  // throws.
  virtual std::vector<OffloadPairing> update(const Change& change) = 0;
};

// The pairings file: a pretty-printed JSON array of pairings (sorted keys, ISO-8601 dates at
// whole seconds) readable and writable by its owner only, from the moment it is created and
// whatever the umask. A file that cannot be read or decoded loads as an empty list; the next
// save first moves it aside as "<name>.corrupt-<unix seconds>" so that nothing in it is lost,
// then writes the new list.
class OffloadFilePairingStore final : public OffloadPairingStore {
 public:
  // Nothing is read or created yet.
  explicit OffloadFilePairingStore(std::filesystem::path url) : url_(std::move(url)) {}

  // The largest pairings.json read (a pairing is a few hundred bytes) and the largest mac-id.
  static constexpr std::size_t fileLimit = std::size_t{1} << 20;
  static constexpr std::size_t macIDLimit = 4096;

  // NelvaFolders::root()/LAN/pairings.json (on Linux ~/.local/share/Nelva/LAN/pairings.json).
  static OffloadFilePairingStore macDefault();

  const std::filesystem::path& url() const { return url_; }

  std::vector<OffloadPairing> load() const override;
  // Creates the folder with its parents, writes the list atomically (readers see the old or the
  // new list, never a mix) with mode 0600, and throws std::system_error when the folder cannot be
  // made or the file written, or JsonEncodingError for a pairing without a JSON form.
  void save(const std::vector<OffloadPairing>& pairings) override;
  std::vector<OffloadPairing> update(const Change& change) override;

  // The computer's id from the file "mac-id" beside the pairings file, exactly as stored. When that
  // file is missing, empty or not UTF-8, a new upper-case UUID is made, written there and
  // returned; a failure to write is reported to Diagnostics and not thrown (a later call then
  // makes another id). Never throws.
  std::string macID() const;

  // The pairings file's modification time; none when it cannot be read.
  std::optional<Date> modified() const;

 private:
  std::filesystem::path url_;
};

}  // namespace nelva
