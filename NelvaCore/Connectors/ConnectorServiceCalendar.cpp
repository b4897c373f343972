/*
 * Fetches calendar events for a time window and keeps the last successful result for each calendar
 * connector. The Google path asks for the calendar list, then for each calendar's events, and then
 * runs them through a people index that is rebuilt here once the stored one is stale. Requests go
 * out one after another on the calling thread. Failed side work, such as a cache write or a later
 * calendar, goes to Diagnostics and the rest carries on, while a failed token or first calendar
 * reaches the caller. Cached events and missing scopes are answered from stored data without a
 * request.
 */
#include <algorithm>
#include <exception>
#include <iterator>
#include <map>
#include <set>

#include "NelvaCore/Connectors/ConnectorCatalog.hpp"
#include "NelvaCore/Connectors/ConnectorService.hpp"
#include "NelvaCore/Connectors/GoogleCalendarAPI.hpp"
#include "NelvaCore/Connectors/GooglePeopleAPI.hpp"
#include "NelvaCore/Connectors/OAuthProvider.hpp"
#include "NelvaCore/Connectors/OutlookCalendarAPI.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "ConnectorService";
constexpr const char* eventsFile = "events";
constexpr const char* peopleFile = "people";

// The scopes each connector's own sign-in asks for, whatever client is configured.
const std::vector<std::string>* builtInScopes(ConnectorID id) {
  // Null means there is no scope list for the connector, and missingScopes then reports nothing
  // for it.
  switch (id) {
    case ConnectorID::googleCalendar:
    case ConnectorID::googleMeet: return &OAuthProvider::googleSignInScopes();
    case ConnectorID::outlookCalendar: return &OAuthProvider::outlookScopes();
    case ConnectorID::gmail: return &OAuthProvider::gmailScopes();
    default: return nullptr;
  }
}

}  // namespace

void ConnectorService::keep(const std::vector<CalendarEventInfo>& events, ConnectorID id) const {
  // The events are already in hand here, so a failed write is reported and does not cost the
  // caller the result.
  try {
    cache.write(events, eventsFile, id);
  } catch (const std::exception& error) {
    Diagnostics::report(component, "calendar events could not be kept", error.what());
  }
}

std::vector<CalendarEventInfo> ConnectorService::events(ConnectorID id, Date now, double before,
                                                        double after, std::stop_token stop) const {
  // The token comes before the choice of connector, so a connector without a calendar still throws
  // when it has no credential and gives an empty list only when it has one.
  const std::string token = accessToken(id, now, stop);
  // Both spans are positive seconds: at 12:00, before 3600 and after 7200 give 11:00 to 14:00.
  const Date from = now + -before;
  const Date to = now + after;
  if (id == ConnectorID::outlookCalendar) {
    std::optional<std::string> me;
    // The stored label tells the parser who the user is; it stays unset if the credential has gone
    // since the token was read.
    if (auto credential = tokens.load(id)) me = credential->account.label;
    const auto answer = send(OutlookCalendarAPI::eventsRequest(token, from, to), stop);
    auto events = OutlookCalendarAPI::parseEvents(answer.body, me);
    // Reached only after a successful parse, so a failed fetch leaves the previously kept events
    // alone.
    keep(events, id);
    return events;
  }
  if (id == ConnectorID::googleCalendar) {
    auto events = googleEvents(token, now, from, to, stop);
    keep(events, id);
    return events;
  }
  return {};
}

std::vector<CalendarEventInfo> ConnectorService::googleEvents(const std::string& token, Date now,
                                                              Date from, Date to,
                                                              const std::stop_token& stop) const {
  std::vector<std::string> calendars;
  try {
    const auto answer = send(GoogleCalendarAPI::calendarListRequest(token), stop);
    calendars = GoogleCalendarAPI::parseCalendarList(answer.body);
  } catch (const std::exception& error) {
    Diagnostics::report(component, "the calendar list could not be read", error.what());
  }
  // A failed list request and an empty list end up here alike; "primary" is Google's own alias for
  // the user's main calendar.
  if (calendars.empty()) calendars = {"primary"};

  std::set<std::string> taken;
  std::vector<CalendarEventInfo> events;
  for (std::size_t index = 0; index < calendars.size(); ++index) {
    GoogleCalendarAPI::Events found;
    try {
      const auto answer =
          send(GoogleCalendarAPI::eventsRequest(token, calendars[index], from, to), stop);
      found = GoogleCalendarAPI::parseEvents(answer.body);
    } catch (const std::exception& error) {
      // The first calendar is the user's own: without it there is nothing worth showing.
      if (index == 0) throw;
      Diagnostics::report(component, "a calendar's events could not be read", error.what());
      continue;
    }
    for (auto& event : found.events) {
      // Ids are compared across calendars and the earlier calendar wins: if the first gives a and
      // b and the second b and c, the result is a, b, c with the first calendar's b.
      if (taken.insert(event.id).second) events.push_back(std::move(event));
    }
  }
  // Names are optional: without an index the events go on as parsed. With a stale index this step
  // sends requests of its own.
  if (const auto index = peopleIndex(now, peoplePages, stop)) events = index->resolve(events);
  sortByStart(events);
  return events;
}

std::optional<PeopleIndex> ConnectorService::peopleIndex(Date now, int maxPages,
                                                         std::stop_token stop) const {
  // A stale index is held on to, because it is still the answer when no token or no whole list can
  // be had.
  auto kept = cache.read<PeopleIndex>(peopleFile, ConnectorID::googleCalendar);
  if (kept && !kept->isStale(now)) return kept;

  std::string token;
  try {
    token = accessToken(ConnectorID::googleCalendar, now, stop);
  } catch (const std::exception& error) {
    Diagnostics::report(component, "the people index could not be rebuilt", error.what());
    return kept;
  }
  std::map<PeopleSource, std::vector<PersonName>> lists;
  for (PeopleSource source : allValues<PeopleSource>()) {
    std::vector<PersonName> people;
    std::optional<std::string> pageToken;
    bool whole = false;
    try {
      // A bad status or an exception leaves whole false, which drops the pages already read as
      // well. Reaching maxPages counts as whole: with 5, a list of 7 pages is taken with its first
      // 5. The limit is tested after a page is read, so even 0 reads one.
      for (int pages = 0;;) {
        const auto answer = send(GooglePeopleAPI::listRequest(source, token, pageToken), stop);
        // A list the account may not read (a directory outside a Workspace domain answers 403)
        // says so in its status; its body could still look like an empty list.
        if (answer.status < 200 || answer.status > 299) break;
        auto page = GooglePeopleAPI::parseList(answer.body);
        people.insert(people.end(), std::make_move_iterator(page.people.begin()),
                      std::make_move_iterator(page.people.end()));
        ++pages;
        if (!page.next || pages >= maxPages) {
          whole = true;
          break;
        }
        pageToken = std::move(page.next);
      }
    } catch (const std::exception& error) {
      Diagnostics::report(component, "a people list could not be read", error.what());
    }
    // A list that came whole but empty is still entered, so it counts as an answer from that
    // source.
    if (whole) lists[source] = std::move(people);
  }
  // One whole list is enough to replace the stored index; the new one is built from these lists
  // alone and takes nothing over from the stale one.
  if (lists.empty()) return kept;
  auto index = PeopleIndex::build(lists, now);
  try {
    cache.write(index, peopleFile, ConnectorID::googleCalendar);
  } catch (const std::exception& error) {
    Diagnostics::report(component, "the people index could not be kept", error.what());
  }
  return index;
}

std::vector<CalendarEventInfo> ConnectorService::cachedEvents(ConnectorID id) const {
  return cache.read<std::vector<CalendarEventInfo>>(eventsFile, id)
      .value_or(std::vector<CalendarEventInfo>{});
}

std::vector<std::string> ConnectorService::missingScopes(ConnectorID id) const {
  const auto* providerScopes = builtInScopes(id);
  if (!providerScopes) return {};
  const auto credential = tokens.load(id);
  if (!credential || !credential->token.scope) return {};
  std::set<std::string> granted;
  const std::string& text = *credential->token.scope;
  // Splits at single spaces. For "a b" the rounds take "a" from 0 and "b" from 2, then start is 4,
  // past the size of 3, and the loop ends. The min turns "no further space" into the end of the
  // text.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    granted.insert(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> missing;
  for (const std::string& scope : ownScopes(id)) {
    // This scope asks for a refresh token, not for access to data, so its absence from the granted
    // text is not reported.
    if (scope == "offline_access" || granted.contains(scope)) continue;
    // A scope the sign-in does not ask for could not be gained by signing in again, so it is not
    // called missing.
    if (std::find(providerScopes->begin(), providerScopes->end(), scope) == providerScopes->end()) {
      continue;
    }
    missing.push_back(scope);
  }
  return missing;
}

}  // namespace nelva
