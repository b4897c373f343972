#pragma once

// One piece of a meeting's background: a Slack message, a Gmail message or a Notion page, as the
// connectors find it, cache it and hand it to the notes writer. A plain value.
//
// JSON: keys equal the field names; `source` is the connector's raw value; `author`, `url` and
// `date` are left out when absent (a null reads as absent); `date` is an ISO-8601 text, the form
// of the connector caches. `source`, `id`, `title`, `text`, `people` and `linked` are required;
// a fault is a JsonDecodingError naming the key.
//
//   ContextItem item{.source = ConnectorID::gmail, .id = "18c2", .title = "Budget",
//                    .text = "Numbers attached", .people = ContextItem::emails(from)};
//   Json json = item;

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/ConnectorID.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct ContextItem {
  ConnectorID source = ConnectorID::slack;
  std::string id;
  std::string title;
  std::string text;
  std::optional<std::string> author;
  // E-mail addresses of the people involved, lower-cased.
  std::vector<std::string> people;
  std::optional<std::string> url;
  std::optional<Date> date;
  // Reached through a link in the meeting's calendar event rather than found by a search.
  bool linked = false;

  bool operator==(const ContextItem&) const = default;

  // Every match, left to right and not overlapping, of the e-mail pattern
  // [A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}, lower-cased, duplicates kept. Mail headers
  // are outside text, so the matches are found in time linear in the text, not by an engine that
  // would try the pattern anew from every position of a long run without an at-sign.
  static std::vector<std::string> emails(std::string_view text);
};

void to_json(Json& json, const ContextItem& item);
void from_json(const Json& json, ContextItem& item);

}  // namespace nelva
