/*
 * Pins down how ContextItem finds email addresses in free text and how an item is written to JSON
 * and read back. The address tests go from hand-written results to a comparison with a regular
 * expression on random strings, and then to very long runs, so a change to the scanner has to keep
 * both its results and its cost. The JSON tests compare an encoded item with a parsed literal,
 * decode it again, and then break a valid object one key at a time.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Notes/ContextItem.hpp"
#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

TEST(ContextItemEmails, FindsEveryAddressLowerCasedInOrder) {
  struct Case {
    std::string text;
    std::vector<std::string> emails;
  };
  const Case cases[] = {
      {"Rafi Uddin <Rafi@Example.com>, nadia@x.com, Rafi@example.COM",
       {"rafi@example.com", "nadia@x.com", "rafi@example.com"}},
      {"first.last+tag%1@mail.co.uk.", {"first.last+tag%1@mail.co.uk"}},
      {"a@b.c", {}},
      {"a@b.cd9", {"a@b.cd"}},
      {"x@y@z.com", {"y@z.com"}},
      {"@x.com and me@", {}},
      {"one@a.io,two@b.io", {"one@a.io", "two@b.io"}},
      {"name@host-1.example.org.x9.ab", {"name@host-1.example.org.x9.ab"}},
      {"\u09AE\u09BF\u099F\u09BF\u0982 rafi@x.com\u0964", {"rafi@x.com"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ContextItem::emails(c.text), c.emails);
  }
}

TEST(ContextItemEmails, FindsWhatThePatternFinds) {
  static const TextPattern pattern(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})");
  // "co" and "x.io" make whole addresses likely enough to turn up by chance, and the Bangla letter
  // puts a character of several bytes next to them.
  const std::vector<std::string> pieces = {"a", "B", "7", ".", "_", "%",  "+",      "-",
                                           "@", " ", ",", "<", ">", "co", "\u09AE", "x.io"};
  // The fixed seed draws the same strings again on the next run, so a mismatch can be reproduced.
  std::mt19937 random(20260311);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    for (int i = length(random); i > 0; --i) text += pieces[pick(random)];
    std::vector<std::string> expected;
    for (const auto& match : pattern.allMatches(text)) {
      expected.push_back(Unicode::lowercased(match.text));
    }
    SCOPED_TRACE(text);
    // ASSERT stops at the first string that differs, where EXPECT could report up to 4000 of them.
    ASSERT_EQ(ContextItem::emails(text), expected);
  }
}

TEST(ContextItemEmails, ALongRunWithoutAnAddressIsReadInLinearTime) {
  // A backtracking engine would try the local part anew from each of these positions.
  const std::string text = std::string(200000, 'a') + "@" + std::string(200000, 'b');
  EXPECT_TRUE(ContextItem::emails(text).empty());
  // Each leading @ has an empty local part, so the search has to move past all 100,000 before it
  // reaches the one address.
  EXPECT_EQ(ContextItem::emails(std::string(100000, '@') + "a@b.cd"),
            std::vector<std::string>{"a@b.cd"});
}

TEST(ContextItemJson, KeysAreTheFieldNamesAndAbsentOnesAreLeftOut) {
  const ContextItem full{.source = ConnectorID::gmail,
                         .id = "18c2",
                         .title = "Budget",
                         .text = "Numbers attached",
                         .author = "Rafi <rafi@x.com>",
                         .people = {"rafi@x.com", "nadia@x.com"},
                         .url = "https://mail.google.com/mail/u/0/#all/18c2",
                         .date = Date::fromISO8601("2026-03-11T09:30:00Z"),
                         .linked = true};
  const Json json = full;
  EXPECT_EQ(json, JsonFields::parse(R"({"source": "gmail", "id": "18c2", "title": "Budget",
      "text": "Numbers attached", "author": "Rafi <rafi@x.com>",
      "people": ["rafi@x.com", "nadia@x.com"], "url": "https://mail.google.com/mail/u/0/#all/18c2",
      "date": "2026-03-11T09:30:00Z", "linked": true})"));
  EXPECT_EQ(json.get<ContextItem>(), full);

  // Author, url and date have no value here and their keys are left out, while the empty text, the
  // empty people list and the false flag are still written.
  const ContextItem bare{.source = ConnectorID::notion, .id = "p", .title = "Untitled"};
  const Json bareJson = bare;
  EXPECT_EQ(bareJson, JsonFields::parse(R"({"source": "notion", "id": "p", "title": "Untitled",
      "text": "", "people": [], "linked": false})"));
  EXPECT_EQ(bareJson.get<ContextItem>(), bare);
}

TEST(ContextItemJson, RequiredKeysAndTheirTypesAreChecked) {
  const Json good = JsonFields::parse(R"({"source": "slack", "id": "1", "title": "#a",
      "text": "t", "people": [], "linked": false, "author": null})");
  // A null author reads as no author, the same as a missing key.
  EXPECT_FALSE(good.get<ContextItem>().author);
  for (const char* key : {"source", "id", "title", "text", "people", "linked"}) {
    SCOPED_TRACE(key);
    // A fresh copy for each key means exactly one key is missing at a time.
    Json missing = good;
    missing.erase(key);
    EXPECT_THROW(missing.get<ContextItem>(), JsonDecodingError);
  }
  Json unknownSource = good;
  // Source names are matched with their case: "slack" decodes, "Slack" throws.
  unknownSource["source"] = "Slack";
  EXPECT_THROW(unknownSource.get<ContextItem>(), JsonDecodingError);
  Json badDate = good;
  // The date may be absent, as it is in the good object, but a number in its place is an error and
  // not read as no date.
  badDate["date"] = 12;
  EXPECT_THROW(badDate.get<ContextItem>(), JsonDecodingError);
}

}  // namespace
}  // namespace nelva
