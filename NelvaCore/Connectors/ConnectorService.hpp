#pragma once

// The one object through which the host signs the user in to a connector (through the browser or
// with a pasted token), asks for its state, gets a fresh access token for a web request, reads
// calendar events, the people index, Google Meet records and a meeting's background from Slack,
// Gmail and Notion, and signs out again. A connector is connected exactly while the token store
// holds its credential; the service keeps nothing else.
//
//   ConnectorService service(ConnectorConfig::standard(), tokens,
//                            ConnectorCache(ConnectorPaths::cache()),
//                            std::make_shared<URLSessionHTTPClient>());
//   LoopbackReceiver receiver(std::chrono::seconds(5));
//   auto account = service.connect(ConnectorID::googleCalendar, receiver,
//                                  [](const std::string& url) { openInBrowser(url); },
//                                  [] { raiseWindow(); });
//   auto events = service.events(ConnectorID::googleCalendar, Date::now(), 3600, 3600);
//   auto background = service.context(event, meetingID);    // kept per meeting and source
//   auto gone = service.disconnect(ConnectorID::gmail);     // revoked, and a note for the user
//
// Tokens, codes and verifiers are handed on to the requests only; nothing here logs them.
//
// Thread contract: a value without locks; every operation may run on any thread at once (the
// token store and the cache guard themselves). Operations that send requests block until each
// answer is in, within the request's own 60 s limit, and end early with the transport's
// cancellation once stop is requested; the browser sign-in waits at most 600 s for the redirect.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/CalendarEvent.hpp"
#include "NelvaCore/Calls/ConnectorID.hpp"
#include "NelvaCore/Connectors/ConnectorAccount.hpp"
#include "NelvaCore/Connectors/ConnectorCache.hpp"
#include "NelvaCore/Connectors/ConnectorConfig.hpp"
#include "NelvaCore/Connectors/ConnectorServiceRecords.hpp"
#include "NelvaCore/Connectors/ConnectorState.hpp"
#include "NelvaCore/Connectors/ContextQuery.hpp"
#include "NelvaCore/Connectors/HTTPClient.hpp"
#include "NelvaCore/Connectors/LoopbackReceiver.hpp"
#include "NelvaCore/Connectors/MeetRecords.hpp"
#include "NelvaCore/Connectors/OAuthToken.hpp"
#include "NelvaCore/Connectors/PeopleIndex.hpp"
#include "NelvaCore/Connectors/TokenStore.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Meetings/Notes/ContextItem.hpp"

namespace nelva {

class ConnectorService {
 public:
  // What a disconnect did: whether the provider confirmed the revocation (a status from 200 to
  // 299), and a sentence about access the provider still grants.
  using Disconnected = ConnectorDisconnected;
  // What one Google Meet look-up found for a recording.
  using MeetLook = nelva::MeetLook;

  // Look-back of the Meet code search before the recording's start.
  static constexpr double meetLookBackSeconds = 21600;
  // Further participants and entries pages stop once this many are held.
  static constexpr std::size_t participantsBound = 2000;
  static constexpr std::size_t entriesBound = 20000;
  // Pages per people list when the events or the Meet names need the people index.
  static constexpr int peoplePages = 5;
  // The background of a meeting: items chosen per source and overall, within a budget of
  // characters; what each source is asked for and how much of a Notion page is read.
  static constexpr std::size_t contextLimit = 8;
  static constexpr std::size_t contextChars = 3000;
  static constexpr std::size_t slackMatches = 8;
  static constexpr std::size_t gmailMessages = 6;
  static constexpr std::size_t notionLinksRead = 2;
  static constexpr std::size_t linkedPageChars = 1500;
  static constexpr std::size_t notionResults = 5;
  static constexpr std::size_t notionResultsRead = 2;
  static constexpr std::size_t resultPageChars = 600;

  // How long the browser sign-in waits for the redirect.
  static constexpr double callbackTimeoutSeconds = 600;
  // Every Slack user token begins with this.
  static constexpr std::string_view slackUserTokenPrefix = "xoxp-";

  ConnectorConfig config;
  TokenStore tokens;
  ConnectorCache cache;
  std::shared_ptr<HTTPClient> http;

  ConnectorService(ConnectorConfig config, TokenStore tokens, ConnectorCache cache,
                   std::shared_ptr<HTTPClient> http);

  // The Google connectors, which share one OAuth client: googleCalendar, gmail, googleMeet.
  static const std::vector<ConnectorID>& googleConnectors();
  // The order of disconnectAll: every other connector in declaration order, then gmail,
  // googleMeet, googleCalendar.
  static const std::vector<ConnectorID>& disconnectOrder();

  // connected with the stored account; else needsSetup for an OAuth connector without a
  // configured client, else notConnected. A credential that does not decode counts as absent.
  ConnectorState state(ConnectorID id) const;

  // The browser sign-in. openBrowser gets the authorization address; onCallback runs once the
  // redirect is in, before it is examined. Each is called at most once. Throws OAuthError
  // (badResponse "Not an OAuth connector.", needsSetup, denied, stateMismatch, noCode, a token or
  // label error), the receiver's, the transport's or the store's error. Once the receiver has
  // started it is stopped on every path; the browser gets the connected page, or the failed page
  // when the redirect came but the sign-in failed. Partners of the connector that the new token
  // grants are connected first; when the connector itself then fails, those partners get back
  // what was stored before, so a failed sign-in stores nothing.
  ConnectorAccount connect(ConnectorID id, LoopbackReceiver& receiver,
                           const std::function<void(const std::string&)>& openBrowser,
                           const std::function<void()>& onCallback,
                           std::stop_token stop = {}) const;

  // A pasted token, trimmed. Throws OAuthError::badResponse "Paste a token first." for nothing
  // left, and for Slack a token without the user-token prefix; then what the label request or
  // the store throws.
  ConnectorAccount connect(ConnectorID id, std::string_view pastedToken,
                           std::stop_token stop = {}) const;

  // Revokes where the provider allows it and nothing else still needs the grant, then deletes
  // the credential and the connector's cache folder. Never throws.
  Disconnected disconnect(ConnectorID id, std::stop_token stop = {}) const;
  // Every connector but macCalendar, the Google connectors last so that only the last of them
  // revokes the shared grant. The result holds the connectors that had a credential.
  std::map<ConnectorID, Disconnected> disconnectAll(std::stop_token stop = {}) const;

  // The stored access token, refreshed first when now plus 60 s reaches its expiry (the new
  // token is stored with the unchanged account). Throws OAuthError::notConnected without a
  // credential, or when a refresh is due without refresh token, provider or client; the
  // transport's, the token parser's or the store's error.
  std::string accessToken(ConnectorID id, Date now, std::stop_token stop = {}) const;

  // The calendar events from now - before to now + after. Google: over every calendar the
  // calendar list gives (the primary alone when it gives none), each event once, sorted by start
  // (stable); the first calendar's failure is thrown, a later one's leaves that calendar out.
  // Outlook: in the answer's order. Any other connector: empty. The events are kept as
  // events.json in the connector's cache folder. Throws what accessToken throws, the transport's
  // or the parser's error.
  std::vector<CalendarEventInfo> events(ConnectorID id, Date now, double before, double after,
                                        std::stop_token stop = {}) const;
  // The events last kept for the connector; empty when none can be read. No request.
  std::vector<CalendarEventInfo> cachedEvents(ConnectorID id) const;
  // The connector's own scopes that its provider asks for and the stored token does not grant,
  // "offline_access" never among them; empty without a credential or a scope text.
  std::vector<std::string> missingScopes(ConnectorID id) const;

  // The Google people index: people.json of the googleCalendar folder while it is at most a
  // day old (or dated after now), without any request; else rebuilt from the directory, the
  // contacts and the other contacts, at most maxPages pages each (a list that fails in
  // transport, status or answer is left out), stored and returned. When no list comes whole, or
  // there is no googleCalendar token, the stale index read, or none. Never throws.
  std::optional<PeopleIndex> peopleIndex(Date now, int maxPages, std::stop_token stop = {}) const;

  // The participants with an empty display name and a Meet user get a name from the people
  // index, else from one People batch look-up under the googleCalendar sign-in. Unchanged
  // without a googleCalendar credential; a failed look-up fills what the index gave. Never
  // throws.
  std::vector<MeetParticipant> nameMeetUsers(std::vector<MeetParticipant> participants,
                                             std::stop_token stop = {}) const;
  // The record name of the conference running in the space of that code; none when none runs.
  // Throws what accessToken, the transport or the parser throws.
  std::optional<std::string> meetActiveConference(const std::string& meetingCode,
                                                  std::stop_token stop = {}) const;
  // The conference record of a recording (the known one when it still loads, else the best
  // match among the code's conferences started from six hours before the recording to its end),
  // with its participants (named), transcripts and the entries of every transcript not still
  // being written. No record found: the empty look. Throws what accessToken throws, and the
  // failure of the code search or of any participants, transcripts or entries request.
  MeetLook meetLook(const std::optional<std::string>& meetingCode,
                    const std::optional<std::string>& known, Date recordingStart, Date recordingEnd,
                    Date now, std::stop_token stop = {}) const;

  // The background of a meeting from every connected source of slack, gmail, notion in that
  // order: each source's choice (at most 8 items within 3000 characters) is kept as
  // meeting-<id>.json in its cache folder (an empty list when its search failed; an unconnected
  // source's file is left alone), and the choice over all of them is returned. Nothing is
  // searched or kept when the event gives no keyword, address or link, nor kept for an id that
  // is not a UUID. Never throws.
  std::vector<ContextItem> context(const CalendarEventInfo& event, const std::string& meetingID,
                                   std::stop_token stop = {}) const;
  // Everything one source finds for the query (linked Notion pages first, then the search
  // results, the first two relevant ones read in full); empty for a connector that is no
  // background source. Throws what accessToken throws, and a failed main search.
  std::vector<ContextItem> search(ConnectorID id, const ContextQuery& query,
                                  std::stop_token stop = {}) const;
  // The kept items of the meeting, Slack's, Gmail's and Notion's joined; a missing or damaged
  // file counts as none. No request.
  std::vector<ContextItem> cachedContext(const std::string& meetingID) const;

  // Stores the token under the connector with the account label its service gives. Throws the
  // label's or the store's error; nothing is stored when the label fails.
  ConnectorAccount finishConnect(ConnectorID id, const OAuthToken& token,
                                 std::stop_token stop = {}) const;
  // The label of the account the token belongs to, by at most one request; the HTTP status is
  // not looked at. Throws the transport's or the parser's error.
  std::string accountLabel(ConnectorID id, const std::string& token,
                           std::stop_token stop = {}) const;

 private:
  HTTPResponse send(const HTTPRequest& request, const std::stop_token& stop) const;
  // Stores the token with an account of that label connected now.
  ConnectorAccount saveCredential(ConnectorID id, const OAuthToken& token,
                                  const std::string& label) const;
  std::vector<CalendarEventInfo> googleEvents(const std::string& token, Date now, Date from,
                                              Date to, const std::stop_token& stop) const;
  std::optional<HTTPRequest> revokeRequest(ConnectorID id, const OAuthToken& token,
                                           bool othersSignedIn) const;
  void keep(const std::vector<CalendarEventInfo>& events, ConnectorID id) const;
  std::vector<ContextItem> searchSlack(const std::string& token, const ContextQuery& query,
                                       const std::stop_token& stop) const;
  std::vector<ContextItem> searchGmail(const std::string& token, const ContextQuery& query,
                                       const std::stop_token& stop) const;
  std::vector<ContextItem> searchNotion(const std::string& token, const ContextQuery& query,
                                        const std::stop_token& stop) const;
};

}  // namespace nelva
