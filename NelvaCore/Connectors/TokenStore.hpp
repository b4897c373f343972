#pragma once

// What a connected connector keeps, and where: a ConnectorCredential (the token and the account)
// stored as compact JSON in a SecretStore under "connector." followed by the connector's raw
// value. On Linux the store is the desktop's Secret Service under the service
// "app.nelva.connectors"; tests use a MemorySecretStore.
//
//   TokenStore tokens(std::make_shared<SecretServiceStore>(TokenStore::service));
//   tokens.save(credential, ConnectorID::gmail);         // throws SecretStoreError
//   auto again = tokens.load(ConnectorID::gmail);        // none when absent or unreadable
//
// Thread contract: a value; any thread, as the store it holds allows (both stores allow any).

#include <memory>
#include <optional>
#include <string>

#include "NelvaCore/Calls/ConnectorID.hpp"
#include "NelvaCore/Connectors/ConnectorAccount.hpp"
#include "NelvaCore/Connectors/OAuthToken.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Platform/Secrets/SecretStore.hpp"

namespace nelva {

// JSON {"token": {...}, "account": {...}}, both required; every time in seconds since
// 2001-01-01 UTC. For a pasted-token connector the pasted token is the access token.
struct ConnectorCredential {
  OAuthToken token;
  ConnectorAccount account;

  bool operator==(const ConnectorCredential&) const = default;
};

void to_json(Json& json, const ConnectorCredential& credential);
void from_json(const Json& json, ConnectorCredential& credential);

class TokenStore {
 public:
  // The Secret Service items of the connector credentials.
  static constexpr const char* service = "app.nelva.connectors";

  explicit TokenStore(std::shared_ptr<SecretStore> secrets);

  // "connector." followed by the raw value ("connector.googleMeet").
  static std::string key(ConnectorID id);

  // The stored credential; none when absent, unreadable or undecodable. Never throws.
  std::optional<ConnectorCredential> load(ConnectorID id) const;
  // Throws JsonEncodingError (nothing written) or the store's error.
  void save(const ConnectorCredential& credential, ConnectorID id) const;
  // Throws the store's error; a credential that was never saved is no error.
  void delete_(ConnectorID id) const;

  const std::shared_ptr<SecretStore>& secrets() const { return secrets_; }

 private:
  std::shared_ptr<SecretStore> secrets_;
};

}  // namespace nelva
