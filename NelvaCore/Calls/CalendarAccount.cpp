/*
 * Sorts calendar accounts into kinds and puts them in display order. A kind comes from the source
 * type if a rule names it, otherwise from the lower-cased title. The kind then selects a row in a
 * constant table, which gives the shown name and whether the account has meetings. That flag is
 * also the first sort criterion, so changing it in the table moves accounts in the list.
 */
#include "NelvaCore/Calls/CalendarAccount.hpp"

#include <algorithm>
#include <utility>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

struct KindRow {
  CalendarAccountKind kind;
  std::string_view displayName;
  bool hasMeetings;
};

constexpr std::array<KindRow, 6> kindRows = {{
    {CalendarAccountKind::google, "Google", true},
    {CalendarAccountKind::microsoft, "Microsoft", true},
    {CalendarAccountKind::iCloud, "iCloud", false},
    {CalendarAccountKind::local, "On My Mac", false},
    {CalendarAccountKind::subscribed, "Subscribed", false},
    {CalendarAccountKind::other, "Other", false},
}};

const KindRow& row(CalendarAccountKind kind) {
  for (const auto& r : kindRows) {
    if (r.kind == kind) return r;
  }
  // A value without a row is treated as the last one, so `other` must stay at the end of the
  // table.
  return kindRows.back();
}

// Source types that decide the kind by themselves, in the order they are tried.
struct SourceRule {
  std::string_view sourceType;
  CalendarAccountKind kind;
};
constexpr std::array<SourceRule, 5> sourceRules = {{
    {"exchange", CalendarAccountKind::microsoft},
    {"mobileMe", CalendarAccountKind::iCloud},
    {"local", CalendarAccountKind::local},
    {"subscribed", CalendarAccountKind::subscribed},
    {"birthdays", CalendarAccountKind::subscribed},
}};

// Google's mail domains, the current one and the older alternative.
constexpr std::array<std::string_view, 2> googleMailSuffixes = {"@gmail.com", "@googlemail.com"};
// "live.com" is the domain of Microsoft's consumer accounts.
constexpr std::array<std::string_view, 5> microsoftWords = {"outlook", "office365", "microsoft",
                                                            "hotmail", "live.com"};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The key that orders texts by their canonical form, scalar by scalar (UTF-8 byte order is
// scalar order).
std::string orderKey(std::string_view text) { return Unicode::canonicalKey(text); }

}  // namespace

std::string_view displayName(CalendarAccountKind kind) { return row(kind).displayName; }

bool hasMeetings(CalendarAccountKind kind) { return row(kind).hasMeetings; }

// The first match wins, so the order of the tests matters: with a source type no rule names, the
// title "Google and Outlook" gives google. Mail suffixes must end the title, while the words may
// stand anywhere in it.
CalendarAccountKind classifyCalendarAccount(std::string_view sourceType, std::string_view title) {
  for (const auto& rule : sourceRules) {
    if (rule.sourceType == sourceType) return rule.kind;
  }
  const std::string t = Unicode::lowercased(title);
  if (contains(t, "google")) return CalendarAccountKind::google;
  for (std::string_view suffix : googleMailSuffixes) {
    if (t.ends_with(suffix)) return CalendarAccountKind::google;
  }
  for (std::string_view word : microsoftWords) {
    if (contains(t, word)) return CalendarAccountKind::microsoft;
  }
  if (contains(t, "icloud")) return CalendarAccountKind::iCloud;
  return CalendarAccountKind::other;
}

// Two accounts of the same kind with the same title share this identity.
std::string CalendarAccount::id() const { return std::string(toString(kind)) + "/" + title; }

std::vector<CalendarAccount> CalendarAccount::sorted(std::vector<CalendarAccount> accounts) {
  for (auto& account : accounts) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(account.calendars.size());
    // Keys are computed once per title, not at each comparison. std::move is only a cast here, so
    // orderKey still reads the full title before emplace_back moves it.
    for (auto& calendar : account.calendars)
      keyed.emplace_back(orderKey(calendar), std::move(calendar));
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    account.calendars.clear();
    for (auto& [key, calendar] : keyed) account.calendars.push_back(std::move(calendar));
  }

  struct Keyed {
    bool meetings;
    std::string title;
    CalendarAccount account;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(accounts.size());
  for (auto& account : accounts) {
    // A braced list is evaluated left to right, so the kind and title are read before the account
    // is moved; keep the account last.
    keyed.push_back({hasMeetings(account.kind), orderKey(Unicode::lowercased(account.title)),
                     std::move(account)});
  }
  // Google "Work", local "Apple" and Microsoft "Acme" come out as Acme, Work, Apple: the flag
  // separates Apple, then the lower-cased titles decide. Equal keys compare false both ways, which
  // lets the stable sort keep their input order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.meetings != b.meetings) return a.meetings;
    return a.title < b.title;
  });
  std::vector<CalendarAccount> result;
  result.reserve(keyed.size());
  for (auto& k : keyed) result.push_back(std::move(k.account));
  return result;
}

}  // namespace nelva
