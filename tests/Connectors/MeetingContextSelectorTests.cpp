/*
 * Pins how background items from Slack, Gmail and Notion are scored against a meeting's query,
 * picked under limits and turned into prompt text. The item and query helpers build the inputs
 * around one fixed meeting time, so ages come out the same on each run. The tests follow the path
 * of the data: score rates one item, select ranks and trims a list, line formats one item, and
 * promptBlock joins the lines under a header. The length limit of select is measured on what line
 * produces, so a change to that format also shifts what fits.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/MeetingContextSelector.hpp"

namespace nelva {
namespace {

namespace Selector = MeetingContextSelector;

// Queries carry this as their reference time and item dates are written as offsets from it, so the
// age cases don't depend on the clock. The dereference needs the text to be valid ISO 8601.
const Date meetingStart = *Date::fromISO8601("2026-03-05T10:00:00Z");
constexpr double day = 86'400;

// author and linked aren't parameters; a test that needs one sets it on the returned item. A date
// left out stays empty, which select ranks behind dated items of equal score.
ContextItem item(ConnectorID source, std::string id, std::string title, std::string text = "",
                 std::vector<std::string> people = {}, std::optional<Date> date = std::nullopt) {
  return ContextItem{.source = source,
                     .id = std::move(id),
                     .title = std::move(title),
                     .text = std::move(text),
                     .people = std::move(people),
                     .date = date};
}

ContextQuery query(std::vector<std::string> keywords, std::vector<std::string> names = {},
                   std::vector<std::string> emails = {}) {
  return ContextQuery(std::move(keywords), std::move(names), std::move(emails), {}, {},
                      meetingStart);
}

TEST(MeetingContextSelectorScore, TheScoringRules) {
  const auto fiveKeywords = query({"budget", "hiring", "plan", "acme", "q3"}, {"Rafi Uddin"},
                                  {"Rafi@Acme.com", "nadia@acme.com", "karim@acme.com"});
  // No keyword, name or address of the query occurs in this item, so the 10 expected below comes
  // from the flag alone.
  auto linked = item(ConnectorID::slack, "1", "nothing in common");
  linked.linked = true;
  // Three days old, so inside the 14-day window: 1.5 for "plan" plus 1 for the author gives 2.5,
  // not halved.
  auto withAuthor = item(ConnectorID::notion, "2", "Plan", "", {}, meetingStart + (-3 * day));
  withAuthor.author = "Rafi";
  struct Case {
    const char* name;
    ContextItem item;
    ContextQuery query;
    double score;
  };
  // The numbers add up from 1.5 per matched keyword and 1 per matched person, with people capped
  // at 3. In the five-keyword case that is 5 times 1.5 = 7.5, plus three addresses and a first
  // name cut from 4 to 3, giving 10.5. Letter case is ignored in words and addresses. Past 14 days
  // the score is halved, so 1.0 becomes 0.5 at 15 days. A single match out of several keywords
  // counts 0.6 in Slack but the full 1.5 in Gmail.
  const Case cases[] = {
      {"linked", linked, fiveKeywords, 10},
      {"five keywords and three or more people",
       item(ConnectorID::gmail, "3", "Budget hiring plan", "Acme Q3 numbers from rafi",
            {"rafi@acme.com", "NADIA@acme.com", "karim@acme.com"}),
       fiveKeywords, 10.5},
      {"a first name only", item(ConnectorID::slack, "4", "lunch", "ask rafi"),
       query({"budget", "plan"}, {"Rafi Uddin"}), 1.0},
      {"a first name, 15 days old",
       item(ConnectorID::slack, "5", "lunch", "ask rafi", {}, meetingStart + (-15 * day)),
       query({"budget", "plan"}, {"Rafi Uddin"}), 0.5},
      {"exactly 14 days old is not halved",
       item(ConnectorID::slack, "6", "lunch", "ask rafi", {}, meetingStart + (-14 * day)),
       query({"budget", "plan"}, {"Rafi Uddin"}), 1.0},
      {"people capped at three",
       item(ConnectorID::gmail, "7", "budget plan", "rafi nadia", {"a@x.io", "b@x.io"}),
       query({"budget", "plan"}, {"Rafi", "Nadia"}, {"a@x.io", "B@x.io"}), 6},
      {"a lone keyword in Slack", item(ConnectorID::slack, "8", "budget"),
       query({"budget", "plan"}), 0.6},
      {"a lone keyword in Gmail", item(ConnectorID::gmail, "9", "budget"),
       query({"budget", "plan"}), 1.5},
      {"a lone keyword of a one-keyword query", item(ConnectorID::notion, "10", "budget"),
       query({"budget"}), 1.5},
      {"the author is a word", withAuthor, query({"budget", "plan"}, {"Rafi"}), 2.5},
      {"nothing", item(ConnectorID::slack, "11", "unrelated"), fiveKeywords, 0},
      {"a name without parts counts nothing", item(ConnectorID::slack, "12", "x"),
       query({"budget"}, {"  "}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(Selector::score(c.item, c.query), c.score);
  }
}

TEST(MeetingContextSelectorSelect, OrdersByScoreThenDateAndKeepsTheBudget) {
  // With this query `best` scores 2 times 1.5 plus 1 = 4, `otherSource` 3, and the Gmail items
  // titled "budget" 1.5 each, so among those the date settles the order.
  const auto q = query({"budget", "plan"}, {"Rafi"});
  const auto older = item(ConnectorID::gmail, "a", "budget", "", {}, meetingStart + (-2 * day));
  const auto newer = item(ConnectorID::gmail, "b", "budget", "", {}, meetingStart + (-1 * day));
  const auto undated = item(ConnectorID::gmail, "c", "budget");
  const auto best = item(ConnectorID::slack, "d", "budget plan rafi");
  const auto repeat = item(ConnectorID::gmail, "a", "budget plan rafi");  // same key as `older`
  const auto otherSource = item(ConnectorID::slack, "a", "budget plan");
  const auto weak = item(ConnectorID::slack, "e", "budget");  // 0.6
  const auto chosen = Selector::select(
      std::vector{undated, older, repeat, newer, best, otherSource, weak}, q, 8, 3000);
  std::vector<std::string> keys;
  for (const auto& i : chosen) keys.push_back(std::string(toString(i.source)) + ":" + i.id);
  // Equal scores go newest first, undated last. `repeat` would score 4, but the first item with a
  // given source and id wins, so gmail:a stands where `older` belongs. slack:a survives beside it
  // because the source is part of the key. slack:e is left out although both limits leave room:
  // 0.6 is too low to be picked.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"slack:d", "slack:a", "gmail:b", "gmail:a", "gmail:c"}));
}

TEST(MeetingContextSelectorSelect, CountAndCharacterLimits) {
  const auto q = query({"budget"});
  std::vector<ContextItem> items;
  for (int i = 0; i < 10; ++i)
    items.push_back(item(ConnectorID::gmail, std::to_string(i), "budget"));
  EXPECT_EQ(Selector::select(items, q, 8, 3000).size(), 8u);

  // A line longer than the budget is passed over; a shorter one after it still fits.
  const auto big =
      item(ConnectorID::gmail, "big", "budget", std::string(300, 'x'), {}, meetingStart);
  const auto small = item(ConnectorID::gmail, "small", "budget");
  // The line "- [Gmail] budget" is plain ASCII, so its byte size is also its character count, 16.
  // `big` has the same score and a date, so it ranks first, but its line needs 318.
  const std::size_t smallLength = Selector::line(small).size();
  const auto chosen = Selector::select(std::vector{big, small}, q, 8, smallLength);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].id, "small");
  // Characters, not bytes: a Bangla line fits a budget of its character count.
  const auto bangla = item(ConnectorID::gmail, "bn", "budget", "বাজেট পাঠাও");
  // The line is 49 bytes in UTF-8 but at most 29 code points, so a budget of 36 would reject it if
  // bytes were counted.
  EXPECT_EQ(Selector::select(std::vector{bangla}, q, 8, 36).size(), 1u);
  EXPECT_EQ(Selector::line(bangla), "- [Gmail] budget: বাজেট পাঠাও");
}

TEST(MeetingContextSelectorLine, FormatsSourceTitleAuthorAndBody) {
  auto withAuthor = item(ConnectorID::slack, "1", "#design", "  first\nsecond\t ");
  withAuthor.author = "Nadia";
  auto emptyAuthor = item(ConnectorID::notion, "2", "Plan", " \t\n ");
  // An author that is present but empty still prints " from ", unlike an absent one. The
  // whitespace-only body of this item drops the colon as well.
  emptyAuthor.author = "";
  struct Case {
    ContextItem item;
    std::string line;
  };
  const Case cases[] = {
      {withAuthor, "- [Slack] #design from Nadia: first second"},
      {emptyAuthor, "- [Notion] Plan from "},
      {item(ConnectorID::gmail, "3", "Re: budget", "numbers"), "- [Gmail] Re: budget: numbers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Selector::line(c.item), c.line);
  }
  // Each repeated unit is three code points that count as one character, and the body is cut after
  // 400 of them, between units.
  std::string longText;
  for (int i = 0; i < 450; ++i) longText += "ক্ষ";
  std::string first400;
  for (int i = 0; i < 400; ++i) first400 += "ক্ষ";
  EXPECT_EQ(Selector::line(item(ConnectorID::gmail, "4", "t", longText)),
            "- [Gmail] t: " + first400);
}

TEST(MeetingContextSelectorPromptBlock, HeaderAndOneLinePerItem) {
  // An empty list gives no block at all, so a prompt doesn't get a header with nothing under it.
  EXPECT_FALSE(Selector::promptBlock({}));
  const auto a = item(ConnectorID::gmail, "1", "Budget", "numbers");
  const auto b = item(ConnectorID::slack, "2", "#ops");
  const std::string header =
      "Background from the user's own Slack, Gmail and Notion, picked for this meeting. Use it "
      "only to spell names and understand references; do not add anything to the notes that was "
      "not said in the meeting:";
  EXPECT_EQ(Selector::promptBlock(std::vector{a}), header + "\n- [Gmail] Budget: numbers");
  EXPECT_EQ(Selector::promptBlock(std::vector{a, b}),
            header + "\n- [Gmail] Budget: numbers\n- [Slack] #ops");
}

}  // namespace
}  // namespace nelva
