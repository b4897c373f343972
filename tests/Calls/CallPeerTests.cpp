/*
 * Checks how CallPeer gets the other person's name out of a call window's title. name() looks for
 * a candidate in a title, with the platform as an optional hint, clean() turns a raw candidate
 * into a name or rejects it, and best() picks one name from a map of counts. An empty optional
 * stands for "no name" throughout. The Bengali and accented inputs make sure that text is measured
 * and compared by character, not by byte or scalar.
 */
#include <gtest/gtest.h>

#include <string>

#include "NelvaCore/Calls/CallPeer.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

using enum MeetingPlatform;

// Without a platform only the title patterns can find a name, since the application-name rule
// needs to know which application to look for.
struct TitleCase {
  std::string title;
  std::optional<MeetingPlatform> platform;
  std::optional<std::string> expected;
};

TEST(CallPeer, NamesFromWindowTitles) {
  // The application name must match exactly and follow a spaced separator: "Ana - FaceTime" gives
  // Ana, but "Ana-FaceTime" and "Ana - facetime" give nothing. A Zoom suffix gives nothing even
  // when the platform is zoom. "Call with Ana" followed by a WhatsApp suffix needs no platform,
  // because clean() drops that suffix by itself.
  const TitleCase cases[] = {
      {"Video call with Ana Ruiz", std::nullopt, "Ana Ruiz"},
      {"FaceTime Audio call with Bo", std::nullopt, "Bo"},
      {"calling with Cy", std::nullopt, "Cy"},
      {"  Call with Dee\n", std::nullopt, "Dee"},
      {"Huddle with Ana", std::nullopt, "Ana"},
      {"FaceTime with Ana", std::nullopt, "Ana"},
      {"Calling Ana\u2026", std::nullopt, "Ana"},
      {"Calling Ana...", std::nullopt, "Ana"},
      {"Ana - Video call", std::nullopt, "Ana"},
      {"Ana \u2014 FaceTime Video call", std::nullopt, "Ana"},
      {"Ana, voice call", std::nullopt, "Ana"},
      {"In call: Ana", std::nullopt, "Ana"},
      {"Call \u2013 Ana", std::nullopt, "Ana"},
      {"Discord | @ana", std::nullopt, "ana"},
      {"@ana \u2013 Discord", std::nullopt, "ana"},
      {"@ana", std::nullopt, "ana"},
      {"Call with রহিম", std::nullopt, "রহিম"},
      // The first matching pattern decides, even when its candidate is no name.
      {"Call with Unknown", std::nullopt, std::nullopt},
      {"Call with Ringing", std::nullopt, std::nullopt},
      {"Call with +1 555 0100", std::nullopt, std::nullopt},
      {"Call with #general", std::nullopt, std::nullopt},
      {"Call with Ana \u2013 WhatsApp", std::nullopt, "Ana"},
      // No pattern: the platform's application name after a separator.
      {"Ana \u2013 WhatsApp", whatsApp, "Ana"},
      {"Ana \u2013 WhatsApp", teams, std::nullopt},
      {"Ana \u2013 WhatsApp", std::nullopt, std::nullopt},
      {"Ana | Slack", slack, "Ana"},
      {"Ana \u2014 Webex", webex, "Ana"},
      {"Ana - FaceTime", faceTime, "Ana"},
      {"Ana - facetime", faceTime, std::nullopt},
      {"Ana-FaceTime", faceTime, std::nullopt},
      {"Ana \u2013 Zoom", zoom, std::nullopt},
      {"Slack", slack, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" \n\t", std::nullopt, std::nullopt},
      {"Inbox", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(CallPeer::name(c.title, c.platform), c.expected);
  }
}

TEST(CallPeer, LengthLimitsCountCharacters) {
  // "Call with Ana" is 13 characters; the dots are trimmed from the name.
  EXPECT_EQ(CallPeer::name("Call with Ana" + std::string(86, '.'), std::nullopt), "Ana");
  // 13 + 87 = 100 characters is already too long, so a title must stay below 100. The dots count
  // towards that length although they would be trimmed from the name.
  EXPECT_EQ(CallPeer::name("Call with Ana" + std::string(87, '.'), std::nullopt), std::nullopt);
  // রহিম is 3 characters of 4 scalars: 99 characters, though 100 scalars and 108 bytes.
  const std::string title = "Call with \u09B0\u09B9\u09BF\u09AE" + std::string(86, '.');
  // 10 characters of prefix, 3 of name and 86 dots make 99. Asserting this first ensures that the
  // next check really sits at the limit.
  ASSERT_EQ(Unicode::graphemeCount(title), 99u);
  EXPECT_EQ(CallPeer::name(title, std::nullopt), "\u09B0\u09B9\u09BF\u09AE");
  // Sixty Bengali characters of several scalars each are short enough.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "\u0995\u09BF";  // কি
  EXPECT_EQ(CallPeer::clean(sixty), sixty);
  // The limit for a name is inclusive, unlike the one for a title: 60 characters pass, here as 120
  // scalars, and the lone consonant is the 61st.
  EXPECT_EQ(CallPeer::clean(sixty + "\u0995"), std::nullopt);
  EXPECT_EQ(CallPeer::clean(std::string(60, 'a')), std::string(60, 'a'));
  EXPECT_EQ(CallPeer::clean(std::string(61, 'a')), std::nullopt);
}

TEST(CallPeer, Cleaning) {
  struct Case {
    std::string candidate;
    std::optional<std::string> expected;
  };
  // The rows pin the order of the steps. Trimming comes before the suffix check, so "Ana -
  // WhatsApp." gives Ana, and is not repeated after it, so "Ana. - WhatsApp" keeps its dot. Each
  // application's suffix is dropped at most once, WhatsApp before Webex, which is why the two
  // mixed rows differ. Words such as "me" or "ZOOM" are refused in any case. Two digits among four
  // characters are refused, three among seven pass. A newline is not trimmed here.
  const Case cases[] = {
      {" .Ana Ruiz\u2026, ", "Ana Ruiz"},
      {"|\u2014Ana\u2013-;:", "Ana"},
      {"\tAna\u00A0", "Ana"},
      {"Ana\n", "Ana\n"},
      {"Ana \u2013 WhatsApp", "Ana"},
      {"Ana - WhatsApp", "Ana"},
      {"Ana \u2013 FaceTime", "Ana"},
      {"Ana | Discord", "Ana"},
      {"Ana \u2013 Webex", "Ana"},
      {"Ana - Discord - Discord", "Ana - Discord"},
      {"Ana - WhatsApp - WhatsApp", "Ana - WhatsApp"},
      {"Ana - WhatsApp \u2013 Webex", "Ana - WhatsApp"},
      {"Ana \u2013 Webex - WhatsApp", "Ana"},
      {"Ana - WhatsApp.", "Ana"},
      {"Ana. - WhatsApp", "Ana."},
      {"Ana \u2013 whatsapp", "Ana \u2013 whatsapp"},
      {"ZOOM", std::nullopt},
      {"Video Call", std::nullopt},
      {"No answer", std::nullopt},
      {"me", std::nullopt},
      {"Camera.", std::nullopt},
      {"#general", std::nullopt},
      {"Ana #2", "Ana #2"},
      {"12ab", std::nullopt},
      {"123abcd", "123abcd"},
      {"\u09E7\u09E8\u09E9\u09EA", std::nullopt},
      {"...", std::nullopt},
      {"", std::nullopt},
      // The trim takes whole characters only: the mark stays with its hyphen.
      {"Ana -\u0301", "Ana -\u0301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.candidate);
    EXPECT_EQ(CallPeer::clean(c.candidate), c.expected);
  }
}

TEST(CallPeer, BestIsTheMostFrequentName) {
  struct Case {
    const char* name;
    std::map<std::string, int> counts;
    std::optional<std::string> expected;
  };
  // The comparison is by bytes, so the last row also pins which spelling comes back for a merged
  // name: the decomposed one, which is first in the map's order. Ties go to the smaller code
  // point, hence "Zed" before "ana".
  const Case cases[] = {
      {"tie broken by code point order", {{"Bo", 3}, {"Ana", 3}, {"Cy", 1}}, "Ana"},
      {"highest count", {{"Ana", 1}, {"Bo", 4}, {"Cy", 2}}, "Bo"},
      {"upper case sorts first", {{"ana", 2}, {"Zed", 2}}, "Zed"},
      {"one name", {{"রহিম", 1}}, "রহিম"},
      {"empty", {}, std::nullopt},
      // Composed and decomposed spellings are one name: 2 + 2 beats 3.
      {"canonical spellings count together",
       {{"Jos\u00E9", 2}, {"Jose\u0301", 2}, {"Ana", 3}},
       "Jose\u0301"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CallPeer::best(c.counts), c.expected);
  }
}

TEST(CallPeer, BestTieUsesCanonicalComposition) {
  // U+00C5 (Å composed) sorts after "B" by code point; decomposed, A + U+030A would sort before
  // it. After composition the composed form decides.
  EXPECT_EQ(CallPeer::best({{"A\u030A", 1}, {"B", 1}}), "B");
}

}  // namespace
}  // namespace nelva
