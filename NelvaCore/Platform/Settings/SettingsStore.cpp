#include "NelvaCore/Platform/Settings/SettingsStore.hpp"

#include <cmath>
#include <stdexcept>

namespace nelva {

void checkStorable(const std::string& key, const SettingValue& value) {
  if (std::holds_alternative<std::monostate>(value)) {
    throw std::invalid_argument("setting " + key + ": no value to store");
  }
  if (const auto* number = std::get_if<double>(&value); number && !std::isfinite(*number)) {
    throw std::invalid_argument("setting " + key + ": a number must be finite");
  }
}

MemorySettingsStore::MemorySettingsStore(std::map<std::string, SettingValue> values) {
  for (const auto& [key, value] : values) checkStorable(key, value);
  values_ = std::move(values);
}

std::optional<SettingValue> MemorySettingsStore::value(const std::string& key) const {
  std::lock_guard guard(lock_);
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void MemorySettingsStore::set(const std::string& key, const SettingValue& value) {
  checkStorable(key, value);
  std::lock_guard guard(lock_);
  values_.insert_or_assign(key, value);
}

void MemorySettingsStore::remove(const std::string& key) {
  std::lock_guard guard(lock_);
  values_.erase(key);
}

}  // namespace nelva
