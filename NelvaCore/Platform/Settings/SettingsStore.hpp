#pragma once

// The user's settings (defaults): small typed values under text keys, kept by the application
// between runs. A read tells a missing key apart from a key that holds a value of another type,
// so a caller can fall back on its default in both cases and still say which it was. Two
// stores: FileSettingsStore (one JSON file in the data folder) and MemorySettingsStore (tests,
// or a host that keeps its settings elsewhere).
//
//   MemorySettingsStore settings;
//   settings.set("modelMirrorURL", std::string("https://mirror.example"));
//   settings.text("modelMirrorURL");            // "https://mirror.example"
//   settings.read<bool>("modelMirrorURL");      // {status: wrongType, value: none}
//   settings.read<bool>("analytics.enabled");   // {status: missing, value: none}
//
// Thread contract: every store may be used from any thread at once; no call waits on anything
// but its own lock and, for the file store, the file system.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace nelva {

// A stored value. std::monostate stands for a value that a store holds but that is none of the
// four kinds (a list or a table someone wrote into the file): present, yet of the wrong type for
// every typed read.
using SettingValue = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

enum class SettingStatus { found, missing, wrongType };

template <class T>
struct SettingRead {
  SettingStatus status = SettingStatus::missing;
  std::optional<T> value;  // set exactly when status is found

  bool operator==(const SettingRead&) const = default;
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // The stored value, or none for an absent key. Never throws: a store that cannot be read
  // reads as empty.
  virtual std::optional<SettingValue> value(const std::string& key) const = 0;
  // Stores the value under the key, replacing what was there. Throws std::invalid_argument for
  // std::monostate or a number that is not finite, and the file system's error when the store
  // cannot keep it.
  virtual void set(const std::string& key, const SettingValue& value) = 0;
  // Removes the key; an absent key is no error. Throws like set.
  virtual void remove(const std::string& key) = 0;

  // A typed read. T is bool, std::int64_t, double or std::string; a whole number stored as an
  // integer also reads as a double, never the other way round.
  template <class T>
  SettingRead<T> read(const std::string& key) const {
    static_assert(std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, double> || std::is_same_v<T, std::string>,
                  "settings hold booleans, integers, numbers and texts");
    const auto stored = value(key);
    if (!stored) return {};
    if (const T* exact = std::get_if<T>(&*stored)) return {SettingStatus::found, *exact};
    if constexpr (std::is_same_v<T, double>) {
      if (const auto* whole = std::get_if<std::int64_t>(&*stored)) {
        return {SettingStatus::found, static_cast<double>(*whole)};
      }
    }
    return {SettingStatus::wrongType, std::nullopt};
  }

  // The typed value, none when missing or of another type.
  std::optional<std::string> text(const std::string& key) const {
    return read<std::string>(key).value;
  }
  std::optional<bool> flag(const std::string& key) const { return read<bool>(key).value; }
  std::optional<std::int64_t> integer(const std::string& key) const {
    return read<std::int64_t>(key).value;
  }
  std::optional<double> number(const std::string& key) const { return read<double>(key).value; }
};

// Refuses what no store keeps (std::monostate, a number that is not finite); the stores call it
// before changing anything.
void checkStorable(const std::string& key, const SettingValue& value);

// Settings in memory only, forgotten when the store goes. Never fails but for checkStorable.
class MemorySettingsStore final : public SettingsStore {
 public:
  MemorySettingsStore() = default;
  explicit MemorySettingsStore(std::map<std::string, SettingValue> values);

  std::optional<SettingValue> value(const std::string& key) const override;
  void set(const std::string& key, const SettingValue& value) override;
  void remove(const std::string& key) override;

 private:
  mutable std::mutex lock_;
  std::map<std::string, SettingValue> values_;
};

}  // namespace nelva
