/*
 * Keeps secrets in a map guarded by one mutex, which each method holds while it runs; results are
 * copies, so callers can use them without the lock.
 */
#include "NelvaCore/Platform/Secrets/SecretStore.hpp"

namespace nelva {

std::optional<SecretBytes> MemorySecretStore::read(const std::string& key) {
  std::lock_guard guard(lock_);
  const auto found = items_.find(key);
  // An entry with no bytes is still found and returned as an empty secret.
  if (found == items_.end()) return std::nullopt;
  return found->second;
}

void MemorySecretStore::write(const SecretBytes& bytes, const std::string& key) {
  std::lock_guard guard(lock_);
  items_[key] = bytes;
}

void MemorySecretStore::delete_(const std::string& key) {
  std::lock_guard guard(lock_);
  items_.erase(key);
}

std::vector<std::string> MemorySecretStore::keys() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> keys;
  keys.reserve(items_.size());
  for (const auto& [key, bytes] : items_) keys.push_back(key);
  return keys;
}

}  // namespace nelva
