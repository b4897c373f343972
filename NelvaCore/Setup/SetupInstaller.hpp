#pragma once

// Puts the items of the setup manifest on disk and tells the host how each one stands: the Python
// interpreter (one archive unpacked below the runtime folder), the runtime package sets (wheels
// installed offline with the interpreter's own pip) and the model packs (files fetched with
// resume into models/.partial/<folder>, verified by size and SHA-256 (OpenSSL), moved into
// models/<folder> and sealed with a marker). It can also take over model files and Python packages
// that already lie elsewhere on the machine, by a file-system clone or, where none is possible, a
// copy.
//
//   SetupInstaller installer({.manifest = manifest, .models = folders.models,
//                             .runtime = folders.runtime, .mirror = mirror,
//                             .onChange = [](const std::string& id, SetupInstaller::State s) {}});
//   auto state = installer.install("zipformer-bn", token, /*allowDownload=*/true);
//   installer.partialBytes("zipformer-bn");   // bytes already staged for a later resume
//
// Thread contract: every call may run on any thread at once. One mutex guards the set of ids in
// progress and the runtime marker's read-modify-write; it is never held while a file is fetched,
// a child process runs or onChange is called. install, adopt and adoptSitePackages block their
// caller: a fetch is bounded by the download limits (Configuration::limits) and every child
// process and fetch ends early when the stop token is requested (the install then reports
// `missing`). onChange is called from the installing thread, progress reports included, so it
// must be safe to call from any thread, and it must not call back into install for the same id.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Setup/ResumableDownload.hpp"
#include "NelvaCore/Setup/SetupManifest.hpp"

namespace nelva {

class SetupInstaller {
 public:
  // The state of one item as the host shows it.
  struct State {
    enum class Kind {
      downloading,
      failed,
      missing,
      queued,
      verifying,
      installing,
      installed,
      needsToken
    };
    Kind kind = Kind::missing;
    std::int64_t done = 0;   // downloading: bytes of the item on disk
    std::int64_t total = 0;  // downloading: bytes of the whole item
    std::string text;        // failed: the sentence shown to the user

    static State downloading(std::int64_t done, std::int64_t total) {
      return {Kind::downloading, done, total, {}};
    }
    static State failed(std::string text) { return {Kind::failed, 0, 0, std::move(text)}; }
    static State of(Kind kind) { return {kind, 0, 0, {}}; }
    bool operator==(const State&) const = default;
  };

  // The content of .nelva-pack.json in an installed pack's folder.
  struct PackMarker {
    std::string id;
    std::optional<std::string> revision;
    std::string fingerprint;
    bool operator==(const PackMarker&) const = default;
  };

  // The content of .nelva-runtime.json in the runtime folder: the interpreter's version and the
  // fingerprint of every package set installed into it.
  struct RuntimeMarker {
    std::optional<std::string> python;
    std::map<std::string, std::string> sets;
    bool operator==(const RuntimeMarker&) const = default;
  };

  using FreeSpace = std::function<std::int64_t(const std::filesystem::path&)>;
  using OnChange = std::function<void(const std::string& id, const State& state)>;

  struct Configuration {
    SetupManifest manifest;
    std::filesystem::path models;
    std::filesystem::path runtime;
    FreeSpace freeSpace = volumeFreeSpace;
    std::optional<std::string> mirror;  // a model mirror's base (HubAccess::resolve)
    OnChange onChange;
    // Told the folder whose packages adoptSitePackages puts into the interpreter: code from it
    // will be imported by the engines, so the host learns that it is now trusted.
    std::function<void(const std::filesystem::path&)> onTrustedFolder;
    ResumableDownload::Transport transport;
    ResumableDownload::Limits limits;
  };

  // Touches no file.
  explicit SetupInstaller(Configuration configuration);

  const SetupManifest& manifest() const { return configuration_.manifest; }
  const std::filesystem::path& modelsRoot() const { return configuration_.models; }
  const std::filesystem::path& runtimeRoot() const { return configuration_.runtime; }
  const std::optional<std::string>& mirror() const { return configuration_.mirror; }
  std::filesystem::path pythonHome() const { return runtimeRoot() / "python"; }
  std::filesystem::path python() const { return pythonHome() / "bin" / "python3"; }
  std::filesystem::path runtimeMarker() const { return runtimeRoot() / ".nelva-runtime.json"; }
  std::filesystem::path packDirectory(const SetupManifest::ModelPack& pack) const;
  std::filesystem::path stagingDirectory(const SetupManifest::ModelPack& pack) const;
  std::filesystem::path packMarker(const SetupManifest::ModelPack& pack) const;

  // Reads markers and file sizes only; never throws, changes nothing.
  bool isInstalled(const std::string& id) const;
  State state(const std::string& id) const;
  // The bytes of a model pack already staged (each file counted up to its size); 0 otherwise.
  std::int64_t partialBytes(const std::string& id) const;
  // The ids of the manifest's runtime sets that read as installed.
  std::set<std::string> installedRuntimeSets() const;

  // Installs one item and returns its final state (also reported); never throws. The token goes
  // only to model-pack fetches; without allowDownload only files already on disk are used. A
  // second install of an id still in progress returns `queued` at once. With checkContents, an
  // item that reads as installed is still verified file by file (model packs: size and SHA-256)
  // and repaired where a file differs.
  State install(const std::string& id, const std::optional<std::string>& token, bool allowDownload,
                std::stop_token stop = {}, bool checkContents = false);

  // Makes the derived files of a pack in its pack folder.
  void makeDerived(const SetupManifest::ModelPack& pack) const;

  // The installed interpreter's distributions: normalised name to version.
  std::map<std::string, std::string> installedVersions(std::stop_token stop = {}) const;
  // Runs the set's check script; throws when a package is missing, has another version or a
  // module does not import (and when a name the script would hold is not a plain name).
  void checkRuntime(const SetupManifest::RuntimeSet& set, std::stop_token stop = {}) const;
  RuntimeMarker readRuntimeMarker() const;

  // Takes model files found in the folders (pack folder, relative path or bare name) into the
  // staging tree and installs every pack found whole, without download; returns the ids of the
  // packs now installed, in manifest order. Never throws.
  std::vector<std::string> adopt(const std::vector<std::filesystem::path>& folders,
                                 std::stop_token stop = {});
  // Clones the packages of a site-packages folder into the interpreter and records every
  // runtime set that then passes its check; returns those ids in manifest order.
  std::vector<std::string> adoptSitePackages(const std::filesystem::path& source,
                                             std::stop_token stop = {});

  // The space free for the user's work on the volume holding path (or its nearest existing
  // parent); 0 when it cannot be read.
  static std::int64_t volumeFreeSpace(const std::filesystem::path& path);
  // The first 12 bytes of SHA-256 over the lines joined by "\n", as 24 lower-case hex digits.
  static std::string hash(const std::vector<std::string>& lines);
  static std::string fingerprint(const SetupManifest::ModelPack& pack);
  static std::string fingerprint(const SetupManifest::RuntimeSet& set);
  // A copy-on-write clone of a file or folder at a destination that does not exist yet; where
  // the file system cannot clone (another volume, or no clone support), a copy when 2 GiB stay
  // free beyond the source's size. True when the destination now holds it.
  static bool clone(const std::filesystem::path& source, const std::filesystem::path& destination);
  // Runs a program (no shell, no PATH search) with this process's environment less the Python
  // and pip variables that would redirect it, plus PYTHONNOUSERSITE=1 and the given entries.
  // Returns its standard output and error together; throws SetupError::failed naming the program
  // and the last six non-empty output lines when it exits otherwise than with status 0,
  // std::system_error when it cannot start, CancellationError when stop is requested (the child
  // is then killed).
  static std::string run(const std::filesystem::path& program,
                         const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         std::stop_token stop = {});

  // The check script of a set (throws SetupError::failed for a name that is not plain).
  static std::string checkScript(const SetupManifest::RuntimeSet& set);
  static const char* listingScript();
  // Space kept free beyond what an install needs.
  static constexpr std::int64_t spaceMargin = 1'073'741'824;
  static constexpr std::int64_t copyMargin = 2'147'483'648;

 private:
  // Thrown when files would have to be fetched but the request did not allow downloading.
  struct NotDownloading {};
  enum class ItemKind { python, runtime, model, unknown };
  ItemKind kindOf(const std::string& id) const;
  void report(const std::string& id, const State& state) const;
  void ensureSpace(std::int64_t bytes, const std::filesystem::path& folder) const;
  static void removeQuietly(const std::filesystem::path& path);
  // Whether a file on disk has this size and digest; nothing is reported either way.
  static bool matches(const std::filesystem::path& file, std::int64_t bytes,
                      const std::string& sha256);
  // Checks a fetched file by size and digest; a file that fails (or cannot be read) is deleted
  // and the SetupError naming it is thrown.
  static void verifyFetched(const std::filesystem::path& file, std::int64_t bytes,
                            const std::string& sha256, const std::string& name);
  bool packInstalled(const SetupManifest::ModelPack& pack) const;
  bool pythonInstalled() const;
  std::filesystem::path sitePackages() const;
  void writeRuntimeMarker(const RuntimeMarker& marker) const;
  void installPack(const SetupManifest::ModelPack& pack, const std::optional<std::string>& token,
                   bool allowDownload, std::stop_token stop);
  void installPython(bool allowDownload, std::stop_token stop);
  void installRuntime(const SetupManifest::RuntimeSet& set, bool allowDownload,
                      std::stop_token stop);
  void fetch(const std::string& url, const std::filesystem::path& part,
             const std::optional<std::string>& token,
             const std::function<void(std::int64_t)>& onBytes, std::stop_token stop) const;

  Configuration configuration_;
  mutable std::mutex lock_;
  std::set<std::string> busy_;
};

template <>
struct EnumTextTable<SetupInstaller::State::Kind> {
  using Kind = SetupInstaller::State::Kind;
  static constexpr std::string_view name = "setup item state";
  static constexpr std::array<EnumTextEntry<Kind>, 8> entries{{{Kind::downloading, "downloading"},
                                                               {Kind::failed, "failed"},
                                                               {Kind::missing, "missing"},
                                                               {Kind::queued, "queued"},
                                                               {Kind::verifying, "verifying"},
                                                               {Kind::installing, "installing"},
                                                               {Kind::installed, "installed"},
                                                               {Kind::needsToken, "needsToken"}}};
};

void from_json(const Json& json, SetupInstaller::PackMarker& value);
void to_json(Json& json, const SetupInstaller::PackMarker& value);
void from_json(const Json& json, SetupInstaller::RuntimeMarker& value);
void to_json(Json& json, const SetupInstaller::RuntimeMarker& value);

}  // namespace nelva
