#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NelvaCore/Connectors/TokenStore.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"

namespace nelva {
namespace {

const ConnectorCredential credential{
    .token = {.accessToken = "ya29", .refreshToken = "1//r", .expiresAt = Date{90000.5}},
    .account = {.label = "rafi@example.com", .connectedAt = Date{86400}}};

std::string stored(MemorySecretStore& store, const std::string& key) {
  const auto bytes = store.read(key);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

TEST(TokenStore, KeysAreTheRawValueAfterConnectorDot) {
  EXPECT_EQ(TokenStore::key(ConnectorID::googleMeet), "connector.googleMeet");
  EXPECT_EQ(TokenStore::key(ConnectorID::outlookCalendar), "connector.outlookCalendar");
}

TEST(TokenStore, SavesCompactJSONWithReferenceDateSecondsAndLoadsItBack) {
  auto secrets = std::make_shared<MemorySecretStore>();
  const TokenStore tokens(secrets);
  tokens.save(credential, ConnectorID::gmail);
  EXPECT_EQ(Json::parse(stored(*secrets, "connector.gmail")),
            Json::parse(R"({"token":{"accessToken":"ya29","refreshToken":"1//r",
                                     "expiresAt":90000.5},
                            "account":{"label":"rafi@example.com","connectedAt":86400}})"));
  EXPECT_EQ(stored(*secrets, "connector.gmail").find('\n'), std::string::npos);
  EXPECT_EQ(tokens.load(ConnectorID::gmail), credential);
  EXPECT_FALSE(tokens.load(ConnectorID::googleMeet).has_value());
  EXPECT_EQ(secrets->keys(), std::vector<std::string>{"connector.gmail"});
}

TEST(TokenStore, SavingTwiceKeepsOneItemAndDeleteRemovesIt) {
  auto secrets = std::make_shared<MemorySecretStore>();
  const TokenStore tokens(secrets);
  tokens.save(credential, ConnectorID::slack);
  ConnectorCredential second = credential;
  second.token.accessToken = "xoxb";
  tokens.save(second, ConnectorID::slack);
  EXPECT_EQ(secrets->keys().size(), 1u);
  EXPECT_EQ(tokens.load(ConnectorID::slack), second);
  tokens.delete_(ConnectorID::slack);
  EXPECT_FALSE(tokens.load(ConnectorID::slack).has_value());
  EXPECT_NO_THROW(tokens.delete_(ConnectorID::notion));
}

TEST(TokenStore, UndecodableItemsReadAsNoCredentialAndStay) {
  auto secrets = std::make_shared<MemorySecretStore>();
  const TokenStore tokens(secrets);
  for (
      const char* text :
      {R"({"token":{"accessToken":"a"}})", "garbage",
       R"({"token":{"accessToken":"a"},"account":{"label":"l"}})",
       R"({"token":{},"account":{"label":"l","connectedAt":1}})",
       R"({"token":{"accessToken":"a"},"account":{"label":"l","connectedAt":"2026-01-01T00:00:00Z"}})"}) {
    SCOPED_TRACE(text);
    const std::string bytes(text);
    secrets->write(SecretBytes(bytes.begin(), bytes.end()), "connector.gmail");
    EXPECT_FALSE(tokens.load(ConnectorID::gmail).has_value());
    EXPECT_EQ(stored(*secrets, "connector.gmail"), text);
  }
}

// A store that fails every call, as a keyring does when none is running.
class UnavailableStore final : public SecretStore {
 public:
  std::optional<SecretBytes> read(const std::string&) override { throw failure(); }
  void write(const SecretBytes&, const std::string&) override { throw failure(); }
  void delete_(const std::string&) override { throw failure(); }

 private:
  static SecretStoreError failure() {
    return SecretStoreError(SecretStoreError::Kind::unavailable, "No keyring is available.");
  }
};

TEST(TokenStore, StoreFailuresReachSaveAndDeleteButNotLoad) {
  Diagnostics::resetCounts();
  const TokenStore tokens(std::make_shared<UnavailableStore>());
  EXPECT_FALSE(tokens.load(ConnectorID::gmail).has_value());
  EXPECT_EQ(Diagnostics::count("TokenStore", "credential could not be read"), 1u);
  EXPECT_THROW(tokens.save(credential, ConnectorID::gmail), SecretStoreError);
  EXPECT_THROW(tokens.delete_(ConnectorID::gmail), SecretStoreError);
}

TEST(TokenStore, ACredentialWithoutAJSONFormIsRefusedBeforeWriting) {
  auto secrets = std::make_shared<MemorySecretStore>();
  ConnectorCredential bad = credential;
  bad.account.connectedAt = Date{std::numeric_limits<double>::infinity()};
  EXPECT_THROW(TokenStore(secrets).save(bad, ConnectorID::gmail), JsonEncodingError);
  EXPECT_TRUE(secrets->keys().empty());
}

}  // namespace
}  // namespace nelva
