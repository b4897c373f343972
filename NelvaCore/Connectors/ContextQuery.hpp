#pragma once

// What to look for in the user's Slack, Gmail and Notion before a meeting, built from its
// calendar event: keywords of the title, the other attendees' names and addresses, the Slack and
// Notion links in the event's notes, and the start; with the search strings of the three
// services. A plain value; every operation is a pure function (any thread).
//
//   ContextQuery query(event);
//   if (!query.isEmpty()) {
//     if (auto q = query.gmailQuery()) searchMail(*q);   // "(from:a@x.com OR to:a@x.com) ..."
//     if (auto q = query.slackQuery()) searchSlack(*q);  // "budget hiring after:2026-02-19"
//   }

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "NelvaCore/Calls/CalendarEvent.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"

namespace nelva {

struct ContextQuery {
  std::vector<std::string> keywords;  // distinct lower-case title words, in title order
  std::vector<std::string> names;     // display names of the other attendees
  std::vector<std::string> emails;    // their addresses, as the calendar gives them
  std::vector<std::string> slackLinks;
  std::vector<std::string> notionLinks;
  Date start;

  ContextQuery() = default;
  ContextQuery(std::vector<std::string> keywords, std::vector<std::string> names,
               std::vector<std::string> emails, std::vector<std::string> slackLinks,
               std::vector<std::string> notionLinks, Date start);
  // Keywords: title words of at least three characters that are not stopwords and not only
  // digits, first occurrences only. Names: the other attendees' names that hold no "@". E-mails:
  // their addresses. Links: the notes' Slack message links and the links with a Notion page id.
  explicit ContextQuery(const CalendarEventInfo& event);

  bool operator==(const ContextQuery&) const = default;

  // True when there are no keywords, e-mails or links (names are not searched for).
  bool isEmpty() const;
  // "(from:A OR to:A OR from:B OR to:B) newer_than:30d -in:chats" for the first six addresses,
  // then " {k1 k2 k3 k4}" with up to four keywords; none without addresses.
  std::optional<std::string> gmailQuery() const;
  // Up to three keywords, then " after:yyyy-MM-dd", the local date 14 days before the start in
  // the calendar's zone (the host's by default); none without keywords.
  std::optional<std::string> slackQuery(
      const ZonedCalendar& calendar = ZonedCalendar::current()) const;
  // Up to three keywords; none without keywords.
  std::optional<std::string> notionQuery() const;

  // The web links of a text (https?:// up to whitespace, <, >, ", ', ) or ]), left to right,
  // repeats kept; a trailing full stop or comma stays part of the link.
  static std::vector<std::string> urls(std::string_view text);
  // The 44 title words that never become keywords.
  static const std::unordered_set<std::string>& stopwords();
  // The text lower-cased and cut at every character that is not a letter, a number or "-";
  // empty pieces dropped. Bengali letters, vowel signs and digits stay inside words.
  static std::vector<std::string> words(std::string_view text);
};

}  // namespace nelva
