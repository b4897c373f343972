#include "NelvaCore/Setup/AppDataReset.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/DecimalInteger.hpp"
#include "NelvaCore/Foundation/FolderMembers.hpp"
#include "NelvaCore/Platform/Secrets/SecretServiceStore.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

// The direct members' names, hidden ones included; empty when the folder cannot be listed or is
// reached through a link.
std::vector<std::string> memberNames(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  if (fs::symlink_status(folder, error).type() != fs::file_type::directory) return names;
  for (const fs::path& member : folderMembers(folder)) names.push_back(member.filename().string());
  return names;
}

bool isWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

namespace AppDataReset {

const std::set<std::string>& kept() {
  static const std::set<std::string> names{"Models", "Runtime", "BrowserExtension", "r2-links.json",
                                           UpgradeReset::markerName};
  return names;
}

const std::vector<std::string>& keychainServices() {
  static const std::vector<std::string> services{"app.nelva.connectors",
                                                 "app.nelva.mac.huggingface"};
  return services;
}

std::vector<std::string> clearFiles(const fs::path& folder, const std::set<std::string>& keeping) {
  std::vector<std::string> removed;
  for (const auto& name : memberNames(folder)) {
    if (keeping.contains(name)) continue;
    // remove_all takes a link as the link itself and never descends through one.
    std::error_code error;
    fs::remove_all(folder / name, error);
    if (!error) removed.push_back(name);
  }
  // Byte order of UTF-8 is the order of the Unicode scalars.
  std::sort(removed.begin(), removed.end());
  return removed;
}

void clearKeychain(const std::vector<std::string>& services) {
  for (const auto& service : services) SecretServiceStore::clearService(service);
}

void clearDefaults(FileSettingsStore& settings, const std::optional<std::string>& domain) {
  std::error_code error;
  if (domain) {
    if (domain->empty() || domain->find('/') != std::string::npos || domain->front() == '.') return;
    fs::remove(settings.file().parent_path() / (*domain + ".json"), error);
    return;
  }
  std::string bytes;
  try {
    bytes = readWholeFile(settings.file());
  } catch (const std::system_error&) {
    return;
  }
  const auto json = nlohmann::json::parse(bytes, nullptr, false);
  if (!json.is_object()) {
    fs::remove(settings.file(), error);
    return;
  }
  for (const auto& [key, value] : json.items()) {
    try {
      settings.remove(key);
    } catch (const std::exception&) {
      // A key that cannot be removed stays; the rest still go.
    }
  }
}

}  // namespace AppDataReset

namespace UpgradeReset {

fs::path marker(const fs::path& root) { return root / markerName; }

std::optional<std::int64_t> storedBuild(const fs::path& root) {
  std::string text;
  try {
    text = readWholeFile(marker(root));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // Text that is not UTF-8 cannot be white space, a sign and ASCII digits, so the test below
  // refuses it too.
  std::string_view view(text);
  while (!view.empty() && isWhitespace(view.front())) view.remove_prefix(1);
  while (!view.empty() && isWhitespace(view.back())) view.remove_suffix(1);
  return decimalInteger(view);
}

bool isNeeded(const fs::path& root,
              const std::optional<std::map<std::string, SettingValue>>& settings, bool signedIn) {
  if (const auto stored = storedBuild(root); stored && *stored >= build) return false;
  if (signedIn) return true;
  if (settings && settings->contains("onboarded")) return true;
  for (const fs::path& member : folderMembers(root)) {
    const std::string name = member.filename().string();
    if (!name.starts_with(".") && !AppDataReset::kept().contains(name)) return true;
  }
  return false;
}

void markDone(const fs::path& root) {
  fs::create_directories(root);
  writeFileAtomically(marker(root), std::to_string(build));
}

}  // namespace UpgradeReset
}  // namespace nelva
