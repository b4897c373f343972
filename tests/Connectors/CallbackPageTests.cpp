/*
 * Checks the HTML page shown in the browser after a connector's sign-in, in its connected, failed
 * and finishing forms. The page is split at newlines and its parts are addressed by index, because
 * the three forms share one layout of 14 lines: title at 4, style sheet at 5, mark at 8, heading
 * at 9, message at 10 and button at 11. Adding or joining a line in the template therefore shifts
 * the indexes in several tests at once. The style sheet and the escaping of text have tests of
 * their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Connectors/CallbackPage.hpp"
#include "NelvaCore/Connectors/ConnectorCatalog.hpp"
#include "NelvaCore/Connectors/NelvaLink.hpp"

namespace nelva {
namespace {

// Splits at each newline and keeps empty pieces: "a\n" gives "a" and "", and an empty page gives
// one empty line. A newline at the page's end would thus raise the counts below to 15.
std::vector<std::string> lines(const std::string& page) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = page.find('\n', at);
    // For the last line end is npos, so the count is huge and substr stops at the end of the text.
    // When at equals the size, substr is still valid and gives an empty string.
    out.push_back(page.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

TEST(CallbackPage, ConnectedPageLineByLine) {
  const auto page = lines(CallbackPage::connected(ConnectorID::googleCalendar).html());
  // Fatal, because the checks below index up to 13 and a shorter page would be read out of range.
  ASSERT_EQ(page.size(), 14u);
  EXPECT_EQ(page[0], "<!doctype html>");
  EXPECT_EQ(page[1], "<html lang=\"en\"><head><meta charset=\"utf-8\">");
  EXPECT_EQ(page[2], "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
  EXPECT_EQ(page[3], "<meta name=\"referrer\" content=\"no-referrer\">");
  EXPECT_EQ(page[4], "<title>Quennavale \u00B7 You\u2019re all set</title>");
  EXPECT_TRUE(page[5].starts_with("<style>:root{color-scheme:light dark;"));
  EXPECT_TRUE(page[5].ends_with("</style></head>"));
  EXPECT_EQ(page[6], "<body><main>");
  EXPECT_EQ(page[7],
            "<div class=\"brand\"><svg width=\"20\" height=\"20\" viewBox=\"0 0 22 22\" "
            "aria-hidden=\"true\" fill=\"none\" stroke=\"var(--shapla)\" "
            "stroke-linecap=\"round\"><path d=\"M3 6H19\" stroke-width=\"2\"/><path d=\"M7.5 "
            "6V13M11 6V17M14.5 6V11\" stroke-width=\"2.4\"/></svg><span>Quennavale</span></div>");
  EXPECT_EQ(page[8],
            "<div class=\"mark ok\" aria-hidden=\"true\"><svg width=\"22\" height=\"22\" "
            "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.4\" "
            "stroke-linecap=\"round\" stroke-linejoin=\"round\"><path d=\"M5 12.5l4.5 4.5L19 "
            "7.5\"/></svg></div>");
  EXPECT_EQ(page[9], "<h1>You\u2019re all set</h1>");
  // The message uses the connector's title, "Google", while the link below carries its identifier,
  // googleCalendar; the two are not interchangeable.
  EXPECT_EQ(page[10], "<p>Google is connected. Open Quennavale to continue.</p>");
  EXPECT_EQ(page[11],
            "<a class=\"button\" href=\"nelva://connected?service=googleCalendar\">Open "
            "Quennavale</a>");
  EXPECT_EQ(page[12],
            "<p class=\"small\">The sign-in went straight to Quennavale on this Mac. You can "
            "close this tab.</p>");
  EXPECT_EQ(page[13], "</main></body></html>");
}

TEST(CallbackPage, FailedPageHasTheBadMarkAndTheErrorLink) {
  const auto page = lines(CallbackPage::failed(ConnectorID::outlookCalendar).html());
  ASSERT_EQ(page.size(), 14u);
  EXPECT_EQ(page[4], "<title>Quennavale \u00B7 Something went wrong</title>");
  // The path draws a cross where the connected page draws a tick, so the outcome does not rest on
  // colour alone.
  EXPECT_EQ(page[8],
            "<div class=\"mark bad\" aria-hidden=\"true\"><svg width=\"20\" height=\"20\" "
            "viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.4\" "
            "stroke-linecap=\"round\"><path d=\"M6.5 6.5l11 11M17.5 6.5l-11 11\"/></svg></div>");
  EXPECT_EQ(page[9], "<h1>Something went wrong</h1>");
  EXPECT_EQ(page[10],
            "<p>Outlook Calendar did not connect. Go back to Quennavale and try again.</p>");
  EXPECT_EQ(page[11],
            "<a class=\"button\" href=\"nelva://error?service=outlookCalendar\">Open "
            "Quennavale</a>");
}

TEST(CallbackPage, FinishingPageLinksWithoutAService) {
  const auto page = lines(CallbackPage::finishing().html());
  ASSERT_EQ(page.size(), 14u);
  EXPECT_EQ(page[4], "<title>Quennavale \u00B7 Almost there</title>");
  EXPECT_TRUE(page[8].starts_with("<div class=\"mark ok\""));
  EXPECT_EQ(page[9], "<h1>Almost there</h1>");
  EXPECT_EQ(page[10],
            "<p>Quennavale is finishing the sign-in. Go back to Quennavale to see it.</p>");
  EXPECT_EQ(page[11], "<a class=\"button\" href=\"nelva://connected\">Open Quennavale</a>");
  // The parser gives nothing for a link without a service, so this button names no connector as
  // connected.
  EXPECT_FALSE(NelvaLink::parse("nelva://connected"));
}

TEST(CallbackPage, StyleSheetHoldsBothColourSchemesAndEveryRuleInOrder) {
  const auto page = lines(CallbackPage::finishing().html());
  const std::string& style = page[5];
  EXPECT_NE(style.find("--shapla:#C42F68"), std::string::npos);
  const std::size_t dark = style.find("@media (prefers-color-scheme: dark){:root{");
  ASSERT_NE(dark, std::string::npos);
  // Searching from dark on keeps a value that stands only in the light scheme from satisfying the
  // check.
  EXPECT_NE(style.find("--shapla:#F27BA3", dark), std::string::npos);
  EXPECT_NE(style.find("--btnOn:#1B171D", dark), std::string::npos);
  std::size_t at = dark;
  for (const char* rule :
       {"*{box-sizing:border-box}", "body{", "main{", ".brand{", ".mark{", ".mark.ok{",
        ".mark.bad{", "h1{", "p{margin:0}", ".button{", ".button:focus-visible{", ".small{"}) {
    SCOPED_TRACE(rule);
    const std::size_t found = style.find(rule, at);
    ASSERT_NE(found, std::string::npos);
    // The next search starts where this rule was found, so a rule that stands only before its
    // predecessor is reported as missing.
    at = found;
  }
  EXPECT_NE(style.find("calc(100vw - 40px)"), std::string::npos);
}

// If "<" were replaced before "&", its own "&lt;" would be escaped again to "&amp;lt;". Text that
// already looks escaped gets no special treatment, so "&lt;" does become "&amp;lt;" and shows on
// the page as typed. Apostrophes and non-ASCII letters pass through unchanged.
TEST(CallbackPage, EscapesAmpersandFirst) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"<script>alert(\"x\")</script>", "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;"},
      {"&lt;", "&amp;lt;"},
      {"&quot;", "&amp;quot;"},
      {"Rafi's \u09AE", "Rafi's \u09AE"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CallbackPage::escaped(c.text), c.escaped);
  }
}

TEST(CallbackPage, EveryConnectedPageNamesItsConnector) {
  // Going through allValues brings a newly added connector under this test without a change here.
  for (ConnectorID id : allValues<ConnectorID>()) {
    SCOPED_TRACE(toString(id));
    const auto page = lines(CallbackPage::connected(id).html());
    EXPECT_EQ(page[10],
              "<p>" + std::string(title(id)) + " is connected. Open Quennavale to continue.</p>");
    // A search instead of a full comparison, since the link sits inside the button's markup.
    EXPECT_NE(page[11].find(NelvaLink::url(NelvaLink::Kind::connected, id)), std::string::npos);
  }
}

}  // namespace
}  // namespace nelva
