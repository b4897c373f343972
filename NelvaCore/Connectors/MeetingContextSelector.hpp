#pragma once

// Which background items reach a meeting's notes prompt: every item scored against the
// meeting's query, the relevant ones kept best first within a count and a character budget,
// each written as one line, the lines wrapped in a fixed instruction block. Pure functions; any
// thread.
//
//   auto chosen = MeetingContextSelector::select(found, query, 8, 3000);
//   std::optional<std::string> block = MeetingContextSelector::promptBlock(chosen);

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/ContextQuery.hpp"
#include "NelvaCore/Meetings/Notes/ContextItem.hpp"

namespace nelva::MeetingContextSelector {

// The lowest score an item needs to be selected.
inline constexpr double minScore = 1.0;

// 10 for a linked item. Otherwise 1.5 per query keyword among the item's words (title, text and
// author) plus the people hits (query addresses among the item's people, attendee first names
// among its words) capped at 3; 0 without any hit; halved when the item is dated more than 14
// days before the meeting; times 0.4 for a lone keyword hit without people outside Gmail when
// the query has two or more keywords.
double score(const ContextItem& item, const ContextQuery& query);
// The items (repeats of one source and id dropped, the first kept) scoring at least minScore,
// highest first (later dates first on equal scores, undated last, else input order), taken while
// fewer than `limit` are taken and their lines fit `maxChars` characters in all; an item that
// does not fit is passed over.
std::vector<ContextItem> select(const std::vector<ContextItem>& items, const ContextQuery& query,
                                std::size_t limit, std::size_t maxChars);
// "- [Source] title", " from author" when there is an author, ": " and the first 400 characters
// of the text on one line when it is not blank.
std::string line(const ContextItem& item);
// The instruction header, a line feed and the items' lines joined by line feeds; none for no
// items.
std::optional<std::string> promptBlock(const std::vector<ContextItem>& items);

}  // namespace nelva::MeetingContextSelector
