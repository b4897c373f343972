#pragma once

// A SecretStore over the desktop's Secret Service (org.freedesktop.secrets on the session bus,
// for example gnome-keyring), through libsecret. Every item is a password of the default
// collection identified by exactly two attributes, "service" (this store's service) and
// "account" (the key), and labelled `label` where the keyring shows it.
//
//   SecretServiceStore store("app.nelva.connectors");
//   store.write(bytes, "connector.gmail");     // SecretStoreError when no keyring is running
//   auto back = store.read("connector.gmail");
//
// Where no Secret Service runs (no session bus, or none of its programs provides the service),
// every call throws SecretStoreError of kind unavailable with a sentence saying so; there is no
// other place the secrets could go.
//
// Thread contract: any thread, any number at once. Each call blocks its caller while the
// service answers, which includes any unlock prompt the keyring shows, for at most
// `Options::timeout`; after that the request is cancelled and the call throws SecretStoreError
// of kind failed.

#include <chrono>
#include <optional>
#include <string>

#include "NelvaCore/Platform/Secrets/SecretStore.hpp"

namespace nelva {

class SecretServiceStore final : public SecretStore {
 public:
  // The label of every item, as the keyring lists it.
  static constexpr const char* label = "Quennavale connected accounts (sign-in tokens)";
  // The name of the items' schema (the keyring keeps it as the attribute "xdg:schema").
  static constexpr const char* schemaName = "app.nelva.Secret";

  struct Options {
    // How long one call may wait for the service, an unlock prompt included.
    std::chrono::milliseconds timeout{120000};
  };

  // Throws std::invalid_argument naming the field for an empty service or a timeout that is not
  // positive. Nothing is contacted here.
  explicit SecretServiceStore(std::string service);
  SecretServiceStore(std::string service, Options options);

  // Removes every item whose "service" attribute is `service`, whatever its schema and other
  // attributes (items an earlier build stored under another schema too). Nothing left to remove,
  // or no Secret Service at all, is no error: the call ends quietly. Blocks for as long as the
  // service takes to answer on the session bus, within the bus's own call time limit.
  static void clearService(const std::string& service);

  std::optional<SecretBytes> read(const std::string& key) override;
  void write(const SecretBytes& bytes, const std::string& key) override;
  void delete_(const std::string& key) override;

  const std::string& service() const { return service_; }

 private:
  std::string service_;
  Options options_;
};

}  // namespace nelva
