/*
 * Collects background for a meeting from Slack, Gmail and Notion. A query built from the event
 * drives one search per connected source, each under that source's own token, and a selector
 * narrows what was found, first per source and then over all of them together. The per-source
 * choices are written to the cache, where cachedContext picks them up later without any request. A
 * message or page that cannot be read costs only its own text or item, while a failed main search
 * costs that source its whole result for this meeting.
 */
#include <exception>
#include <set>

#include "NelvaCore/Connectors/ConnectorService.hpp"
#include "NelvaCore/Connectors/GmailAPI.hpp"
#include "NelvaCore/Connectors/MeetingContextSelector.hpp"
#include "NelvaCore/Connectors/NotionAPI.hpp"
#include "NelvaCore/Connectors/SlackAPI.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva {

namespace {

constexpr std::string_view component = "ConnectorService";

// This order is the order of the searches, of the list given to the final choice and of the cached
// items. A source added here also needs its case in search(), or it finds nothing.
constexpr ConnectorID backgroundSources[] = {ConnectorID::slack, ConnectorID::gmail,
                                             ConnectorID::notion};

// The kept file of a meeting; none for an id that is not a UUID, so that outside text never
// becomes part of a file name.
std::optional<std::string> meetingFile(const std::string& meetingID) {
  // The file name is built from the canonical form returned here, not from the text passed in, so
  // reading and writing must both go through this function.
  const auto id = canonicalUUID(meetingID);
  if (!id) return std::nullopt;
  return "meeting-" + *id;
}

}  // namespace

std::vector<ContextItem> ConnectorService::context(const CalendarEventInfo& event,
                                                   const std::string& meetingID,
                                                   std::stop_token stop) const {
  const ContextQuery query(event);
  // Leaves before any write, so files kept for this meeting by an earlier call stay as they are.
  if (query.isEmpty()) return {};
  // An id that is no UUID only turns off the keeping; the searches still run and their choice is
  // returned.
  const auto file = meetingFile(meetingID);
  std::vector<ContextItem> collection;
  for (ConnectorID source : backgroundSources) {
    if (!tokens.load(source)) continue;
    std::vector<ContextItem> found;
    try {
      found = search(source, query, stop);
    } catch (const std::exception& error) {
      // The source simply has nothing for this meeting; its kept items are emptied below.
      Diagnostics::report(component, "a background search failed", error.what());
    }
    // Choosing per source first keeps one source with many finds from filling the cache or
    // crowding the final choice.
    auto chosen = MeetingContextSelector::select(found, query, contextLimit, contextChars);
    if (file) {
      try {
        cache.write(chosen, *file, source);
      } catch (const std::exception& error) {
        Diagnostics::report(component, "a meeting's background could not be kept", error.what());
      }
    }
    collection.insert(collection.end(), chosen.begin(), chosen.end());
  }
  // With three full sources, up to 24 items and 9000 characters go in, and at most 8 items within
  // 3000 characters come out. This final choice is returned but not kept.
  return MeetingContextSelector::select(collection, query, contextLimit, contextChars);
}

std::vector<ContextItem> ConnectorService::search(ConnectorID id, const ContextQuery& query,
                                                  std::stop_token stop) const {
  const std::string token = accessToken(id, Date::now(), stop);
  switch (id) {
    case ConnectorID::slack: return searchSlack(token, query, stop);
    case ConnectorID::gmail: return searchGmail(token, query, stop);
    case ConnectorID::notion: return searchNotion(token, query, stop);
    default: return {};
  }
}

std::vector<ContextItem> ConnectorService::searchSlack(const std::string& token,
                                                       const ContextQuery& query,
                                                       const std::stop_token& stop) const {
  const auto text = query.slackQuery();
  // Without a search text no request is sent, even if the event holds Slack links.
  if (!text) return {};
  std::set<std::string> linked;
  for (const std::string& link : query.slackLinks) {
    // Links are matched by timestamp and not as whole text, so differences elsewhere in the
    // address do not matter. A link without a timestamp is left out.
    if (auto stamp = slackTimestamp(link)) linked.insert(*stamp);
  }
  auto items =
      SlackAPI::parseSearch(send(SlackAPI::searchRequest(token, *text, slackMatches), stop).body);
  for (ContextItem& item : items) {
    if (!item.url) continue;
    // The links only mark messages that the search itself found; a linked message missing from the
    // results is not fetched.
    if (auto stamp = slackTimestamp(*item.url); stamp && linked.contains(*stamp)) {
      item.linked = true;
    }
  }
  return items;
}

std::vector<ContextItem> ConnectorService::searchGmail(const std::string& token,
                                                       const ContextQuery& query,
                                                       const std::stop_token& stop) const {
  const auto text = query.gmailQuery();
  if (!text) return {};
  const auto ids =
      GmailAPI::parseSearch(send(GmailAPI::searchRequest(token, *text, gmailMessages), stop).body);
  std::vector<ContextItem> items;
  // The search gives ids only, so each message takes a request of its own: at most 1 + 6 in all.
  // The bound is checked again here in case the answer holds more ids than were asked for.
  for (std::size_t index = 0; index < ids.size() && index < gmailMessages; ++index) {
    try {
      items.push_back(
          GmailAPI::parseMessage(send(GmailAPI::messageRequest(token, ids[index]), stop).body));
    } catch (const std::exception& error) {
      Diagnostics::report(component, "a Gmail message could not be read", error.what());
    }
  }
  return items;
}

std::vector<ContextItem> ConnectorService::searchNotion(const std::string& token,
                                                        const ContextQuery& query,
                                                        const std::stop_token& stop) const {
  std::vector<ContextItem> linked;
  // The limit counts links looked at, not pages read: if the first of three links has no page id,
  // only the second is read.
  for (std::size_t index = 0; index < query.notionLinks.size() && index < notionLinksRead;
       ++index) {
    const std::string& link = query.notionLinks[index];
    const auto page = NotionAPI::pageID(link);
    if (!page) continue;
    try {
      const auto answer = send(NotionAPI::blocksRequest(token, *page), stop);
      // Only the page's blocks are requested, not its title, hence the fixed one. The linked mark
      // is set by hand because this item does not come from a search.
      linked.push_back({.source = ConnectorID::notion,
                        .id = *page,
                        .title = "Linked doc",
                        .text = NotionAPI::parseBlocks(answer.body, linkedPageChars),
                        .url = link,
                        .linked = true});
    } catch (const std::exception& error) {
      Diagnostics::report(component, "a linked Notion page could not be read", error.what());
    }
  }
  const auto text = query.notionQuery();
  // Pages read through links count even when the event gives no text to search for.
  if (!text) return linked;
  auto results = NotionAPI::parseSearch(
      send(NotionAPI::searchRequest(token, *text, notionResults), stop).body);
  for (std::size_t index = 0; index < results.size() && index < notionResultsRead; ++index) {
    ContextItem& result = results[index];
    // Only the first two positions are considered: with scores 3, 0 and 4 the first result alone
    // is read. The others stay in the list with what the search gave.
    if (MeetingContextSelector::score(result, query) <= 0) continue;
    try {
      // The text is replaced only after the blocks are read and parsed, so on a failure the result
      // keeps its earlier text.
      result.text = NotionAPI::parseBlocks(
          send(NotionAPI::blocksRequest(token, result.id), stop).body, resultPageChars);
    } catch (const std::exception& error) {
      Diagnostics::report(component, "a Notion page could not be read", error.what());
    }
  }
  linked.insert(linked.end(), results.begin(), results.end());
  return linked;
}

std::vector<ContextItem> ConnectorService::cachedContext(const std::string& meetingID) const {
  const auto file = meetingFile(meetingID);
  if (!file) return {};
  std::vector<ContextItem> items;
  // The kept choices are joined without a second selection, so this can return up to 24 items
  // where context() returns at most 8.
  for (ConnectorID source : backgroundSources) {
    if (auto kept = cache.read<std::vector<ContextItem>>(*file, source)) {
      items.insert(items.end(), kept->begin(), kept->end());
    }
  }
  return items;
}

}  // namespace nelva
