#pragma once

// The OAuth clients of the connectors: which client identifier, optional client secret and
// optional Microsoft tenant each provider signs in with. Two tables make it: `connectors.json`
// in the data folder, which the user may edit, laid over the sealed copy that ships with the
// application (the resource `nelva-connectors.bin`). Entries whose clientID is empty or holds
// "YOUR_" are dropped; a file that is missing or not a table of client objects counts as empty,
// silently.
//
//   ConnectorConfig config = ConnectorConfig::standard();
//   if (config.needsSetup(ConnectorID::gmail)) { /* ask for a client ID */ }
//   auto provider = config.provider(ConnectorID::outlookCalendar);   // the configured tenant
//
// A plain value, safe from any thread; a changed file is seen by the next configuration built.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Calls/ConnectorID.hpp"
#include "NelvaCore/Connectors/ConnectorClient.hpp"
#include "NelvaCore/Connectors/OAuthProvider.hpp"
#include "NelvaCore/Foundation/NelvaResources.hpp"

namespace nelva {

// The connectors' folders: the data root, and the root of the connector cache, which can be
// fetched again and so lies in the user's cache folder.
namespace ConnectorPaths {
std::filesystem::path root();   // NelvaFolders::root()
std::filesystem::path cache();  // NelvaFolders::cacheRoot()/Connectors
}  // namespace ConnectorPaths

struct ConnectorConfig {
  static constexpr const char* fileName = "connectors.json";
  static constexpr const char* bundledResourceName = "nelva-connectors";

  // Provider configuration key ("google", "microsoft") to client.
  std::map<std::string, ConnectorClient> clients;

  bool operator==(const ConnectorConfig&) const = default;

  // The user's file merged over the table shipped in the application's own resources.
  static ConnectorConfig standard();
  // The usable entries of one client table; empty when it is not a JSON object of client objects.
  static ConnectorConfig parse(std::span<const std::uint8_t> bytes);
  static ConnectorConfig parse(std::string_view text);
  // The table of the first location whose file can be read, even when that table is empty.
  static ConnectorConfig load(const std::vector<std::filesystem::path>& locations);
  // ConnectorPaths::root() / fileName.
  static std::vector<std::filesystem::path> defaultLocations();
  // The sealed table among the main resources of these roots (their library-bundle candidates
  // are not searched); empty when missing or unusable.
  static ConnectorConfig bundled(const NelvaResources::SearchRoots& roots);
  // The shipped table with every user entry laid over it.
  static ConnectorConfig merged(const ConnectorConfig& user, const ConnectorConfig& bundled);

  // The configured client of the connector's provider; none without OAuth or without a client.
  std::optional<ConnectorClient> client(ConnectorID id) const;
  // The provider to sign in with (Microsoft on the configured tenant); none without OAuth.
  std::optional<OAuthProvider> provider(ConnectorID id) const;
  // True for an OAuth connector whose provider has no client.
  bool needsSetup(ConnectorID id) const;
};

}  // namespace nelva
