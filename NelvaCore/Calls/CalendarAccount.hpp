#pragma once

// How the user's calendars are grouped into accounts and ordered for display: accounts that carry
// online meetings (Google, Microsoft) first, then the rest, each by title; an account's calendars
// by title. Pure values and functions; safe on any thread.
//
//   auto kind = classifyCalendarAccount("caldav", "someone@gmail.com");  // google
//   auto accounts = CalendarAccount::sorted({{.kind = kind, .title = "Work",
//                                             .calendars = {"Team", "Me"}}});
//   accounts[0].id();                                                          // "google/Work"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class CalendarAccountKind { google, microsoft, iCloud, local, subscribed, other };

// The raw value is the case name ("iCloud").
template <>
struct EnumTextTable<CalendarAccountKind> {
  static constexpr std::string_view name = "calendar account kind";
  static constexpr std::array<EnumTextEntry<CalendarAccountKind>, 6> entries{
      {{CalendarAccountKind::google, "google"},
       {CalendarAccountKind::microsoft, "microsoft"},
       {CalendarAccountKind::iCloud, "iCloud"},
       {CalendarAccountKind::local, "local"},
       {CalendarAccountKind::subscribed, "subscribed"},
       {CalendarAccountKind::other, "other"}}};
};

// The name shown to the user ("On My Mac").
std::string_view displayName(CalendarAccountKind kind);
// True for google and microsoft only: the kinds whose calendars hold online meetings.
bool hasMeetings(CalendarAccountKind kind);

// The kind of an account from the system calendar's source type and the account's title: the
// source types "exchange", "mobileMe", "local", "subscribed" and "birthdays" decide by themselves
// (compared exactly); any other source type is decided by words and mail domains in the title.
CalendarAccountKind classifyCalendarAccount(std::string_view sourceType, std::string_view title);

struct CalendarAccount {
  CalendarAccountKind kind = CalendarAccountKind::other;
  std::string title;                   // as the system calendar shows it
  std::vector<std::string> calendars;  // the titles of the account's calendars

  // The identity in lists: the kind's raw value, "/", the title ("google/Work").
  std::string id() const;

  // The accounts in display order, each with its calendars sorted by title (case-sensitive):
  // accounts with meetings first, then by title lower-cased; ties keep their input order.
  static std::vector<CalendarAccount> sorted(std::vector<CalendarAccount> accounts);

  bool operator==(const CalendarAccount&) const = default;
};

}  // namespace nelva
