/*
 * Checks how MeetingLinkDetector recognises a meeting platform from free text, an application's
 * bundle identifier or a browser tab. find() takes a list of optional texts and returns the first
 * link with its platform and its URL as written. The two platform() overloads return only the
 * platform; the one for tabs looks at the URL as well as the title. Most tests are tables of input
 * and expected result, with an empty optional for "nothing recognised".
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "NelvaCore/Calls/MeetingLinkDetector.hpp"

namespace nelva {

// GoogleTest finds PrintTo through the namespace of the argument's type, so both overloads must
// stay in nelva itself and not move into the unnamed namespace below. They make failed comparisons
// readable.
static void PrintTo(MeetingPlatform platform, std::ostream* os) { *os << toString(platform); }
static void PrintTo(const MeetingLink& link, std::ostream* os) {
  *os << toString(link.platform) << " " << link.url;
}

namespace {

using Texts = std::vector<std::optional<std::string>>;
using enum MeetingPlatform;

// Returns an optional so that the result compares directly with what find() returns and fits the
// tables below.
std::optional<MeetingLink> link(MeetingPlatform platform, std::string url) {
  return MeetingLink{platform, std::move(url)};
}

// Keeps the pattern list in step with the enum: a new platform without a pattern, or one in
// another position, fails here.
TEST(MeetingLinkDetector, OnePatternPerPlatformInCaseOrder) {
  const auto& patterns = MeetingLinkDetector::patterns();
  // An assertion, not an expectation, because the loop indexes both lists with the same counter.
  ASSERT_EQ(patterns.size(), allValues<MeetingPlatform>().size());
  for (std::size_t i = 0; i < patterns.size(); ++i)
    EXPECT_EQ(patterns[i].first, allValues<MeetingPlatform>()[i]);
}

struct LinkCase {
  std::string text;
  std::optional<MeetingLink> expected;
};

TEST(MeetingLinkDetector, LinksOfEachPlatform) {
  // How much of a URL is kept depends on the platform. Meet, Discord and WhatsApp links end after
  // their code or ids, so "?authuser=1" and a third Discord id are dropped, while Zoom, Teams,
  // Slack, Webex and FaceTime links keep what follows, which may hold a password or key. The rows
  // without a result are near misses: a Zoom host with two subdomain labels, a Slack client page,
  // a Discord link with one id, or "jXphp", which shows that the dot in "j.php" is literal.
  const LinkCase cases[] = {
      {"Join https://meet.google.com/abc-defg-hij now",
       link(googleMeet, "https://meet.google.com/abc-defg-hij")},
      {"http://meet.google.com/abcdefghij?authuser=1",
       link(googleMeet, "http://meet.google.com/abcdefghij")},
      {"https://meet.google.com/abc--def", link(googleMeet, "https://meet.google.com/abc")},
      {"https://meet.google.com/", std::nullopt},
      {"https://teams.microsoft.com/l/meetup-join/19%3ameeting_N2E%40thread.v2/0?context=%7b%7d",
       link(teams,
            "https://teams.microsoft.com/l/meetup-join/19%3ameeting_N2E%40thread.v2/"
            "0?context=%7b%7d")},
      {"https://teams.live.com/meet/9876543210",
       link(teams, "https://teams.live.com/meet/9876543210")},
      {"https://teams.microsoft.com/v2/?meetingjoin=true",
       link(teams, "https://teams.microsoft.com/v2/?meetingjoin=true")},
      {"https://teams.microsoft.com/channel/19abc", std::nullopt},
      {"https://teams.microsoft.com/meet", std::nullopt},
      {"https://us02web.zoom.us/j/81234567890?pwd=Ab12",
       link(zoom, "https://us02web.zoom.us/j/81234567890?pwd=Ab12")},
      {"https://zoom.us/my/ana.ruiz", link(zoom, "https://zoom.us/my/ana.ruiz")},
      {"https://agency.zoomgov.com/wc/160123", link(zoom, "https://agency.zoomgov.com/wc/160123")},
      {"open zoommtg://zoom.us/join?confno=123&pwd=x",
       link(zoom, "zoommtg://zoom.us/join?confno=123&pwd=x")},
      {"https://zoom.us/x/123", std::nullopt},
      {"https://a.b.zoom.us/j/1", std::nullopt},
      {"https://app.slack.com/huddle/T01ABC/C02DEF",
       link(slack, "https://app.slack.com/huddle/T01ABC/C02DEF")},
      {"https://acme-co.slack.com/huddle/T1/C2?x=1",
       link(slack, "https://acme-co.slack.com/huddle/T1/C2?x=1")},
      {"https://app.slack.com/client/T1/C2", std::nullopt},
      {"https://acme.webex.com/meet/ana", link(webex, "https://acme.webex.com/meet/ana")},
      {"https://acme.my.webex.com/acme/j.php?MTID=m12",
       link(webex, "https://acme.my.webex.com/acme/j.php?MTID=m12")},
      {"https://webex.com/webappng/sites/acme",
       link(webex, "https://webex.com/webappng/sites/acme")},
      {"https://acme.webex.com/jXphp?MTID=1", std::nullopt},
      {"https://discord.com/channels/123/456/789",
       link(discord, "https://discord.com/channels/123/456")},
      {"https://ptb.discord.com/channels/1/2",
       link(discord, "https://ptb.discord.com/channels/1/2")},
      {"https://canary.discordapp.com/channels/1/2x",
       link(discord, "https://canary.discordapp.com/channels/1/2")},
      {"https://discord.com/channels/\u09E7\u09E8/\u09E9",
       link(discord, "https://discord.com/channels/\u09E7\u09E8/\u09E9")},
      {"https://discord.com/channels/123", std::nullopt},
      {"https://call.whatsapp.com/voice/AbC_d-9",
       link(whatsApp, "https://call.whatsapp.com/voice/AbC_d-9")},
      {"https://call.whatsapp.com/video/x1?y",
       link(whatsApp, "https://call.whatsapp.com/video/x1")},
      {"https://call.whatsapp.com/chat/abc", std::nullopt},
      {"https://facetime.apple.com/join#v=1&p=AbC&k=dEf",
       link(faceTime, "https://facetime.apple.com/join#v=1&p=AbC&k=dEf")},
      {"ftp://meet.google.com/abc", std::nullopt},
      {"no link here", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each text is passed as a list of one, so no other text can supply the link.
    EXPECT_EQ(MeetingLinkDetector::find({c.text}), c.expected);
  }
}

TEST(MeetingLinkDetector, WhatEndsALink) {
  // White space, quotes and angle brackets end a link, and a no-break space counts as white space.
  // Closing punctuation is then removed from the end, repeatedly if needed: "123)." loses both
  // characters. The same characters inside the link stay, so "1]2." loses only its dot.
  const LinkCase cases[] = {
      {"(see https://zoom.us/j/123),", link(zoom, "https://zoom.us/j/123")},
      {"https://zoom.us/j/123).", link(zoom, "https://zoom.us/j/123")},
      {"https://zoom.us/j/1]2.", link(zoom, "https://zoom.us/j/1]2")},
      {"https://zoom.us/j/123;;", link(zoom, "https://zoom.us/j/123")},
      {"<a href=\"https://zoom.us/j/123\">join</a>", link(zoom, "https://zoom.us/j/123")},
      {"<https://zoom.us/j/123>", link(zoom, "https://zoom.us/j/123")},
      {"https://zoom.us/j/123\nPasscode: 1", link(zoom, "https://zoom.us/j/123")},
      {"https://zoom.us/j/123\u00A0next", link(zoom, "https://zoom.us/j/123")},
      // A mark on the closing parenthesis makes it another character, which stays.
      {"https://zoom.us/j/123)\u0301", link(zoom, "https://zoom.us/j/123)\u0301")},
      // The Kelvin sign folds to k, but a meeting code is ASCII.
      {"https://meet.google.com/abc\u212Adef", link(googleMeet, "https://meet.google.com/abc")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MeetingLinkDetector::find({c.text}), c.expected);
  }
}

// The host and code match in any case, but the URL is returned without folding; only the final dot
// goes.
TEST(MeetingLinkDetector, CaseIsIgnoredAndKeptAsWritten) {
  EXPECT_EQ(MeetingLinkDetector::find({"HTTPS://MEET.GOOGLE.COM/ABC-DEFG-HIJ."}),
            link(googleMeet, "HTTPS://MEET.GOOGLE.COM/ABC-DEFG-HIJ"));
}

TEST(MeetingLinkDetector, TheLeftmostLinkOfATextWins) {
  const std::string meetFirst =
      "Dial in: https://meet.google.com/abc-defg-hij or the backup https://zoom.us/j/1";
  // 36 dots and a space put the Zoom link at offset 37, and the Meet link follows at 62. The Zoom
  // link must win although Meet comes earlier in the pattern list.
  const std::string zoomAtFifty =
      std::string(50 - 14, '.') + " https://zoom.us/j/99 " + "and https://meet.google.com/x";
  // Position decides, not the order of the patterns or the value of the link: "j/2" wins over
  // "j/1" because it stands first. The Bengali row checks that positions still compare correctly
  // after text that isn't ASCII.
  const LinkCase cases[] = {
      {meetFirst, link(googleMeet, "https://meet.google.com/abc-defg-hij")},
      {"Backup https://zoom.us/j/1 primary https://meet.google.com/abc",
       link(zoom, "https://zoom.us/j/1")},
      {"https://zoom.us/j/2 https://zoom.us/j/1", link(zoom, "https://zoom.us/j/2")},
      {"ব্যাকআপ https://teams.live.com/meet/1 মূল https://call.whatsapp.com/voice/a",
       link(teams, "https://teams.live.com/meet/1")},
      {zoomAtFifty, link(zoom, "https://zoom.us/j/99")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MeetingLinkDetector::find({c.text}), c.expected);
  }
}

// Texts are searched in the order given, and absent, empty or linkless ones are skipped. A link in
// an earlier text wins whatever its platform, so WhatsApp beats Meet in the third check.
TEST(MeetingLinkDetector, TheFirstTextWithALinkWins) {
  EXPECT_EQ(MeetingLinkDetector::find(
                {std::nullopt, "", "Agenda at https://meet.google.com/abc-defg-hij."}),
            link(googleMeet, "https://meet.google.com/abc-defg-hij"));
  EXPECT_EQ(MeetingLinkDetector::find({"Room 4", "https://zoom.us/j/5"}),
            link(zoom, "https://zoom.us/j/5"));
  EXPECT_EQ(
      MeetingLinkDetector::find({"https://call.whatsapp.com/voice/a", "https://meet.google.com/b"}),
      link(whatsApp, "https://call.whatsapp.com/voice/a"));
  EXPECT_EQ(MeetingLinkDetector::find({}), std::nullopt);
  EXPECT_EQ(MeetingLinkDetector::find({std::nullopt, "", "nothing"}), std::nullopt);
}

TEST(MeetingLinkDetector, PlatformFromBundleIdentifier) {
  struct Case {
    const char* bundleID;
    std::optional<MeetingPlatform> expected;
  };
  // Identifiers are matched by prefix and with exact case. "com.microsoft.teams2" is therefore
  // still Teams, while "us.zoom" is not Zoom, since the prefix includes the dot after it.
  const Case cases[] = {
      {"us.zoom.xos", zoom},
      {"us.zoom.anything.else", zoom},
      {"US.ZOOM.xos", std::nullopt},
      {"us.zoom", std::nullopt},
      {"com.microsoft.teams", teams},
      {"com.microsoft.teams2", teams},
      {"com.microsoft.Teams", std::nullopt},
      {"com.tinyspeck.slackmacgap", slack},
      {"Cisco-Systems.Spark", webex},
      {"com.cisco.webexmeetingsapp", webex},
      {"com.webex.meetingmanager", webex},
      {"com.hnc.Discord", discord},
      {"net.whatsapp.WhatsApp", whatsApp},
      {"desktop.WhatsApp", whatsApp},
      {"com.apple.FaceTime", faceTime},
      {"com.apple.Safari", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundleID);
    EXPECT_EQ(MeetingLinkDetector::platform(c.bundleID), c.expected);
  }
}

TEST(MeetingLinkDetector, PlatformFromBrowserTab) {
  struct Case {
    const char* title;
    std::optional<std::string> url;
    std::optional<MeetingPlatform> expected;
  };
  // A meeting link in the URL overrides the title, as in the row with a Teams title and a Zoom
  // URL. A URL that is absent, empty or without a meeting link leaves the decision to the title.
  // Title rules differ in strictness: "Meet" needs a spaced dash after it, "FaceTime" counts only
  // at the start, "Teams" and "- Zoom" need exact case, whereas "WEBEX" and "SLACK" show matches
  // that ignore it. A huddle title alone is not enough to name Slack.
  const Case cases[] = {
      {"Meet - abc-defg-hij", std::nullopt, googleMeet},
      {"Meet \u2013 abc-defg-hij", std::nullopt, googleMeet},
      {" \tMeet - abc-defg-hij", std::nullopt, googleMeet},
      {"meet - abc-defg-hij", std::nullopt, std::nullopt},
      {"Meet -abc", std::nullopt, std::nullopt},
      {"Join at meet.google.com/abc", std::nullopt, googleMeet},
      {"Weekly sync | Microsoft Teams", std::nullopt, teams},
      {"Chat | Teams", std::nullopt, teams},
      {"Chat | teams", std::nullopt, std::nullopt},
      {"Zoom Meeting", std::nullopt, zoom},
      {"Zoom Workplace", std::nullopt, zoom},
      {"Team sync - Zoom", std::nullopt, zoom},
      {"team sync - zoom", std::nullopt, std::nullopt},
      {"Huddle in #general - ACME - SLACK", std::nullopt, slack},
      {"Huddle with Ana", std::nullopt, std::nullopt},
      {"Cisco WEBEX meeting", std::nullopt, webex},
      {"FaceTime with Ana", std::nullopt, faceTime},
      {"Call on FaceTime", std::nullopt, std::nullopt},
      {"Weekly sync | Microsoft Teams", "https://us02web.zoom.us/j/123", zoom},
      {"General", "https://discord.com/channels/1/2", discord},
      {"WhatsApp", "https://call.whatsapp.com/video/abc", whatsApp},
      {"Meet - abc", "https://example.com/", googleMeet},
      {"Meet - abc", "", googleMeet},
      {"Inbox", "https://example.com/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Keeps an absent URL distinct from an empty one. The view points into the table's string,
    // which outlives the call.
    const std::optional<std::string_view> url =
        c.url ? std::optional<std::string_view>(*c.url) : std::nullopt;
    EXPECT_EQ(MeetingLinkDetector::platform(c.title, url), c.expected);
  }
}

}  // namespace
}  // namespace nelva
