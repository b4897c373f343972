#include "NelvaCore/Platform/Settings/FileSettingsStore.hpp"

#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"

namespace nelva {
namespace {

constexpr const char* component = "FileSettingsStore";

SettingValue valueOf(const Json& json) {
  if (json.is_boolean()) return json.get<bool>();
  if (json.is_number_integer() && !json.is_number_unsigned()) return json.get<std::int64_t>();
  if (json.is_number_unsigned()) {
    const auto whole = json.get<std::uint64_t>();
    if (whole <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(whole);
    return std::monostate{};
  }
  if (json.is_number_float()) return json.get<double>();
  if (json.is_string()) return json.get<std::string>();
  return std::monostate{};
}

Json jsonOf(const std::string& key, const SettingValue& value) {
  return std::visit(
      [&key](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          throw std::invalid_argument("setting " + key + ": no value to store");
        } else if constexpr (std::is_same_v<V, double>) {
          return JsonFields::finiteNumber(v, key);
        } else {
          return Json(v);
        }
      },
      value);
}

}  // namespace

FileSettingsStore::FileSettingsStore() : FileSettingsStore(defaultLocation()) {}

FileSettingsStore::FileSettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

std::filesystem::path FileSettingsStore::defaultLocation() {
  return NelvaFolders::settingsRoot() / fileName;
}

std::optional<Json> FileSettingsStore::load(bool* malformed) const {
  *malformed = false;
  std::error_code error;
  if (!std::filesystem::exists(file_, error)) return std::nullopt;
  std::string bytes;
  try {
    bytes = readWholeFile(file_);
  } catch (const std::system_error& failure) {
    Diagnostics::report(component, "settings file cannot be read", failure.what());
    *malformed = true;
    return std::nullopt;
  }
  try {
    return JsonFields::parseObject(bytes);
  } catch (const JsonDecodingError& failure) {
    Diagnostics::report(component, "settings file is not a settings object", failure.what());
    *malformed = true;
    return std::nullopt;
  }
}

std::optional<SettingValue> FileSettingsStore::value(const std::string& key) const {
  bool malformed = false;
  const auto object = load(&malformed);
  if (!object) return std::nullopt;
  const auto found = object->find(key);
  if (found == object->end()) return std::nullopt;
  return valueOf(*found);
}

void FileSettingsStore::set(const std::string& key, const SettingValue& value) {
  checkStorable(key, value);
  change(key, value);
}

void FileSettingsStore::remove(const std::string& key) { change(key, std::nullopt); }

void FileSettingsStore::change(const std::string& key, const std::optional<SettingValue>& value) {
  std::lock_guard guard(lock_);
  // Values this layer cannot read (lists, tables) are carried over as the file holds them.
  bool malformed = false;
  Json object = load(&malformed).value_or(Json::object());
  if (malformed) {
    std::error_code error;
    auto aside = file_;
    aside += ".unreadable";
    std::filesystem::copy_file(file_, aside, std::filesystem::copy_options::overwrite_existing,
                               error);
    if (error) throw std::system_error(error, "cannot keep the unreadable " + file_.string());
  }
  if (value) {
    object[key] = jsonOf(key, *value);
  } else {
    if (!object.contains(key) && !malformed) return;
    object.erase(key);
  }
  createFolders(file_.parent_path(), ownerOnlyFolder);
  writeFileAtomically(file_, JsonFields::pretty(object) + "\n");
}

}  // namespace nelva
