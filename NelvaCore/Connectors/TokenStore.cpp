/*
 * Keeps each connector's credential as one secret: save encodes it to compact JSON and writes the
 * bytes under the connector's key, and load reads that key and reverses the steps. A failed read
 * or decode becomes a diagnostics report and an absent credential, while save and delete_ pass the
 * store's errors on.
 */
#include "NelvaCore/Connectors/TokenStore.hpp"

#include <stdexcept>

#include "NelvaCore/Foundation/Diagnostics.hpp"

namespace nelva {

void to_json(Json& json, const ConnectorCredential& credential) {
  json = Json::object();
  JsonFields::set<OAuthToken>(json, "token", credential.token);
  JsonFields::set<ConnectorAccount>(json, "account", credential.account);
}

void from_json(const Json& json, ConnectorCredential& credential) {
  // The new value is complete before it is assigned, so a missing or malformed field throws with
  // the old credential untouched.
  credential = ConnectorCredential{
      .token = JsonFields::required<OAuthToken>(json, "token"),
      .account = JsonFields::required<ConnectorAccount>(json, "account"),
  };
}

TokenStore::TokenStore(std::shared_ptr<SecretStore> secrets) : secrets_(std::move(secrets)) {
  // Refused here because the other methods use secrets_ without a check.
  if (!secrets_) throw std::invalid_argument("TokenStore: secrets must not be null");
}

// The key names the stored item, so a changed connector text would leave credentials saved earlier
// out of reach.
std::string TokenStore::key(ConnectorID id) { return "connector." + std::string(toString(id)); }

std::optional<ConnectorCredential> TokenStore::load(ConnectorID id) const {
  std::optional<SecretBytes> bytes;
  try {
    bytes = secrets_->read(key(id));
  } catch (const std::exception& error) {
    // The connector reads as not connected; the reason is kept for the host's log.
    Diagnostics::report("TokenStore", "credential could not be read", error.what());
    return std::nullopt;
  }
  // Nothing stored is the ordinary state of an unconnected connector, so it is not reported.
  if (!bytes) return std::nullopt;
  try {
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return JsonFields::decode<ConnectorCredential>(JsonFields::parse(text));
  } catch (const JsonDecodingError&) {
    // The item's content is a token: only the key is named.
    Diagnostics::report("TokenStore", "credential could not be decoded", key(id));
    return std::nullopt;
  }
}

void TokenStore::save(const ConnectorCredential& credential, ConnectorID id) const {
  const std::string text =
      JsonFields::compact(JsonFields::encode<ConnectorCredential>(credential, "credential"));
  secrets_->write(SecretBytes(text.begin(), text.end()), key(id));
}

void TokenStore::delete_(ConnectorID id) const { secrets_->delete_(key(id)); }

}  // namespace nelva
