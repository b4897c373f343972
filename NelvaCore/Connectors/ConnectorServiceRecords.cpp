/*
 * Cuts a Slack message timestamp out of a permalink with a pattern of two digit groups, and orders
 * calendar events with a stable sort on their start.
 */
#include "NelvaCore/Connectors/ConnectorServiceRecords.hpp"

#include <algorithm>

#include "NelvaCore/Text/TextPattern.hpp"

namespace nelva {

std::optional<std::string> slackTimestamp(std::string_view text) {
  static const TextPattern permalink(R"(/p(\d{10})(\d{6}))");
  const auto match = permalink.firstMatch(text);
  if (!match || !match->groups[0] || !match->groups[1]) return std::nullopt;
  return std::string(*match->groups[0]) + "." + std::string(*match->groups[1]);
}

void sortByStart(std::vector<CalendarEventInfo>& events) {
  std::ranges::stable_sort(events, {}, &CalendarEventInfo::start);
}

}  // namespace nelva
