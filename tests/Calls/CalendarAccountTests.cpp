/*
 * Pins down how calendar accounts are classified, named and ordered. A source type and a title go
 * in, and the resulting kind decides both the stored name and whether the account counts as one
 * with meetings. Sorting then builds on that: accounts with meetings come first, titles are
 * compared without regard to case, and the calendars inside an account follow a case-sensitive
 * order of their own. The tests are tables or small lists of plain values, with no state shared
 * between them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Calls/CalendarAccount.hpp"

namespace nelva {
namespace {

TEST(CalendarAccountKind, TableOfNamesAndMeetings) {
  struct Case {
    CalendarAccountKind kind;
    const char* raw;
    const char* display;
    bool meetings;
  };
  // The rows must stand in the order of allValues, because the loop compares the two by index.
  const Case cases[] = {
      {CalendarAccountKind::google, "google", "Google", true},
      {CalendarAccountKind::microsoft, "microsoft", "Microsoft", true},
      {CalendarAccountKind::iCloud, "iCloud", "iCloud", false},
      {CalendarAccountKind::local, "local", "On My Mac", false},
      {CalendarAccountKind::subscribed, "subscribed", "Subscribed", false},
      {CalendarAccountKind::other, "other", "Other", false},
  };
  // Stops the test before the loop could index past the shorter list. A new kind therefore needs a
  // row here.
  ASSERT_EQ(std::size(cases), allValues<CalendarAccountKind>().size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(allValues<CalendarAccountKind>()[i], c.kind);
    EXPECT_EQ(toString(c.kind), c.raw);
    EXPECT_EQ(displayName(c.kind), c.display);
    EXPECT_EQ(hasMeetings(c.kind), c.meetings);
    EXPECT_EQ(Json(c.kind), c.raw);
    EXPECT_EQ(JsonFields::decode<CalendarAccountKind>(Json(c.raw)), c.kind);
  }
  // Stored names match exactly: "icloud" differs from "iCloud" by case, and "Google" is the
  // display name rather than the stored "google". Parsing reports this with an empty result,
  // decoding with an exception.
  EXPECT_FALSE(parseEnum<CalendarAccountKind>("icloud"));
  EXPECT_THROW(JsonFields::decode<CalendarAccountKind>(Json("Google")), JsonDecodingError);
}

TEST(CalendarAccountKind, Classify) {
  struct Case {
    const char* sourceType;
    const char* title;
    CalendarAccountKind expected;
  };
  const Case cases[] = {
      // source types that decide by themselves, whatever the title says
      {"exchange", "someone@gmail.com", CalendarAccountKind::microsoft},
      {"exchange", "iCloud", CalendarAccountKind::microsoft},
      {"mobileMe", "Google", CalendarAccountKind::iCloud},
      {"local", "Outlook", CalendarAccountKind::local},
      {"subscribed", "US Holidays", CalendarAccountKind::subscribed},
      {"birthdays", "Contacts", CalendarAccountKind::subscribed},
      // source types compare exactly
      {"Exchange", "Work", CalendarAccountKind::other},
      // any other source type: the title decides
      {"caldav", "someone@gmail.com", CalendarAccountKind::google},
      {"caldav", "SOMEONE@GMAIL.COM", CalendarAccountKind::google},
      {"caldav", "old@googlemail.com", CalendarAccountKind::google},
      {"caldav", "Work (Google)", CalendarAccountKind::google},
      {"caldav", "gmail.com fan club", CalendarAccountKind::other},
      {"caldav", "someone@gmail.company", CalendarAccountKind::other},
      {"caldav", "Google and Outlook", CalendarAccountKind::google},
      {"caldav", "MICROSOFT 365", CalendarAccountKind::microsoft},
      {"caldav", "Office365 team", CalendarAccountKind::microsoft},
      {"caldav", "me@hotmail.com", CalendarAccountKind::microsoft},
      {"caldav", "me@live.com", CalendarAccountKind::microsoft},
      {"caldav", "Outlook", CalendarAccountKind::microsoft},
      {"caldav", "My iCLOUD", CalendarAccountKind::iCloud},
      {"caldav", "Birthdays", CalendarAccountKind::other},
      {"unknown", "", CalendarAccountKind::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sourceType) + " / " + c.title);
    EXPECT_EQ(classifyCalendarAccount(c.sourceType, c.title), c.expected);
  }
}

TEST(CalendarAccount, IdIsKindAndTitle) {
  EXPECT_EQ((CalendarAccount{.kind = CalendarAccountKind::google, .title = "Work"}.id()),
            "google/Work");
  // The slash stays even when the title is empty, so the kind can still be told from the title.
  EXPECT_EQ((CalendarAccount{.kind = CalendarAccountKind::iCloud, .title = ""}.id()), "iCloud/");
}

TEST(CalendarAccount, SortedPutsMeetingAccountsFirstThenByTitle) {
  const std::vector<CalendarAccount> accounts = {
      {.kind = CalendarAccountKind::iCloud, .title = "A"},
      {.kind = CalendarAccountKind::google, .title = "b"},
      {.kind = CalendarAccountKind::microsoft, .title = "A"},
  };
  const auto sorted = CalendarAccount::sorted(accounts);
  ASSERT_EQ(sorted.size(), 3u);
  // The title, not the kind, orders accounts within a group: "A" comes before "b" although google
  // precedes microsoft in the enum. The iCloud account also has the title "A" but comes last,
  // since it has no meetings.
  EXPECT_EQ(sorted[0].id(), "microsoft/A");
  EXPECT_EQ(sorted[1].id(), "google/b");
  EXPECT_EQ(sorted[2].id(), "iCloud/A");
}

TEST(CalendarAccount, TitlesEqualWhenLowerCasedKeepTheirOrder) {
  const std::vector<CalendarAccount> accounts = {
      {.kind = CalendarAccountKind::other, .title = "Zeta"},
      {.kind = CalendarAccountKind::local, .title = "work", .calendars = {"1"}},
      {.kind = CalendarAccountKind::subscribed, .title = "Work", .calendars = {"2"}},
      {.kind = CalendarAccountKind::other, .title = "alpha"},
  };
  const auto sorted = CalendarAccount::sorted(accounts);
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0].title, "alpha");
  // Both titles lower-case to "work", so the input order has to survive, which needs a stable
  // sort. A comparison by raw bytes would put "Work" before "work", and "Zeta" before "alpha".
  EXPECT_EQ(sorted[1].id(), "local/work");
  EXPECT_EQ(sorted[2].id(), "subscribed/Work");
  EXPECT_EQ(sorted[3].title, "Zeta");
}

TEST(CalendarAccount, CalendarsAreSortedCaseSensitively) {
  const auto sorted = CalendarAccount::sorted(
      {{.kind = CalendarAccountKind::google,
        .title = "Work",
        .calendars = {"team", "Birthdays", "alpha", "Team", "e\u0301t\u00E9", "\u00E9t\u00E9"}}});
  ASSERT_EQ(sorted.size(), 1u);
  // Upper-case Latin letters sort before lower-case ones; a decomposed and a precomposed
  // spelling of one text are equal and keep their order.
  EXPECT_EQ(sorted[0].calendars, (std::vector<std::string>{"Birthdays", "Team", "alpha", "team",
                                                           "e\u0301t\u00E9", "\u00E9t\u00E9"}));
}

}  // namespace
}  // namespace nelva
