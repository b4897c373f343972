/*
 * Turns a calendar event into search terms, and those into query strings for Gmail, Slack and
 * Notion. The event constructor does the filtering: it cuts the title into words, drops the weak
 * ones and sorts the links of the notes by service. The query methods only read the stored fields,
 * take the first few entries, and return none when the field they depend on is empty. Order
 * therefore matters, as early title words and attendees win the limited places.
 */
#include "NelvaCore/Connectors/ContextQuery.hpp"

#include <algorithm>
#include <cstddef>
#include <set>

#include "NelvaCore/Connectors/NotionAPI.hpp"
#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

constexpr std::size_t gmailAddresses = 6;
constexpr std::size_t gmailKeywords = 4;
constexpr std::size_t searchKeywords = 3;
constexpr std::size_t shortestKeyword = 3;
constexpr int slackLookBackDays = 14;
// A message permalink lives under a workspace's own subdomain of this domain.
constexpr std::string_view slackDomain = "slack.com";

// Only the first scalar of a character decides, so combining marks stay with the letter they
// follow. "-" counts, which keeps "check-in" whole, while ":" cuts "1:1" into "1" and "1".
bool isWordCharacter(std::string_view character) {
  const auto first = Unicode::firstScalar(character);
  if (!first) return false;
  return *first == U'-' || Unicode::isAlphabetic(*first) || Unicode::hasNumericType(*first);
}

// "2026" passes, but "q3" and "2026-27" do not, because a letter or "-" is not numeric. An empty
// word would pass; words() never yields one.
bool onlyNumbers(std::string_view word) {
  return std::ranges::all_of(Unicode::graphemes(word), [](std::string_view character) {
    const auto first = Unicode::firstScalar(character);
    return first && Unicode::hasNumericType(*first);
  });
}

bool isSlackMessageLink(std::string_view link) {
  const auto dot = link.find('.');
  if (dot == std::string_view::npos) return false;
  const auto domain = link.find(slackDomain, dot + 1);
  if (domain == std::string_view::npos) return false;
  return link.find("/archives/", domain + slackDomain.size()) != std::string_view::npos;
}

std::string joinedFirst(const std::vector<std::string>& words, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < words.size() && i < count; ++i) {
    if (i > 0) text.push_back(' ');
    text += words[i];
  }
  return text;
}

}  // namespace

ContextQuery::ContextQuery(std::vector<std::string> keywords, std::vector<std::string> names,
                           std::vector<std::string> emails, std::vector<std::string> slackLinks,
                           std::vector<std::string> notionLinks, Date start)
    : keywords(std::move(keywords)),
      names(std::move(names)),
      emails(std::move(emails)),
      slackLinks(std::move(slackLinks)),
      notionLinks(std::move(notionLinks)),
      start(start) {}

ContextQuery::ContextQuery(const CalendarEventInfo& event) : start(event.start) {
  std::set<std::string> seen;
  for (auto& word : words(event.title)) {
    // Length is counted in characters as read, not in bytes. "Q3 Budget review 2026" leaves only
    // "budget": "q3" is too short, "review" is a stopword and "2026" is only digits.
    if (Unicode::graphemeCount(word) < shortestKeyword || stopwords().contains(word) ||
        onlyNumbers(word)) {
      continue;
    }
    // The set takes a copy of the word before the word is moved into keywords, so the insertion
    // has to come first.
    if (seen.insert(word).second) keywords.push_back(std::move(word));
  }
  for (const auto& attendee : event.others()) {
    // Name and address are taken independently, so names and emails can differ in length and must
    // not be paired by index.
    if (attendee.name.find('@') == std::string::npos) names.push_back(attendee.name);
    if (attendee.email) emails.push_back(*attendee.email);
  }
  for (auto& link : urls(event.notes.value_or(""))) {
    // The two tests are independent: a link that passes neither is dropped.
    if (isSlackMessageLink(link)) slackLinks.push_back(link);
    if (NotionAPI::pageID(link)) notionLinks.push_back(link);
  }
}

bool ContextQuery::isEmpty() const {
  return keywords.empty() && emails.empty() && slackLinks.empty() && notionLinks.empty();
}

std::optional<std::string> ContextQuery::gmailQuery() const {
  if (emails.empty()) return std::nullopt;
  std::string terms;
  for (std::size_t i = 0; i < emails.size() && i < gmailAddresses; ++i) {
    if (i > 0) terms += " OR ";
    terms += "from:" + emails[i] + " OR to:" + emails[i];
  }
  // The parentheses keep the address alternatives together, so that the age and chat filters apply
  // to all of them. Gmail reads the braces as "any of these": keywords budget and hiring add "
  // {budget hiring}", and a message needs just one of them.
  std::string query = "(" + terms + ") newer_than:30d -in:chats";
  if (!keywords.empty()) query += " {" + joinedFirst(keywords, gmailKeywords) + "}";
  return query;
}

std::optional<std::string> ContextQuery::slackQuery(const ZonedCalendar& calendar) const {
  if (keywords.empty()) return std::nullopt;
  // The days count back from the meeting's start, not from today: a start on 2026-03-05 gives
  // after:2026-02-19. If the calendar cannot compute the day, the start itself is used.
  const Date since = calendar.addingDays(start, -slackLookBackDays).value_or(start);
  return joinedFirst(keywords, searchKeywords) +
         " after:" + calendar.format(since, "yyyy-MM-dd", ZonedCalendar::posixLocale);
}

std::optional<std::string> ContextQuery::notionQuery() const {
  if (keywords.empty()) return std::nullopt;
  return joinedFirst(keywords, searchKeywords);
}

std::vector<std::string> ContextQuery::urls(std::string_view text) {
  static const TextPattern link(R"(https?://[^\s<>"')\]]+)");
  std::vector<std::string> links;
  for (const auto& match : link.allMatches(text)) links.emplace_back(match.text);
  return links;
}

const std::unordered_set<std::string>& ContextQuery::stopwords() {
  // The set is built once and lives for the rest of the program, so the returned reference stays
  // valid. Entries must be lower case, since they are compared with lower-cased words.
  static const std::unordered_set<std::string> words = {
      "the",      "and",     "for",      "with",       "a",       "an",       "of",       "to",
      "on",       "in",      "at",       "by",         "or",      "x",        "vs",       "meeting",
      "meet",     "call",    "sync",     "weekly",     "daily",   "standup",  "stand-up", "chat",
      "catch",    "catchup", "catch-up", "check",      "checkin", "check-in", "1:1",      "1on1",
      "one",      "review",  "update",   "discussion", "session", "quick",    "team",     "monthly",
      "biweekly", "zoom",    "teams",    "google"};
  return words;
}

std::vector<std::string> ContextQuery::words(std::string_view text) {
  std::vector<std::string> result;
  std::string current;
  // The characters below are views into this string, so it needs a name that outlives the loop.
  const std::string lower = Unicode::lowercased(text);
  for (std::string_view character : Unicode::graphemes(lower)) {
    if (isWordCharacter(character)) {
      current.append(character);
    } else if (!current.empty()) {
      result.push_back(std::move(current));
      // A moved-from string has no specified content, so it is cleared before the next word is
      // gathered.
      current.clear();
    }
  }
  // A word at the very end has no separator after it and is added here.
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

}  // namespace nelva
