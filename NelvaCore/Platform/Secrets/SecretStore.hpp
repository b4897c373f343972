#pragma once

// Small secrets (sign-in tokens) kept as bytes under text keys, outside any file of ours: the
// desktop's Secret Service (SecretServiceStore) or, for tests, memory (MemorySecretStore).
// Nothing here ever falls back to a clear-text file: a store that cannot keep a secret throws.
//
//   auto secrets = std::make_shared<MemorySecretStore>();
//   secrets->write(bytes, "connector.gmail");
//   auto back = secrets->read("connector.gmail");      // the bytes; none for an absent key
//   secrets->delete_("connector.gmail");               // an absent key is no error
//
// Thread contract: every store may be used from any thread at once.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nelva {

using SecretBytes = std::vector<std::uint8_t>;

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The bytes stored under the key, or none when the key is absent. May throw SecretStoreError.
  virtual std::optional<SecretBytes> read(const std::string& key) = 0;
  // Stores the bytes under the key, replacing what was there. May throw SecretStoreError.
  virtual void write(const SecretBytes& bytes, const std::string& key) = 0;
  // Removes the key; an absent key is no error. May throw SecretStoreError.
  virtual void delete_(const std::string& key) = 0;
};

// A store that could not do what it was asked. The description is a sentence for the user.
class SecretStoreError : public std::runtime_error {
 public:
  enum class Kind {
    unavailable,  // no Secret Service answers on the session bus
    failed,       // the service refused or failed the request (locked, dismissed, timed out...)
  };

  SecretStoreError(Kind kind, const std::string& description)
      : std::runtime_error(description), kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string description() const { return what(); }
  bool operator==(const SecretStoreError& other) const {
    return kind_ == other.kind_ && description() == other.description();
  }

 private:
  Kind kind_;
};

// Secrets in memory only, forgotten when the store goes. Never fails.
class MemorySecretStore final : public SecretStore {
 public:
  std::optional<SecretBytes> read(const std::string& key) override;
  void write(const SecretBytes& bytes, const std::string& key) override;
  void delete_(const std::string& key) override;

  // The stored keys in ascending order.
  std::vector<std::string> keys() const;

 private:
  mutable std::mutex lock_;
  std::map<std::string, SecretBytes> items_;
};

}  // namespace nelva
