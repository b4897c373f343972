/*
 * Signs connectors out. A disconnect loads the stored token, asks the provider to revoke it where
 * a request can be built, and then deletes the credential and clears the connector's cache, even
 * when the provider refused or did not answer. Google connectors share one grant, so the
 * credentials still stored for the others decide whether the request is sent. Signing out of
 * everything repeats the single disconnect in a fixed order.
 */
#include <exception>
#include <filesystem>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorCatalog.hpp"
#include "NelvaCore/Connectors/ConnectorService.hpp"
#include "NelvaCore/Connectors/OAuthFlow.hpp"
#include "NelvaCore/Connectors/SlackAPI.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "ConnectorService";

// Where a user takes back what the application was granted.
constexpr std::string_view googlePermissionsPage = "myaccount.google.com/permissions";
constexpr std::string_view microsoftWorkAppsHost = "myapps.microsoft.com";
constexpr std::string_view microsoftPersonalHost = "account.live.com";

// The caller passes at least one connector. Two are joined as "A and B", three as "A and B and C".
std::string googleNote(const std::vector<ConnectorID>& stillConnected) {
  std::string names;
  for (ConnectorID id : stillConnected) {
    if (!names.empty()) names += " and ";
    names += title(id);
  }
  return "Deleted from this Mac. Google keeps Quennavale's access while " + names +
         " stays connected; disconnect it too, or remove Quennavale at " +
         std::string(googlePermissionsPage) + ".";
}

bool isGoogle(ConnectorID id) {
  const auto& google = ConnectorService::googleConnectors();
  return std::find(google.begin(), google.end(), id) != google.end();
}

}  // namespace

// No value means there is nothing to send, which disconnect treats as a plain local sign-out. The
// flag othersSignedIn comes from disconnect, which works it out from the Google credentials still
// stored.
std::optional<HTTPRequest> ConnectorService::revokeRequest(ConnectorID id, const OAuthToken& token,
                                                           bool othersSignedIn) const {
  switch (id) {
    case ConnectorID::googleCalendar:
    case ConnectorID::gmail:
    case ConnectorID::googleMeet:
    case ConnectorID::outlookCalendar: {
      // Revoking one Google grant cuts off every Google connector, so it waits for the last.
      if (othersSignedIn) return std::nullopt;
      const auto provider = config.provider(id);
      if (!provider) return std::nullopt;
      return OAuthFlow::revokeRequest(*provider, token);
    }
    case ConnectorID::slack: return SlackAPI::revokeRequest(token.accessToken);
    case ConnectorID::macCalendar:
    case ConnectorID::notion: return std::nullopt;
  }
  return std::nullopt;
}

ConnectorService::Disconnected ConnectorService::disconnect(ConnectorID id,
                                                            std::stop_token stop) const {
  // A failed deletion is reported instead of thrown, so the cache is still cleared and the caller
  // still gets its result.
  const auto forget = [&] {
    try {
      tokens.delete_(id);
    } catch (const std::exception& error) {
      Diagnostics::report(component, "a credential could not be deleted", error.what());
    }
    cache.clear(id);
  };

  // Without a credential there is no token to revoke, but leftovers are cleared all the same and
  // the result is the default one: not revoked, no note.
  const auto credential = tokens.load(id);
  if (!credential) {
    forget();
    return {};
  }

  // The connector's own credential is still stored here, so it has to be skipped. With Calendar
  // and Gmail signed in, disconnecting Gmail finds Calendar and sends nothing; disconnecting
  // Calendar afterwards finds no other and sends the revoke request.
  std::vector<ConnectorID> otherGoogle;
  if (isGoogle(id)) {
    for (ConnectorID other : googleConnectors()) {
      if (other != id && tokens.load(other)) otherGoogle.push_back(other);
    }
  }
  Disconnected result;
  if (!otherGoogle.empty()) result.note = googleNote(otherGoogle);

  if (const auto request = revokeRequest(id, credential->token, !otherGoogle.empty())) {
    try {
      // Only a 2xx status counts as revoked: 204 does, 302 and 400 do not. An exception leaves
      // revoked false and the local deletion below still runs.
      const int status = http->send(*request, stop).status;
      result.revoked = status >= 200 && status <= 299;
    } catch (const std::exception& error) {
      Diagnostics::report(component, "a revoke request got no answer", error.what());
    }
  }

  if (id == ConnectorID::outlookCalendar) {
    result.note = "Microsoft has no way for an app to revoke itself: remove Quennavale at " +
                  std::string(microsoftWorkAppsHost) + " (or " +
                  std::string(microsoftPersonalHost) + "/consent for a personal account).";
  } else if (id == ConnectorID::notion) {
    result.note =
        "Delete the integration's secret in Notion (Settings \u203a Connections \u203a Develop or "
        "manage integrations) if you no longer use it.";
  }
  forget();
  return result;
}

// Each disconnect deletes its credential before the next one starts, so the last signed-in Google
// connector in the order finds no others and sends the revoke request. Earlier Google results
// carry a note naming those still to come.
std::map<ConnectorID, ConnectorService::Disconnected> ConnectorService::disconnectAll(
    std::stop_token stop) const {
  std::map<ConnectorID, Disconnected> results;
  for (ConnectorID id : disconnectOrder()) {
    // The system calendar needs no sign-in; its folder is not the service's to remove.
    if (id == ConnectorID::macCalendar) continue;
    // A connector without a credential gets no entry in the results, yet its cache is cleared
    // below.
    if (tokens.load(id)) results[id] = disconnect(id, stop);
    cache.clear(id);
  }
  return results;
}

}  // namespace nelva
