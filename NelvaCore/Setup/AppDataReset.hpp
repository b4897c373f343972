#pragma once

// Wiping the application's data, and the one-line marker that says whether data left by an
// older build must be wiped. AppDataReset removes the members of the data root except a fixed
// set (the installed models and runtime, the pre-signed link file, the browser-extension folder
// and the marker), deletes the application's items in the desktop's Secret Service (libsecret)
// and clears its settings.
// UpgradeReset keeps "data-version" in the data root. Nothing in the library calls either; the
// host decides when.
//
//   auto removed = AppDataReset::clearFiles(NelvaFolders::root(), AppDataReset::kept());
//   if (UpgradeReset::isNeeded(root, settingsDictionary, signedIn)) { ...;
//   UpgradeReset::markDone(root); }
//
// A link among the data root's members is removed as a link: nothing outside the data root is
// ever followed into or deleted, and a data root that is itself a link is not cleared at all.
//
// Thread contract: no state; every call works on the caller's thread and blocks on the file
// system (clearKeychain on the Secret Service, for at most a few seconds per service).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Platform/Settings/FileSettingsStore.hpp"
#include "NelvaCore/Platform/Settings/SettingsStore.hpp"

namespace nelva {

namespace AppDataReset {

// "Models", "Runtime", "BrowserExtension", "r2-links.json", "data-version".
const std::set<std::string>& kept();
// "app.nelva.connectors", "app.nelva.mac.huggingface".
const std::vector<std::string>& keychainServices();

// Removes every direct member of the folder (hidden ones included) whose name is not in
// `keeping`; returns the names removed, ascending. Never fails: a folder that cannot be listed
// removes nothing, and a member that cannot be removed stays and is not listed.
std::vector<std::string> clearFiles(const std::filesystem::path& folder,
                                    const std::set<std::string>& keeping);

// Deletes every item of each service from the desktop's Secret Service. Never fails; a service
// without items, or no Secret Service at all, does nothing.
void clearKeychain(const std::vector<std::string>& services);

// Without a domain, removes every key the store holds. With one, removes that persistent domain:
// the settings file of that name ("<name>.json") beside the store's own file. Never fails.
void clearDefaults(FileSettingsStore& settings, const std::optional<std::string>& domain = {});

}  // namespace AppDataReset

namespace UpgradeReset {

inline constexpr std::int64_t build = 30;
inline constexpr const char* markerName = "data-version";

std::filesystem::path marker(const std::filesystem::path& root);
// The build in the root's marker: white space trimmed, an optional sign, ASCII digits within
// 64 bits; none for anything else or a marker that cannot be read.
std::optional<std::int64_t> storedBuild(const std::filesystem::path& root);
// False when the marker holds 30 or more. Otherwise true when the host is signed in, the
// settings carry "onboarded" (whatever its value), or the root holds a member that is neither
// hidden nor kept.
bool isNeeded(const std::filesystem::path& root,
              const std::optional<std::map<std::string, SettingValue>>& settings, bool signedIn);
// Creates the root as needed and writes "30" atomically; throws the file system's error.
void markDone(const std::filesystem::path& root);

}  // namespace UpgradeReset
}  // namespace nelva
