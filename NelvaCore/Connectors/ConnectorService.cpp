#include "NelvaCore/Connectors/ConnectorService.hpp"

#include <exception>

#include "NelvaCore/Connectors/CallbackPage.hpp"
#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Connectors/ConnectorCatalog.hpp"
#include "NelvaCore/Connectors/GmailAPI.hpp"
#include "NelvaCore/Connectors/GoogleCalendarAPI.hpp"
#include "NelvaCore/Connectors/GoogleMeetAPI.hpp"
#include "NelvaCore/Connectors/NotionAPI.hpp"
#include "NelvaCore/Connectors/OAuthError.hpp"
#include "NelvaCore/Connectors/OAuthFlow.hpp"
#include "NelvaCore/Connectors/OutlookCalendarAPI.hpp"
#include "NelvaCore/Connectors/PKCE.hpp"
#include "NelvaCore/Connectors/SlackAPI.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "ConnectorService";

// The Meet probe asks about a meeting code nobody has: the answer only shows whether the token
// may read conference records at all.
constexpr std::string_view probeMeetingCode = "aaa-aaaa-aaa";

}  // namespace

ConnectorService::ConnectorService(ConnectorConfig config, TokenStore tokens, ConnectorCache cache,
                                   std::shared_ptr<HTTPClient> http)
    : config(std::move(config)),
      tokens(std::move(tokens)),
      cache(std::move(cache)),
      http(std::move(http)) {}

const std::vector<ConnectorID>& ConnectorService::googleConnectors() {
  static const std::vector<ConnectorID> list = {ConnectorID::googleCalendar, ConnectorID::gmail,
                                                ConnectorID::googleMeet};
  return list;
}

const std::vector<ConnectorID>& ConnectorService::disconnectOrder() {
  static const std::vector<ConnectorID> list = [] {
    std::vector<ConnectorID> order;
    for (ConnectorID id : allValues<ConnectorID>()) {
      if (id != ConnectorID::googleCalendar && id != ConnectorID::gmail &&
          id != ConnectorID::googleMeet) {
        order.push_back(id);
      }
    }
    order.insert(order.end(),
                 {ConnectorID::gmail, ConnectorID::googleMeet, ConnectorID::googleCalendar});
    return order;
  }();
  return list;
}

HTTPResponse ConnectorService::send(const HTTPRequest& request, const std::stop_token& stop) const {
  return http->send(request, stop);
}

ConnectorState ConnectorService::state(ConnectorID id) const {
  if (auto credential = tokens.load(id)) return ConnectorState::connected(credential->account);
  return config.needsSetup(id) ? ConnectorState::needsSetup() : ConnectorState::notConnected();
}

ConnectorAccount ConnectorService::saveCredential(ConnectorID id, const OAuthToken& token,
                                                  const std::string& label) const {
  ConnectorAccount account{.label = label, .connectedAt = Date::now()};
  tokens.save({.token = token, .account = account}, id);
  return account;
}

ConnectorAccount ConnectorService::connect(
    ConnectorID id, LoopbackReceiver& receiver,
    const std::function<void(const std::string&)>& openBrowser,
    const std::function<void()>& onCallback, std::stop_token stop) const {
  const auto provider = config.provider(id);
  if (!provider) throw OAuthError::badResponse("Not an OAuth connector.");
  const auto client = config.client(id);
  if (!client) throw OAuthError::needsSetup();

  const std::string redirect = receiver.start();
  // From here on the receiver is stopped on every path; the browser is owed a page only once
  // its redirect has come.
  std::optional<ConnectorAccount> account;
  try {
    const PKCE pkce(PKCE::randomVerifier());
    const std::string state = PKCE::randomState();
    openBrowser(OAuthFlow::authorizationURL(*provider, client->clientID, redirect, pkce, state));
    const std::string target =
        receiver.callback(std::chrono::duration<double>(callbackTimeoutSeconds), stop);

    onCallback();
    struct Saved {
      ConnectorID id;
      std::optional<ConnectorCredential> before;
    };
    std::vector<Saved> partners;
    try {
      const std::string code = OAuthFlow::code(target, state);
      const auto answer =
          send(OAuthFlow::tokenRequest(*provider, *client, code, redirect, pkce), stop);
      const OAuthToken token = OAuthFlow::parseToken(answer.body, Date::now());

      for (ConnectorID partner : sharesSignIn(id)) {
        if (!token.grants(ownScopes(partner))) continue;
        auto before = tokens.load(partner);
        try {
          saveCredential(partner, token, accountLabel(partner, token.accessToken, stop));
          partners.push_back({partner, std::move(before)});
        } catch (const std::exception& error) {
          Diagnostics::report(component, "a partner of a sign-in was left unconnected",
                              error.what());
        }
      }
      account = saveCredential(id, token, accountLabel(id, token.accessToken, stop));
    } catch (...) {
      // The sign-in failed as a whole, so the partners it connected get back what they had.
      for (const Saved& saved : partners) {
        try {
          if (saved.before) {
            tokens.save(*saved.before, saved.id);
          } else {
            tokens.delete_(saved.id);
          }
        } catch (const std::exception& error) {
          Diagnostics::report(component, "a partner of a failed sign-in could not be restored",
                              error.what());
        }
      }
      receiver.reply(CallbackPage::failed(id));
      throw;
    }
    receiver.reply(CallbackPage::connected(id));
  } catch (...) {
    receiver.stop();
    throw;
  }
  receiver.stop();
  return *account;
}

ConnectorAccount ConnectorService::connect(ConnectorID id, std::string_view pastedToken,
                                           std::stop_token stop) const {
  const std::string_view text = Unicode::trimWhitespace(pastedToken);
  if (text.empty()) throw OAuthError::badResponse("Paste a token first.");
  if (id == ConnectorID::slack && !text.starts_with(slackUserTokenPrefix)) {
    throw OAuthError::badResponse("That is not a Slack user token (it starts with " +
                                  std::string(slackUserTokenPrefix) + ").");
  }
  return finishConnect(id, OAuthToken{.accessToken = std::string(text)}, stop);
}

ConnectorAccount ConnectorService::finishConnect(ConnectorID id, const OAuthToken& token,
                                                 std::stop_token stop) const {
  return saveCredential(id, token, accountLabel(id, token.accessToken, stop));
}

std::string ConnectorService::accountLabel(ConnectorID id, const std::string& token,
                                           std::stop_token stop) const {
  switch (id) {
    case ConnectorID::macCalendar: return "This Mac";
    case ConnectorID::googleCalendar: {
      const Date now = Date::now();
      const auto answer =
          send(GoogleCalendarAPI::eventsRequest(token, "primary", now, now + 60), stop);
      return GoogleCalendarAPI::parseEvents(answer.body).account.value_or("Google");
    }
    case ConnectorID::outlookCalendar:
      return OutlookCalendarAPI::parseMe(send(OutlookCalendarAPI::meRequest(token), stop).body);
    case ConnectorID::googleMeet: {
      const Date now = Date::now();
      GoogleMeetAPI::parseConferenceRecords(
          send(GoogleMeetAPI::conferenceRecordsRequest(token, probeMeetingCode, now + -60, now),
               stop)
              .body);
      for (ConnectorID other : {ConnectorID::googleCalendar, ConnectorID::gmail}) {
        if (auto credential = tokens.load(other)) return credential->account.label;
      }
      return "Google account";
    }
    case ConnectorID::slack:
      return SlackAPI::parseAuthTest(send(SlackAPI::authTestRequest(token), stop).body);
    case ConnectorID::gmail:
      return GmailAPI::parseProfile(send(GmailAPI::profileRequest(token), stop).body);
    case ConnectorID::notion:
      return NotionAPI::parseMe(send(NotionAPI::meRequest(token), stop).body);
  }
  throw OAuthError::badResponse("Not a connector.");
}

std::string ConnectorService::accessToken(ConnectorID id, Date now, std::stop_token stop) const {
  const auto credential = tokens.load(id);
  if (!credential) throw OAuthError::notConnected();
  if (!credential->token.needsRefresh(now)) return credential->token.accessToken;

  const auto provider = config.provider(id);
  const auto client = config.client(id);
  if (!credential->token.refreshToken || !provider || !client) throw OAuthError::notConnected();
  const auto answer =
      send(OAuthFlow::refreshRequest(*provider, *client, *credential->token.refreshToken), stop);
  const OAuthToken fresh = OAuthFlow::parseToken(answer.body, now, credential->token);
  tokens.save({.token = fresh, .account = credential->account}, id);
  return fresh.accessToken;
}

}  // namespace nelva
