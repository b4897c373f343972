/*
 * Checks the JSON form of CaptionTurn in both directions. A turn is encoded and decoded back to an
 * equal value, then hand-written JSON covers optional, unknown, missing and mistyped keys.
 * Decoding faults must carry the path of the offending key, and a time that JSON cannot express
 * must fail while encoding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NelvaCore/Calls/CaptionTurn.hpp"

namespace nelva {
namespace {

TEST(CaptionTurn, EncodesEveryFieldAndRoundTrips) {
  const CaptionTurn turn{
      .start = 12.5, .end = 15, .name = "রহিম", .platform = MeetingPlatform::googleMeet};
  const Json json = turn;
  // Comparing with parsed text pins the key names and the platform's spelling, which a round trip
  // alone would not notice.
  EXPECT_EQ(json, Json::parse(R"({"start":12.5,"end":15,"name":"রহিম","platform":"googleMeet"})"));
  EXPECT_EQ(JsonFields::decode<CaptionTurn>(json), turn);
}

TEST(CaptionTurn, WithoutPlatformTheKeyIsLeftOut) {
  const CaptionTurn turn{.start = 0, .end = 1.25, .name = "Ana"};
  const Json json = turn;
  EXPECT_FALSE(json.contains("platform"));
  EXPECT_EQ(JsonFields::decode<CaptionTurn>(json), turn);
}

TEST(CaptionTurn, DecodesAbsentOrNullPlatformAsNoneAndIgnoresUnknownKeys) {
  for (const char* text :
       {R"({"start":1,"end":2,"name":"Bo"})", R"({"start":1,"end":2,"name":"Bo","platform":null})",
        R"({"start":1.0,"end":2.0,"name":"Bo","speaker":"S1"})"}) {
    SCOPED_TRACE(text);
    // Whole numbers such as 1 must decode into the floating-point times just as 1.0 does.
    EXPECT_EQ(JsonFields::decode<CaptionTurn>(Json::parse(text)),
              (CaptionTurn{.start = 1, .end = 2, .name = "Bo"}));
  }
}

TEST(CaptionTurn, DecodingFaultsNameTheKey) {
  struct Case {
    const char* json;
    const char* path;
  };
  // Each row holds a single fault, so the expected path does not depend on the order in which keys
  // are read.
  const Case cases[] = {
      {R"({"start":1,"end":2})", "name"},
      {R"({"end":2,"name":"Bo"})", "start"},
      {R"({"start":1,"name":"Bo"})", "end"},
      {R"({"start":"1","end":2,"name":"Bo"})", "start"},
      {R"({"start":1,"end":2,"name":7})", "name"},
      {R"({"start":1,"end":2,"name":"Bo","platform":"skype"})", "platform"},
      {R"({"start":1,"end":2,"name":"Bo","platform":1})", "platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      JsonFields::decode<CaptionTurn>(Json::parse(c.json));
      // Without this line, input that decodes without an error would pass unnoticed.
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.path);
    }
  }
}

TEST(CaptionTurn, ATimeThatIsNotFiniteHasNoJsonForm) {
  const CaptionTurn turn{.start = std::numeric_limits<double>::quiet_NaN(), .end = 1, .name = "A"};
  // The error is due when the Json value is built, before anything is written out as text.
  EXPECT_THROW((void)Json(turn), JsonEncodingError);
}

}  // namespace
}  // namespace nelva
