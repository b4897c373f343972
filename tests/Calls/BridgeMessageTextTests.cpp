// The text form of bridge messages, read and written without a JSON tree, held to the tree forms:
// from_json over the parsed tree for reading, the compact writer over to_json for writing.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "NelvaCore/Calls/BridgeMessage.hpp"

namespace nelva {
namespace {

std::optional<BridgeMessage> treeDecode(std::string_view text) {
  try {
    return JsonFields::decode<BridgeMessage>(JsonFields::parseObject(text));
  } catch (const JsonDecodingError&) {
    return std::nullopt;
  }
}

std::string describe(const std::optional<BridgeMessage>& message) {
  return message ? JsonFields::compact(Json(*message)) : "unreadable";
}

void expectSameAsTheTree(std::string_view payload) {
  const auto fromText = decodeBridgeMessage(payload);
  const auto fromTree = treeDecode(payload);
  EXPECT_EQ(fromText, fromTree) << "text " << describe(fromText) << ", tree " << describe(fromTree);
  if (fromText && fromTree) {
    EXPECT_EQ(encodeBridgeMessage(*fromText), JsonFields::compact(Json(*fromTree)));
  }
}

// Every rule of the tree decoder, the JSON grammar included.
TEST(BridgeMessageText, ReadsEveryPayloadAsTheTreeDecoderDoes) {
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  const std::string payloads[] = {
      // the fields, their types and their absence
      R"({"kind":"hello"})",
      R"({"kind":"caption","platform":"meet","id":"c1","name":"Rahim","text":"hello",)"
      R"("start":1700000000000,"end":1700000001500.5,"names":["A","B"],"selfName":"Me",)"
      R"("version":"1.2"})",
      R"({"kind":"participants","names":[]})",
      R"({"kind":"participants","names":null,"selfName":null,"start":null,"id":null})",
      R"({"kind":"left","names":["a",["b"]]})",
      R"({"kind":"left","names":["a",{"b":1}]})",
      R"({"kind":"left","names":["a",null]})",
      R"({"kind":"left","names":["a",true]})",
      R"({"kind":"left","names":"a"})",
      R"({"kind":"left","names":{}})",
      R"({"kind":"left","name":["a"]})",
      R"({"kind":"left","name":{"a":1}})",
      R"({"kind":"left","name":false})",
      R"({"kind":"left","start":"1"})",
      R"({"kind":"left","start":[1]})",
      R"({"kind":"left","start":true})",
      R"({"kind":null})",
      R"({"kind":1})",
      R"({"kind":["caption"]})",
      R"({"kind":"Caption"})",
      R"({"kind":"caption "})",
      R"({"kind":"bye"})",
      R"({"Kind":"caption"})",
      R"({"text":"no kind"})",
      R"({})",
      // keys given twice: the last one counts, a wrong type included
      R"({"kind":"bye","kind":"left"})",
      R"({"kind":"left","kind":"bye"})",
      R"({"kind":"left","start":"x","start":2})",
      R"({"kind":"left","start":2,"start":"x"})",
      R"({"kind":"left","names":[1],"names":["a"]})",
      R"({"kind":"left","names":["a"],"names":null})",
      R"({"kind":"left","text":"a","text":null})",
      // unknown keys with values of every kind, and known keys deeper down
      R"({"kind":"left","unknown":{"kind":"bye","x":[1,{"y":null}]},"more":[true,false,null]})",
      R"({"extra":"first","kind":"caption","z":-1.5e-3,"":""})",
      R"({"kind":"left","inner":{"names":[1],"start":"x"}})",
      R"({"kind":"left","deep":)" + deep + "}",
      R"({"kind":"left","deep":)" + deep.substr(0, 30000) + "}",
      // numbers
      R"({"kind":"left","start":0,"end":-0})",
      R"({"kind":"left","start":-0.0,"end":1E3})",
      R"({"kind":"left","start":1.5e+2,"end":2.5E-2})",
      R"({"kind":"left","start":123456789012345678901234567890})",
      R"({"kind":"left","start":18446744073709551615,"end":-9223372036854775808})",
      R"({"kind":"left","start":18446744073709551616,"end":-9223372036854775809})",
      R"({"kind":"left","start":1e400})",
      R"({"kind":"left","start":-1e400})",
      R"({"kind":"left","start":1e-400,"end":-1e-400})",
      R"({"kind":"left","start":4e-320})",
      R"({"kind":"left","start":0.000000000000e99999999999})",
      R"({"kind":"left","start":0.0001e400})",
      R"({"kind":"left","start":1000e-403})",
      R"({"kind":"left","start":01})",
      R"({"kind":"left","start":1.})",
      R"({"kind":"left","start":.5})",
      R"({"kind":"left","start":+1})",
      R"({"kind":"left","start":1e})",
      R"({"kind":"left","start":-})",
      R"({"kind":"left","start":1x})",
      R"({"kind":"left","start":NaN})",
      R"({"kind":"left","start":Infinity})",
      // strings and escapes
      R"({"kind":"left","text":"\"\\\/\b\f\n\r\t\u00e9\u00C9\u0000"})",
      R"({"kind":"left","text":"\ud83d\ude00 \u09AE"})",
      R"({"kind":"left","text":"\ud83d"})",
      R"({"kind":"left","text":"\ude00"})",
      R"({"kind":"left","text":"\ud83d\u0041"})",
      R"({"kind":"left","text":"\u12"})",
      R"({"kind":"left","text":"\x41"})",
      R"({"\u006bind":"left"})",
      "{\"kind\":\"left\",\"text\":\"a\tb\"}",
      "{\"kind\":\"left\",\"text\":\"a\x7F b\"}",
      "{\"kind\":\"left\",\"text\":\"\xE0\xA6\x86\xF0\x9F\x98\x80\"}",
      "{\"kind\":\"left\",\"text\":\"\xC3\"}",
      "{\"kind\":\"left\",\"text\":\"\xC0\xAF\"}",
      "{\"kind\":\"left\",\"text\":\"\xED\xA0\x80\"}",
      "{\"kind\":\"left\",\"text\":\"\xF4\x90\x80\x80\"}",
      "{\"kind\":\"left\",\"text\":\"\xE0\x80\xAF\"}",
      "{\"kind\":\"left\",\"x\":\"\xFF\"}",
      "{\"kind\":\"left\",\"\xFF\":1}",
      "{\"kind\":\"left\",\"text\":\"open",
      // the text around the object
      " \t\r\n{\"kind\":\"left\"} \n",
      "\xEF\xBB\xBF{\"kind\":\"left\"}",
      "\xEF\xBB{\"kind\":\"left\"}",
      " \xEF\xBB\xBF{\"kind\":\"left\"}",
      R"({"kind":"left"}{})",
      R"({"kind":"left"} x)",
      R"({"kind":"left",})",
      R"({"kind":"left",,"a":1})",
      R"({"kind" "left"})",
      R"({kind:"left"})",
      R"({'kind':'left'})",
      R"({"kind":"left","a":[1,]})",
      R"({"kind":"left","a":[1 2]})",
      R"({"kind":"left","a":{"b"}})",
      R"({"kind":"left","a":{"b":}})",
      R"({"kind":"left","a":tru})",
      R"({"kind":"left","a":nul})",
      std::string("{\"kind\":\"left\"}\0", 16),
      std::string("{\"kind\":\"left\"} \0 junk", 22),
      std::string("{\"kind\":\0\"left\"}", 16),
      "",
      " ",
      "[]",
      "\"hello\"",
      "null",
      "1",
      "{",
      "}",
  };
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload.size() > 200 ? payload.substr(0, 60) + "..." : payload);
    expectSameAsTheTree(payload);
  }
}

// Many texts near real ones, each a few random edits away, read both ways. The edits favour the
// bytes that matter to JSON, so most of them break the text in some way worth comparing.
TEST(BridgeMessageText, ReadsMutatedPayloadsAsTheTreeDecoderDoes) {
  const std::string seeds[] = {
      R"({"kind":"caption","platform":"meet","id":"c1","name":"Rahim Uddin",)"
      R"("text":"আমরা শুরু করি, \"ok\"\n","start":1700000000000,"end":1.7000000025e12,)"
      R"("names":["A","রহিম"],"selfName":null,"version":"1.2","x":{"y":[true,false]}})",
      R"({"kind":"participants","names":["Ana","Me"],"selfName":"Me","start":-0.5E-3})",
      R"({ "kind" : "left" , "u" : [ { } , [ ] , "\u09AE\ud83d\ude00" ] })",
  };
  const std::string alphabet = "{}[]\":,.-+0123456789eE tfnulr\\\n\tabc\x80\xBF\xC3\xE0\xF0\xFF";
  std::mt19937 random(20240501);
  int readable = 0;
  const int rounds = 6000;
  for (int round = 0; round < rounds; ++round) {
    std::string text = seeds[round % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
      }
    }
    SCOPED_TRACE(text);
    expectSameAsTheTree(text);
    readable += decodeBridgeMessage(text).has_value();
  }
  // Both outcomes are common, so both ways of reading were really compared.
  EXPECT_GT(readable, rounds / 20);
  EXPECT_LT(readable, rounds - rounds / 20);
}

TEST(BridgeMessageText, WritesTheTextOfTheCompactWriter) {
  const double numbers[] = {0.0,
                            -0.0,
                            1.0,
                            -2.5,
                            0.1,
                            1.0 / 3.0,
                            1e-5,
                            0.0001,
                            0.001234,
                            1234.5678,
                            1700000000000.0,
                            1700000001500.5,
                            9007199254740992.0,
                            9007199254740994.0,
                            1e15,
                            123456789012345.0,
                            1234567890123456.0,
                            1e16,
                            1e21,
                            1.5e300,
                            5e-324,
                            4e-320,
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::max()};
  std::vector<BridgeMessage> messages;
  for (double number : numbers) {
    messages.push_back({.kind = BridgeMessage::Kind::caption, .start = number, .end = -number});
  }
  const std::string texts[] = {
      "",
      "plain",
      "quote \" and backslash \\ and slash /",
      "line\nbreak\r\ttab\b\f",
      std::string("nul \0 and \x01 \x1F \x7F", 15),
      "আমরা আজকের মিটিং শুরু করি",
      "\U0001F600 \u2028 \uFFFD",
  };
  for (const auto& text : texts) {
    messages.push_back({.kind = BridgeMessage::Kind::left,
                        .platform = text,
                        .id = text,
                        .name = text,
                        .text = text,
                        .names = std::vector<std::string>{text, text},
                        .selfName = text,
                        .version = text});
  }
  messages.push_back({.kind = BridgeMessage::Kind::hello});
  messages.push_back(
      {.kind = BridgeMessage::Kind::participants, .names = std::vector<std::string>{}});
  for (const auto& message : messages) {
    const std::string expected = JsonFields::compact(Json(message));
    SCOPED_TRACE(expected);
    EXPECT_EQ(encodeBridgeMessage(message), expected);
    EXPECT_EQ(decodeBridgeMessage(encodeBridgeMessage(message)), message);
  }
}

// Numbers from all over the range of doubles, by their bits: each is written so that it reads
// back to the very same value, and nearly always in the compact writer's own digits (the two
// may choose different digits, both exact, for a few values).
TEST(BridgeMessageText, WritesEveryFiniteNumberSoThatItReadsBack) {
  std::mt19937_64 random(7);
  int written = 0;
  int sameText = 0;
  for (int i = 0; i < 20000; ++i) {
    const double value = std::bit_cast<double>(random());
    if (!std::isfinite(value)) continue;
    const BridgeMessage message{.kind = BridgeMessage::Kind::left, .start = value};
    const std::string line = encodeBridgeMessage(message);
    ++written;
    sameText += line == JsonFields::compact(Json(message));
    const auto back = decodeBridgeMessage(line);
    ASSERT_TRUE(back.has_value()) << line;
    ASSERT_TRUE(back->start.has_value()) << line;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*back->start), std::bit_cast<std::uint64_t>(value))
        << line;
  }
  EXPECT_GT(sameText, written * 99 / 100);
}

TEST(BridgeMessageText, BytesThatAreNotUTF8AreWrittenAsReplacementCharacters) {
  const BridgeMessage message{.kind = BridgeMessage::Kind::caption,
                              .name = "caf\xE9",
                              .text =
                                  "a\xFF"
                                  "b\xE0\xA6"
                                  "c",
                              .names = std::vector<std::string>{"\xC0\xAF"}};
  const std::string line = encodeBridgeMessage(message);
  const auto back = decodeBridgeMessage(line);
  ASSERT_TRUE(back.has_value()) << line;
  EXPECT_EQ(back->name, "caf\uFFFD");
  EXPECT_EQ(back->text, "a\uFFFDb\uFFFDc");
  EXPECT_EQ(back->names, std::vector<std::string>{"\uFFFD\uFFFD"});
}

TEST(BridgeMessageText, ATimeThatIsNotFiniteIsRefusedAsTheTreeRefusesIt) {
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    const BridgeMessage message{.kind = BridgeMessage::Kind::caption, .end = bad};
    EXPECT_THROW(encodeBridgeMessage(message), JsonEncodingError);
    Json tree;
    EXPECT_THROW(to_json(tree, message), JsonEncodingError);
  }
}

}  // namespace
}  // namespace nelva
