/*
 * Checks the fixed facts about each MeetingPlatform and the JSON forms built on them. One table
 * lists every platform with its raw name, display name, flags and bundle prefixes, and a single
 * test compares it with the enum's functions. The remaining tests cover MeetingLink, including its
 * hash, and the mapping from the platform names in a BridgeMessage, which differ from the raw
 * names.
 */
#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

#include "NelvaCore/Calls/BridgeMessage.hpp"
#include "NelvaCore/Calls/MeetingLink.hpp"
#include "NelvaCore/Calls/MeetingPlatform.hpp"

namespace nelva {
namespace {

struct PlatformCase {
  MeetingPlatform platform;
  std::string_view raw;
  std::string_view displayName;
  // One value stands for both alwaysOpen() and oneToOneCalls(), which agree for every platform in
  // the table. A platform for which they differ would need two fields here.
  bool flags;
  std::vector<std::string_view> prefixes;
};

// Rows must follow the order of the enum's values, because the test pairs them by index. The order
// of prefixes within a row matters too, as the lists are compared element by element.
const PlatformCase platformCases[] = {
    {MeetingPlatform::googleMeet, "googleMeet", "Google Meet", false, {}},
    {MeetingPlatform::teams, "teams", "Microsoft Teams", false, {"com.microsoft.teams"}},
    {MeetingPlatform::zoom, "zoom", "Zoom", false, {"us.zoom."}},
    {MeetingPlatform::slack, "slack", "Slack huddle", true, {"com.tinyspeck.slackmacgap"}},
    {MeetingPlatform::webex,
     "webex",
     "Webex",
     true,
     {"Cisco-Systems.Spark", "com.webex.meetingmanager", "com.cisco.webexmeetingsapp"}},
    {MeetingPlatform::discord, "discord", "Discord", true, {"com.hnc.Discord"}},
    {MeetingPlatform::whatsApp,
     "whatsApp",
     "WhatsApp",
     true,
     {"net.whatsapp.WhatsApp", "desktop.WhatsApp"}},
    {MeetingPlatform::faceTime, "faceTime", "FaceTime", true, {"com.apple.FaceTime"}},
};

TEST(MeetingPlatform, TableInCaseOrder) {
  // Fails at once when a platform is added without a row, before the loop could read past the end
  // of the table.
  ASSERT_EQ(std::size(platformCases), allValues<MeetingPlatform>().size());
  for (std::size_t i = 0; i < allValues<MeetingPlatform>().size(); ++i) {
    const auto& c = platformCases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(allValues<MeetingPlatform>()[i], c.platform);
    EXPECT_EQ(toString(c.platform), c.raw);
    EXPECT_EQ(parseEnum<MeetingPlatform>(c.raw), c.platform);
    EXPECT_EQ(displayName(c.platform), c.displayName);
    EXPECT_EQ(alwaysOpen(c.platform), c.flags);
    EXPECT_EQ(oneToOneCalls(c.platform), c.flags);
    // Copied into a vector below so that it can be compared with the table's list.
    auto prefixes = bundlePrefixes(c.platform);
    EXPECT_EQ(std::vector<std::string_view>(prefixes.begin(), prefixes.end()), c.prefixes);
    EXPECT_EQ(Json(c.platform), Json(std::string(c.raw)));
    EXPECT_EQ(Json(std::string(c.raw)).get<MeetingPlatform>(), c.platform);
  }
}

TEST(MeetingPlatform, RawValuesAreExact) {
  // Raw names are matched exactly, with no case folding or trimming; they are also the stored JSON
  // values, so a changed spelling would break decoding of existing data.
  for (const char* text : {"GoogleMeet", "googlemeet", "Zoom", "whatsapp", "meet", "", " zoom"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseEnum<MeetingPlatform>(text).has_value());
  }
}

TEST(MeetingPlatform, UnknownJsonValueIsADecodingError) {
  EXPECT_THROW(JsonFields::decode<MeetingPlatform>(Json("skype")), JsonDecodingError);
  EXPECT_THROW(JsonFields::decode<MeetingPlatform>(Json(2)), JsonDecodingError);
}

TEST(MeetingLink, JsonRoundTripAndHash) {
  const MeetingLink link{.platform = MeetingPlatform::whatsApp,
                         .url = "https://call.whatsapp.com/video/AbC_1"};
  const Json json = link;
  EXPECT_EQ(json, Json::parse(
                      R"({"platform":"whatsApp","url":"https://call.whatsapp.com/video/AbC_1"})"));
  EXPECT_EQ(JsonFields::decode<MeetingLink>(json), link);

  // The repeated link collapses into one entry, while the same URL on another platform stays
  // separate, which leaves two.
  std::unordered_set<MeetingLink> set{link, link, {MeetingPlatform::zoom, link.url}};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_NE(link, (MeetingLink{MeetingPlatform::zoom, link.url}));
}

TEST(MeetingLink, DecodingFaults) {
  struct Case {
    const char* json;
    const char* path;
  };
  // The platform is required here, so null is a fault, whereas a CaptionTurn decodes a null
  // platform as none.
  const Case cases[] = {
      {R"({"url":"https://zoom.us/j/1"})", "platform"},
      {R"({"platform":"zoom"})", "url"},
      {R"({"platform":"Zoom","url":"https://zoom.us/j/1"})", "platform"},
      {R"({"platform":"zoom","url":5})", "url"},
      {R"({"platform":null,"url":"x"})", "platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      JsonFields::decode<MeetingLink>(Json::parse(c.json));
      // Makes a row fail when decoding raises no error at all.
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.path);
    }
  }
}

TEST(BridgeMessage, MeetingPlatformOfTheExtensionsNames) {
  struct Case {
    std::optional<std::string> platform;
    std::optional<MeetingPlatform> expected;
  };
  // The message uses "meet" where the enum's raw name is "googleMeet", so parsing it as a raw name
  // would not do. "slack" is a valid raw name and still gives nothing, because only these three
  // names are mapped.
  const Case cases[] = {
      {"meet", MeetingPlatform::googleMeet},
      {"teams", MeetingPlatform::teams},
      {"zoom", MeetingPlatform::zoom},
      {"Meet", std::nullopt},
      {"googleMeet", std::nullopt},
      {"slack", std::nullopt},
      {" zoom", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.platform.value_or("(absent)"));
    BridgeMessage message{.kind = BridgeMessage::Kind::caption, .platform = c.platform};
    EXPECT_EQ(message.meetingPlatform(), c.expected);
  }
}

}  // namespace
}  // namespace nelva
