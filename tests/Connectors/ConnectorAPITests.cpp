/*
 * Checks the helpers the connectors share for talking to web services: building authorised
 * requests and query addresses, writing and reading dates, telling error bodies from usable
 * answers, and turning HTML into plain text. Most tests run a table of inputs and expected
 * results, with the input in the trace so that a failing row can be found. The HTML conversion is
 * also compared with a second implementation made of regular expressions, on random input, and
 * then given long hostile-looking input whose cost must stay linear.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "NelvaCore/Connectors/ConnectorAPI.hpp"
#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

// ---------------------------------------------------------------------------------------------
// Requests and addresses

TEST(ConnectorAPIGet, AuthorisesAcceptsJsonAndAddsExtraHeaders) {
  // The headers are compared as an ordered list: the two standard ones first, then the extras in
  // the order given.
  const auto request = ConnectorAPI::get("https://example.com/x", "tok-123",
                                         {{"Prefer", "outlook.timezone=\"UTC\""}});
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, "https://example.com/x");
  EXPECT_EQ(request.timeoutSeconds, 60);
  EXPECT_TRUE(request.body.empty());
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Authorization", "Bearer tok-123"},
                                 {"Accept", "application/json"},
                                 {"Prefer", "outlook.timezone=\"UTC\""}}));
  // The lookup ignores case, and a header that was not set gives an empty optional instead of an
  // empty text.
  EXPECT_EQ(request.header("authorization"), "Bearer tok-123");
  EXPECT_FALSE(request.header("Content-Type"));
}

// Names match whatever their case. The first spelling and position stay and the value changes, so
// "X-A: 1" followed by "x-a: 2" leaves one header, "X-A: 2".
TEST(ConnectorAPIGet, AnExtraHeaderOfTheSameNameReplacesTheValue) {
  const auto request = ConnectorAPI::get("https://example.com/x", "t",
                                         {{"accept", "text/html"}, {"X-A", "1"}, {"x-a", "2"}});
  EXPECT_EQ(request.headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Authorization", "Bearer t"}, {"Accept", "text/html"}, {"X-A", "2"}}));
}

// A bare "+" is read as a space by many servers, so it must become %2B, while a real space becomes
// %20. "&", "=" and "#" would end the value early and are encoded too. Characters such as ":",
// "/", "," and "$" stay as they are. Repeated names are kept in order, and an empty query adds no
// question mark.
TEST(ConnectorAPIURL, EncodesEachItemForAQuery) {
  struct Case {
    ConnectorAPI::Pairs query;
    std::string url;
  };
  const Case cases[] = {
      {{{"q", "a+b c"}}, "https://h.example/p?q=a%2Bb%20c"},
      {{{"q", "R&D=1#x"}}, "https://h.example/p?q=R%26D%3D1%23x"},
      {{{"timeMin", "2026-03-11T09:30:00Z"}, {"maxResults", "100"}},
       "https://h.example/p?timeMin=2026-03-11T09:30:00Z&maxResults=100"},
      {{{"$select", "id,subject"}, {"$orderby", "start/dateTime"}},
       "https://h.example/p?$select=id,subject&$orderby=start/dateTime"},
      {{{"q", "from:(a@b.com) -in:chats"}}, "https://h.example/p?q=from:(a@b.com)%20-in:chats"},
      {{{"q", "\u09AE\u09BF\u099F\u09BF\u0982"}},
       "https://h.example/p?q=%E0%A6%AE%E0%A6%BF%E0%A6%9F%E0%A6%BF%E0%A6%82"},
      {{{"a", "1"}, {"a", "2"}}, "https://h.example/p?a=1&a=2"},
      {{}, "https://h.example/p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(ConnectorAPI::url("https://h.example/p", c.query), c.url);
  }
}

TEST(ConnectorAPIURL, ReplacesTheBasesQueryAndRefusesABaseThatIsNoURL) {
  // The base's query is replaced, not merged, so old=1 is gone from the result.
  EXPECT_EQ(ConnectorAPI::url("https://h.example/p?old=1", {{"new", "2"}}),
            "https://h.example/p?new=2");
  // The base is checked even when there are no items to add.
  EXPECT_THROW(ConnectorAPI::url("no scheme here", {}), std::invalid_argument);
}

// ---------------------------------------------------------------------------------------------
// Dates

TEST(ConnectorAPIDates, WritesUTCWithAndWithoutFraction) {
  const Date date = *Date::fromISO8601("2026-03-11T09:30:00.25Z");
  EXPECT_EQ(ConnectorAPI::iso(date), "2026-03-11T09:30:00Z");
  EXPECT_EQ(ConnectorAPI::isoFraction(date), "2026-03-11T09:30:00.250Z");
  // Rounding .9996 to milliseconds gives a full second, which must carry through minute, hour,
  // day, month and year instead of printing a fraction of 1000.
  EXPECT_EQ(ConnectorAPI::isoFraction(*Date::fromISO8601("1999-12-31T23:59:59.9996Z")),
            "2000-01-01T00:00:00.000Z");
  EXPECT_EQ(ConnectorAPI::isoFraction(*Date::fromISO8601("2026-03-11T09:30:00Z")),
            "2026-03-11T09:30:00.000Z");
}

TEST(ConnectorAPIDates, ReadsInternetDateTimes) {
  // The row with +06:00 names the same instant: 15:30 less six hours is 09:30 UTC. A day without a
  // time is refused, as are free text, an empty text and a missing one.
  const Date expected = *Date::fromISO8601("2026-03-11T09:30:00Z");
  struct Case {
    std::optional<std::string> text;
    std::optional<Date> date;
  };
  const Case cases[] = {
      {"2026-03-11T09:30:00Z", expected},
      {"2026-03-11T15:30:00+06:00", expected},
      {"2026-03-11T09:30:00.500Z", expected + 0.5},
      {"2026-03-11", std::nullopt},
      {"11 March 2026", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    EXPECT_EQ(ConnectorAPI::date(c.text), c.date);
  }
}

// ---------------------------------------------------------------------------------------------
// Answers

TEST(ConnectorAPIJson, RecognisesEachServicesErrorBody) {
  // Three shapes count as errors: an error object with its message, a false "ok" with a text
  // error, and an object of kind "error". Each has a fixed text to fall back on when the message
  // is missing or, as with the number 5, not a text. Valid JSON that is not an object is reported
  // like text that does not parse.
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {R"([1, 2])", "The answer was not JSON."},
      {R"("text")", "The answer was not JSON."},
      {R"(not json)", "The answer was not JSON."},
      {"", "The answer was not JSON."},
      {R"({"error": {"code": 401, "message": "Request had invalid credentials."}})",
       "Request had invalid credentials."},
      {R"({"error": {"code": "InvalidAuthenticationToken"}})", "Error"},
      {R"({"error": {"message": 5}})", "Error"},
      {R"({"ok": false, "error": "invalid_auth"})", "invalid_auth"},
      {R"({"ok": false})", "Slack error"},
      {R"({"object": "error", "status": 401, "message": "API token is invalid."})",
       "API token is invalid."},
      {R"({"object": "error"})", "Notion error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    try {
      ConnectorAPI::json(c.body);
      // Reached when the body was accepted; without this line a row that throws nothing would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const OAuthError& error) {
      EXPECT_EQ(error, OAuthError::badResponse(c.message));
      EXPECT_EQ(error.description(), c.message);
    }
  }
}

// Objects that only resemble an error come back unchanged. The text "false" is not the boolean
// false, so that row is an ordinary answer.
TEST(ConnectorAPIJson, ReturnsEveryOtherObject) {
  struct Case {
    std::string body;
  };
  const Case cases[] = {
      {R"({"ok": true, "user": "rafi"})"},
      // A text `error` is no error by itself: Slack's is read only with `ok` false.
      {R"({"error": "invalid_auth"})"},
      {R"({"ok": "false"})"},
      {R"({"object": "list", "results": []})"},
      {R"({})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ConnectorAPI::json(c.body), JsonFields::parse(c.body));
  }
}

// ---------------------------------------------------------------------------------------------
// HTML to plain text

TEST(ConnectorAPIPlain, ParagraphsEntitiesAndLinks) {
  // The address takes the place of the start tag with a space on each side. With the space already
  // after "Agenda" that makes two, and the newline from the final closing tag is trimmed.
  EXPECT_EQ(
      ConnectorAPI::plain("<p>Quarterly&nbsp;review</p><p>Agenda <a href=\"u\">here</a></p>", 2000),
      "Quarterly review\nAgenda  u here");
}

// Tags go before entities are decoded, so the "<b>" that comes out of "&amp;lt;b&amp;gt;"
// survives. "<BR>" is not matched as a line break and vanishes like other tags, joining c and d.
// In "1 < 2 and 3 > 2" the stretch from "<" to ">" counts as a tag, while "<>" holds nothing and
// is kept.
TEST(ConnectorAPIPlain, Cases) {
  struct Case {
    std::optional<std::string> html;
    // Empty when nothing but whitespace is left, so callers need not test for blank text.
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"<br/><div></div>", std::nullopt},
      {"a<br>b<br />c<BR>d",
       "a\nb\nc"
       "d"},
      {"x</div>y", "x\ny"},
      {"&amp;lt;b&amp;gt;", "<b>"},
      {"&quot;Hi&quot; &#39;there&#39; &lt;3", "\"Hi\" 'there' <3"},
      {"<b>bold</b> <i class=\"x\">it</i>", "bold it"},
      {"<a class=\"c\" href=\"https://meet.google.com/abc-defg-hij\" target=\"_blank\">Join</a>",
       "https://meet.google.com/abc-defg-hij Join"},
      // The last href within the start tag is the one the link keeps.
      {"<a href=\"one\" href=\"two\">x</a>", "two x"},
      {"<a href=\"\">empty</a>", "empty"},
      {"1 < 2 and 3 > 2", "1  2"},
      {"<>keep<>", "<>keep<>"},
      {"\n\t text \n", "text"},
      {"inner  runs\n\n stay", "inner  runs\n\n stay"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html.value_or("(none)"));
    EXPECT_EQ(ConnectorAPI::plain(c.html, 2000), c.text);
  }
}

// The limit counts what a reader sees as one character. Each Bangla cluster here is three code
// points and nine bytes, so a cut by bytes or code points would keep far fewer than 2000 and could
// split one.
TEST(ConnectorAPIPlain, LimitCountsCharacters) {
  const std::string longText(5000, 'x');
  EXPECT_EQ(ConnectorAPI::plain(longText, 2000)->size(), 2000u);
  std::string bangla;
  for (int i = 0; i < 3000; ++i) bangla += "\u0995\u09CD\u09B7";  // one character each
  const auto cut = ConnectorAPI::plain(bangla, 2000);
  ASSERT_TRUE(cut);
  EXPECT_EQ(Unicode::graphemeCount(*cut), 2000u);
  EXPECT_EQ(ConnectorAPI::plain("short", 2000), "short");
  // Blankness is judged before the cut, so a limit of 0 gives an empty text and not a missing one.
  EXPECT_EQ(ConnectorAPI::plain("abc", 0), "");
}

// The tag rules written directly with the regular expression engine, to check the scanners
// against.
std::optional<std::string> plainByPatterns(const std::string& html, std::size_t limit) {
  if (html.empty()) return std::nullopt;
  // The greedy part before href makes the last href in the tag win, and the plus asks for at least
  // one character of address.
  static const TextPattern anchor(R"re(<a [^>]*href="([^"]+)"[^>]*>)re");
  static const TextPattern breaks(R"(<br\s*/?>|</p>|</div>)");
  static const TextPattern tag(R"(<[^>]+>)");
  // Links come first and line breaks second, because the general tag pattern below would remove
  // both and lose the address and the newline.
  std::string text = anchor.replacingAll(
      html, [](const TextPattern::Match& m) { return " " + std::string(*m.groups[0]) + " "; });
  text = breaks.replacingAll(text, "\n");
  text = tag.replacingAll(text, "");
  // The order matters, hence a list: "&amp;" first turns "&amp;lt;" into "&lt;", which the next
  // pair turns into "<".
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"&amp;", "&"},
                                                                                 {"&lt;", "<"},
                                                                                 {"&gt;", ">"},
                                                                                 {"&quot;", "\""},
                                                                                 {"&#39;", "'"},
                                                                                 {"&nbsp;", " "}}) {
    text = ConnectorAPI::replacingAll(text, from, to);
  }
  // Trimming follows the decoding, so a space made from "&nbsp;" at either end goes too.
  const std::string_view trimmed = Unicode::trimWhitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(ConnectorAPI::firstCharacters(trimmed, limit));
}

TEST(ConnectorAPIPlain, GivesWhatTheRegularExpressionsGive) {
  // Fragments instead of whole tags, so joining them yields unclosed tags, stray quotes and split
  // attributes that a hand-written scanner could treat differently from the patterns.
  const std::vector<std::string> pieces = {
      "<a ",  "<a",     "href=\"", "\"",   ">",  "<",      "a",    " ", "x",   "<br",   "/",
      "</p>", "</div>", "&amp;",   "&lt;", "\n", "\u09AE", "href", "=", "<b>", "\u00A0"};
  // The fixed seed repeats the same sequence of picks, so a difference can be reproduced.
  std::mt19937 random(20260311);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 30);
  for (int round = 0; round < 4000; ++round) {
    std::string html;
    for (int i = length(random); i > 0; --i) html += pieces[pick(random)];
    SCOPED_TRACE(html);
    // Fatal, so the run ends at the first difference instead of reporting thousands; the trace
    // shows the HTML that caused it.
    ASSERT_EQ(ConnectorAPI::plain(html, 2000), plainByPatterns(html, 2000));
  }
}

TEST(ConnectorAPIPlain, CraftedTagsTakeLinearTime) {
  // Each would take a backtracking engine time quadratic in its length.
  std::string openings;
  for (int i = 0; i < 40000; ++i) openings += "<a href=\"x";
  // No ">" ever comes, so nothing is a tag and the text stays whole; its first ten characters are
  // one opening.
  EXPECT_EQ(ConnectorAPI::plain(openings, 10), "<a href=\"x");
  EXPECT_EQ(ConnectorAPI::plain(std::string(200000, '<') + "x", 3), "<<<");
  std::string manyStarts;
  for (int i = 0; i < 60000; ++i) manyStarts += "<a ";
  // The single ">" closes a tag that began at the very first "<", so all 60000 starts vanish
  // together and "tail" is left.
  EXPECT_EQ(ConnectorAPI::plain(manyStarts + ">tail", 10), "tail");
}

}  // namespace
}  // namespace nelva
