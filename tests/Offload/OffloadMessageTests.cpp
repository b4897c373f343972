#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "NelvaCore/Offload/OffloadCoding.hpp"
#include "NelvaCore/Offload/OffloadMessages.hpp"

namespace nelva {
namespace {

constexpr const char* session = "0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B";
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Every message, written as the other end reads it: compact, keys in ascending order, optional
// fields left out when absent, slashes plain, UUIDs upper case.
TEST(OffloadMessages, GoldenJsonOfEveryMessage) {
  struct Case {
    std::string written;
    std::string expected;
  };
  const Case cases[] = {
      {OffloadCoding::encode(OffloadHello{.protocolVersion = 1,
                                          .deviceID = "D1",
                                          .deviceName = "Rafi's phone",
                                          .appVersion = "2.0/beta"}),
       R"({"appVersion":"2.0/beta","deviceID":"D1","deviceName":"Rafi's phone","protocolVersion":1})"},
      {OffloadCoding::encode(OffloadHello{.protocolVersion = 1,
                                          .deviceID = "D1",
                                          .deviceName = "P",
                                          .appVersion = "1",
                                          .purpose = "sync"}),
       R"({"appVersion":"1","deviceID":"D1","deviceName":"P","protocolVersion":1,"purpose":"sync"})"},
      {OffloadCoding::encode(OffloadWelcome{.protocolVersion = 1,
                                            .macID = "M",
                                            .macName = "Studio",
                                            .languages = {"english", "bangla"},
                                            .warm = true,
                                            .sync = false}),
       R"({"languages":["english","bangla"],"macID":"M","macName":"Studio","protocolVersion":1,"sync":false,"warm":true})"},
      {OffloadCoding::encode(OffloadStart{.session = "0f6e3c2a-1b4d-4e5f-8a9b-0c1d2e3f4a5b",
                                          .mode = OffloadMode::dictation,
                                          .language = "auto",
                                          .sampleRate = 16000,
                                          .codec = "pcm16le"}),
       R"({"codec":"pcm16le","language":"auto","mode":"dictation","sampleRate":16000,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B"})"},
      {OffloadCoding::encode(OffloadStart{.session = session,
                                          .mode = OffloadMode::meeting,
                                          .language = "bangla",
                                          .sampleRate = 16000,
                                          .codec = "pcm16le",
                                          .appBundleID = "com.apple.Notes"}),
       R"({"appBundleID":"com.apple.Notes","codec":"pcm16le","language":"bangla","mode":"meeting","sampleRate":16000,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B"})"},
      {OffloadCoding::encode(OffloadStop{.session = session, .samples = 48000}),
       R"({"samples":48000,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B"})"},
      {OffloadCoding::encode(OffloadCancel{.session = session}),
       R"({"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B"})"},
      {OffloadCoding::encode(
           OffloadPartial{.session = session, .revision = 2, .text = "আমি \"এখন\""}),
       R"({"revision":2,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B","text":"আমি \"এখন\""})"},
      {OffloadCoding::encode(OffloadFinal{.session = session,
                                          .text = "done",
                                          .language = "english",
                                          .samplesReceived = 16000,
                                          .macFinishMs = 12.5,
                                          .macFlushMs = 3,
                                          .secondPassWaitMs = 0,
                                          .llmUsed = false}),
       R"({"language":"english","llmUsed":false,"macFinishMs":12.5,"macFlushMs":3.0,"samplesReceived":16000,"secondPassWaitMs":0.0,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B","text":"done"})"},
      {OffloadCoding::encode(OffloadFinal{.session = session,
                                          .text = "t",
                                          .language = "bangla",
                                          .samplesReceived = 1,
                                          .macFinishMs = 1,
                                          .macFlushMs = 1,
                                          .secondPassWaitMs = 1,
                                          .llmUsed = true,
                                          .raw = "r",
                                          .saved = true}),
       R"({"language":"bangla","llmUsed":true,"macFinishMs":1.0,"macFlushMs":1.0,"raw":"r","samplesReceived":1,"saved":true,"secondPassWaitMs":1.0,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B","text":"t"})"},
      {OffloadCoding::encode(OffloadErrorMessage{.code = OffloadErrorMessage::Code::busy,
                                                 .message = "another phone is using this Mac"}),
       R"({"code":"busy","message":"another phone is using this Mac"})"},
      {OffloadCoding::encode(OffloadErrorMessage{.code = OffloadErrorMessage::Code::unsupported,
                                                 .message = "v1: dictation, pcm16le, 16 kHz",
                                                 .session = session}),
       R"({"code":"unsupported","message":"v1: dictation, pcm16le, 16 kHz","session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
}

template <class Message>
void expectRoundTrip(const Message& message) {
  EXPECT_EQ(OffloadCoding::decode<Message>(OffloadCoding::encode(message)), message);
}

TEST(OffloadMessages, EveryMessageReadsBackEqual) {
  expectRoundTrip(OffloadHello{.protocolVersion = 1,
                               .deviceID = "d",
                               .deviceName = "n",
                               .appVersion = "a",
                               .purpose = "sync"});
  expectRoundTrip(OffloadWelcome{
      .protocolVersion = 1, .macID = "m", .macName = "n", .languages = {}, .warm = false});
  expectRoundTrip(OffloadStart{.session = session,
                               .mode = OffloadMode::meeting,
                               .language = "x",
                               .sampleRate = 8000,
                               .codec = "opus",
                               .appBundleID = "b"});
  expectRoundTrip(
      OffloadStop{.session = session, .samples = std::numeric_limits<std::int64_t>::max()});
  expectRoundTrip(OffloadCancel{.session = session});
  expectRoundTrip(OffloadPartial{.session = session, .revision = -1, .text = ""});
  expectRoundTrip(OffloadFinal{.session = session,
                               .text = "t",
                               .language = "english",
                               .samplesReceived = 0,
                               .macFinishMs = 0.1,
                               .macFlushMs = 1e-9,
                               .secondPassWaitMs = 1e300,
                               .llmUsed = true,
                               .raw = "",
                               .saved = false});
  for (auto code : allValues<OffloadErrorMessage::Code>()) {
    expectRoundTrip(OffloadErrorMessage{.code = code, .message = "m"});
  }
}

TEST(OffloadMessages, NullAndMissingOptionalKeysAreAbsentUnknownKeysIgnored) {
  const auto hello = OffloadCoding::decode<OffloadHello>(
      R"({"appVersion":"1","deviceID":"d","deviceName":"n","protocolVersion":1,"purpose":null,"extra":[1]})");
  EXPECT_EQ(
      hello,
      (OffloadHello{.protocolVersion = 1, .deviceID = "d", .deviceName = "n", .appVersion = "1"}));
  const auto welcome = OffloadCoding::decode<OffloadWelcome>(
      R"({"languages":["english"],"macID":"m","macName":"n","protocolVersion":1,"warm":true})");
  EXPECT_FALSE(welcome.sync);
  const auto final = OffloadCoding::decode<OffloadFinal>(
      R"({"language":"english","llmUsed":false,"macFinishMs":1,"macFlushMs":2,"samplesReceived":3,"secondPassWaitMs":4,"session":"0f6e3c2a-1b4d-4e5f-8a9b-0c1d2e3f4a5b","text":"t","raw":null})");
  EXPECT_FALSE(final.raw);
  EXPECT_FALSE(final.saved);
  EXPECT_EQ(final.macFinishMs, 1.0) << "a whole number reads into a floating-point field";
  EXPECT_EQ(final.session, session) << "a lower-case UUID reads, and is held in upper case";
}

TEST(OffloadMessages, MalformedMessagesDoNotRead) {
  const std::string start =
      R"("language":"auto","sampleRate":16000,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B")";
  struct Case {
    const char* why;
    std::string json;
    std::string key;  // the key the error names
  };
  const Case cases[] = {
      {"missing codec", "{" + start + R"(,"mode":"dictation"})", "codec"},
      {"null required key", "{" + start + R"(,"mode":"dictation","codec":null})", "codec"},
      {"unknown mode", "{" + start + R"(,"mode":"dictate","codec":"pcm16le"})", "mode"},
      {"mode in another case", "{" + start + R"(,"mode":"Dictation","codec":"pcm16le"})", "mode"},
      {"codec of the wrong type", "{" + start + R"(,"mode":"dictation","codec":16})", "codec"},
      {"integer with a fraction",
       R"({"codec":"pcm16le","language":"auto","mode":"dictation","sampleRate":16000.0,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B"})",
       "sampleRate"},
      {"integer as text",
       R"({"codec":"pcm16le","language":"auto","mode":"dictation","sampleRate":"16000","session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B"})",
       "sampleRate"},
      {"integer beyond 64 bits",
       R"({"codec":"pcm16le","language":"auto","mode":"dictation","sampleRate":9223372036854775808,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B"})",
       "sampleRate"},
      {"session that is no UUID",
       R"({"codec":"pcm16le","language":"auto","mode":"dictation","sampleRate":16000,"session":"0F6E3C2A1B4D4E5F8A9B0C1D2E3F4A5B"})",
       "session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      OffloadCoding::decode<OffloadStart>(c.json);
      ADD_FAILURE() << "decoded";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.key);
    }
  }
  EXPECT_THROW(OffloadCoding::decode<OffloadErrorMessage>(R"({"code":"teapot","message":"m"})"),
               JsonDecodingError);
  EXPECT_THROW(
      OffloadCoding::decode<OffloadFinal>(
          R"({"language":"english","macFinishMs":1,"macFlushMs":2,"samplesReceived":3,"secondPassWaitMs":4,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B","text":"t"})"),
      JsonDecodingError)
      << "llmUsed is required";
  EXPECT_THROW(
      OffloadCoding::decode<OffloadWelcome>(
          R"({"languages":"english","macID":"m","macName":"n","protocolVersion":1,"warm":true})"),
      JsonDecodingError);
  EXPECT_THROW(OffloadCoding::decode<OffloadHello>("{}"), JsonDecodingError);
}

TEST(OffloadMessages, NumbersThatAreNotFiniteAreRefusedBothWays) {
  for (double bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    for (int field = 0; field < 3; ++field) {
      OffloadFinal final{.session = session, .text = "t", .language = "english"};
      (field == 0   ? final.macFinishMs
       : field == 1 ? final.macFlushMs
                    : final.secondPassWaitMs) = bad;
      EXPECT_THROW(OffloadCoding::encode(final), JsonEncodingError);
    }
  }
  // Text that parses beyond the double range would read as infinity.
  EXPECT_THROW(
      OffloadCoding::decode<OffloadFinal>(
          R"({"language":"english","llmUsed":false,"macFinishMs":1e400,"macFlushMs":2,"samplesReceived":3,"secondPassWaitMs":4,"session":"0F6E3C2A-1B4D-4E5F-8A9B-0C1D2E3F4A5B","text":"t"})"),
      JsonDecodingError);
}

TEST(OffloadMessages, EnumerationTexts) {
  EXPECT_EQ(toString(OffloadMode::dictation), "dictation");
  EXPECT_EQ(parseEnum<OffloadMode>("meeting"), OffloadMode::meeting);
  EXPECT_FALSE(parseEnum<OffloadMode>("MEETING"));
  using Code = OffloadErrorMessage::Code;
  for (auto [code, text] : {std::pair{Code::busy, "busy"},
                            {Code::notPaired, "notPaired"},
                            {Code::unsupportedVersion, "unsupportedVersion"},
                            {Code::unsupported, "unsupported"},
                            {Code::protocolError, "protocolError"},
                            {Code::pipeline, "pipeline"}}) {
    EXPECT_EQ(OffloadCoding::encode(OffloadErrorMessage{.code = code, .message = ""}),
              std::string(R"({"code":")") + text + R"(","message":""})");
  }
}

}  // namespace
}  // namespace nelva
