#include <gtest/gtest.h>

#include "NelvaCore/Calls/BridgeMessage.hpp"

namespace nelva {
namespace {

TEST(BridgeMessage, DecodesEveryField) {
  auto message = decodeBridgeMessage(
      R"({"kind":"caption","platform":"meet","id":"c1","name":"Rahim","text":"hello",)"
      R"("start":1700000000000,"end":1700000001500.5,"names":["A","B"],"selfName":"Me",)"
      R"("version":"1.2","unknown":{"x":1}})");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, (BridgeMessage{.kind = BridgeMessage::Kind::caption,
                                     .platform = "meet",
                                     .id = "c1",
                                     .name = "Rahim",
                                     .text = "hello",
                                     .start = 1700000000000.0,
                                     .end = 1700000001500.5,
                                     .names = std::vector<std::string>{"A", "B"},
                                     .selfName = "Me",
                                     .version = "1.2"}));
}

TEST(BridgeMessage, UnreadablePayloads) {
  const char* cases[] = {
      "",
      "[]",
      "\"hello\"",
      "{",
      R"({})",
      R"({"kind":"Hello"})",
      R"({"kind":"bye"})",
      R"({"kind":null})",
      R"({"kind":1})",
      R"({"kind":"caption","start":"1700"})",
      R"({"kind":"caption","end":true})",
      R"({"kind":"caption","name":5})",
      R"({"kind":"participants","names":["a",1]})",
      R"({"kind":"participants","names":["a",null]})",
      R"({"kind":"participants","names":"a"})",
      "{\"kind\":\"caption\",\"text\":\"\xc3\"}",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(decodeBridgeMessage(c).has_value());
  }
}

TEST(BridgeMessage, NullAndMissingAreBothAbsent) {
  auto withNull = decodeBridgeMessage(R"({"kind":"participants","names":null,"selfName":null})");
  auto without = decodeBridgeMessage(R"({"kind":"participants"})");
  ASSERT_TRUE(withNull && without);
  EXPECT_EQ(*withNull, *without);
  EXPECT_FALSE(withNull->names.has_value());
}

TEST(BridgeMessage, EncodingLeavesAbsentFieldsOut) {
  BridgeMessage m{.kind = BridgeMessage::Kind::left, .platform = "zoom"};
  EXPECT_EQ(encodeBridgeMessage(m), R"({"kind":"left","platform":"zoom"})");
  BridgeMessage caption{.kind = BridgeMessage::Kind::caption, .text = "line\nbreak", .start = 5};
  const std::string line = encodeBridgeMessage(caption);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(decodeBridgeMessage(line), caption);
}

}  // namespace
}  // namespace nelva
