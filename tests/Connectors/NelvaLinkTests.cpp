#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "NelvaCore/Connectors/NelvaLink.hpp"

namespace nelva {
namespace {

using Kind = NelvaLink::Kind;

TEST(NelvaLink, BuildsTheLinkOfAKindAndConnector) {
  EXPECT_EQ(NelvaLink::url(Kind::connected, ConnectorID::googleCalendar),
            "nelva://connected?service=googleCalendar");
  EXPECT_EQ(NelvaLink::url(Kind::error, ConnectorID::slack), "nelva://error?service=slack");
  EXPECT_EQ(NelvaLink::scheme, "nelva");
}

TEST(NelvaLink, EveryLinkReadsBack) {
  // Walking the values of both enums covers a newly added kind or connector without a change here.
  for (Kind kind : allValues<Kind>()) {
    for (ConnectorID connector : allValues<ConnectorID>()) {
      SCOPED_TRACE(NelvaLink::url(kind, connector));
      EXPECT_EQ(NelvaLink::parse(NelvaLink::url(kind, connector)),
                (NelvaLink{.kind = kind, .connector = connector}));
    }
  }
}

TEST(NelvaLink, Reading) {
  struct Case {
    std::string url;
    std::optional<NelvaLink> link;
  };
  // Scheme and host ignore case, and a lone trailing slash, a fragment and other query items are
  // accepted. The value is percent-decoded before it is matched, so sl%61ck reads as slack, while
  // a broken escape or a raw space gives an empty result.
  const Case cases[] = {
      {"NELVA://CONNECTED?service=gmail", NelvaLink{Kind::connected, ConnectorID::gmail}},
      {"Nelva://Error?service=outlookCalendar",
       NelvaLink{Kind::error, ConnectorID::outlookCalendar}},
      {"nelva://connected/?service=slack", NelvaLink{Kind::connected, ConnectorID::slack}},
      {"nelva://connected?x=1&service=notion", NelvaLink{Kind::connected, ConnectorID::notion}},
      {"nelva://error?service=slack&service=gmail", NelvaLink{Kind::error, ConnectorID::slack}},
      {"nelva://connected?service=googleMeet#done",
       NelvaLink{Kind::connected, ConnectorID::googleMeet}},
      // The value is case-sensitive, and so is the item's name.
      {"nelva://connected?service=Gmail", std::nullopt},
      {"nelva://connected?Service=gmail", std::nullopt},
      // The first "service" item decides, and it has no value.
      {"nelva://connected?service&service=notion", std::nullopt},
      {"nelva://connected?service=", std::nullopt},
      {"nelva://connected", std::nullopt},
      {"nelva://connected/x?service=slack", std::nullopt},
      {"nelva://opened?service=slack", std::nullopt},
      {"nelva:connected?service=slack", std::nullopt},
      {"https://connected?service=slack", std::nullopt},
      {"nelva-pair://connected?service=slack", std::nullopt},
      {"nelva://connected?service=sl%61ck", NelvaLink{Kind::connected, ConnectorID::slack}},
      {"nelva://connected?service=%zz", std::nullopt},
      {"nelva://connected?service=slack extra", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(NelvaLink::parse(c.url), c.link);
  }
}

TEST(NelvaLink, KindTexts) {
  EXPECT_EQ(toString(Kind::connected), "connected");
  EXPECT_EQ(toString(Kind::error), "error");
  EXPECT_EQ(parseEnum<Kind>("error"), Kind::error);
  // Enum texts match exactly, yet parse accepts "Error" as a host, so it has to fold the case
  // before it looks up the kind.
  EXPECT_FALSE(parseEnum<Kind>("Error"));
}

}  // namespace
}  // namespace nelva
