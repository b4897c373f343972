// The pure parts of the sidecar protocol: line splitting, UTF-8 repair, the "pcm" encoding, the
// reply object and the child's environment.

#include <gtest/gtest.h>

#include <cstring>

#include "NelvaCore/Engines/SidecarProcess.hpp"

namespace nelva {
namespace {

// Feeds hand-made input to the line splitter and to static functions of SidecarProcess and
// compares the results with literals, without a child process. A LineSplitter carries an
// unfinished line from one feed call to the next, so each case gets a fresh one and its chunks go
// in order. The functions take what they need as arguments; the host's environment, for example,
// comes in as a map. Where a test loops over a table, SCOPED_TRACE shows which row failed.
TEST(LineSplitter, KeepsPartialLinesForTheNextChunk) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::vector<std::string>> expected;  // lines returned per chunk
  };
  // The newline is taken off but a '\r' before it stays, so "a\r\n" gives "a\r". In the row that
  // starts with "x", the first two chunks give no lines, "z\nrest" completes "xyz" and keeps
  // "rest", and the lone "\n" then releases "rest". A tail without a newline is not returned.
  const Case cases[] = {
      {{"{\"id\":1", "}\n"}, {{}, {"{\"id\":1}"}}},
      {{"a\nb\nc\n"}, {{"a", "b", "c"}}},
      {{"a\r\n", "\n"}, {{"a\r"}, {""}}},
      {{"tail without end"}, {{}}},
      {{"x", "y", "z\nrest", "\n"}, {{}, {}, {"xyz"}, {"rest"}}},
      {{""}, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.chunks));
    LineSplitter splitter;
    // Stops the test on a mistyped row, because the loop below indexes the expected lists by chunk
    // number.
    ASSERT_EQ(c.chunks.size(), c.expected.size());
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(splitter.feed(c.chunks[i]), c.expected[i]) << "chunk " << i;
    }
  }
}

TEST(LineSplitter, LineLongerThanTheLimitOverflowsAndEndsTheLines) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // all lines returned, in order
    bool overflowed;
  };
  // The limit of 4 counts the bytes before the newline: "abcd\n" passes and "abcde\n" does not. An
  // unfinished tail counts too, so "ab", "cd", "e" overflows at five bytes with no newline seen.
  // Once overflowed, the splitter drops even a short line such as "ok".
  const Case cases[] = {
      {"a line of exactly the limit", {"abcd\n"}, {"abcd"}, false},
      {"one byte more", {"abcde\n"}, {}, true},
      {"a line spread over chunks", {"ab", "cd", "\n"}, {"abcd"}, false},
      {"a tail that never ends grows past the limit", {"ab", "cd", "e"}, {}, true},
      {"lines before the long one still come", {"ok\nabcdef"}, {"ok"}, true},
      {"nothing after an overflow", {"abcdefgh", "\nok\n"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineSplitter splitter(4);
    std::vector<std::string> lines;
    for (const std::string& chunk : c.chunks) {
      // Lines are pooled over all chunks, since here only their order matters and not which call
      // returned them.
      for (std::string& line : splitter.feed(chunk)) lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(splitter.overflowed(), c.overflowed);
  }
}

TEST(LineSplitter, ReplacesInvalidUTF8InALine) {
  LineSplitter splitter;
  // The byte FF cannot occur in UTF-8. It comes out as U+FFFD, the bytes EF BF BD, so the repair
  // already happens inside feed.
  EXPECT_EQ(splitter.feed("ok \xFF\n"), std::vector<std::string>{"ok \xEF\xBF\xBD"});
}

TEST(ReplacingInvalidUTF8, OneReplacementPerMaximalInvalidSubpart) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  // The number of replacements depends on how far a sequence was still valid. E0 A6 is a proper
  // start of a three-byte character, so both bytes share one replacement. ED may not be followed
  // by A0, so ED A0 80 falls apart into three. The literal with "b" is split in two because the
  // hex escape would otherwise take the b as another digit.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xE0\xA6\xAC\xE0\xA6\xBE", "\xE0\xA6\xAC\xE0\xA6\xBE"},  // Bengali, valid
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                  // a four-byte scalar
      {"a\x80"
       "b",
       "a" + r + "b"},                      // lone continuation byte
      {"\xC0\xAF", r + r},                  // overlong lead bytes
      {"\xE0\xA6", r},                      // truncated at the end
      {"\xE0\xA6x", r + "x"},               // truncated before ASCII
      {"\xED\xA0\x80", r + r + r},          // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF8", r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    EXPECT_EQ(replacingInvalidUTF8(c.input), c.expected);
  }
}

TEST(SidecarEncode, IsBase64OfLittleEndianFloats) {
  struct Case {
    std::vector<float> samples;
    std::string expected;
  };
  // The rows cover each padding length: 4 bytes end in "==", 8 bytes in "=", and 12 bytes need
  // none.
  const Case cases[] = {
      {{}, ""},
      {{1.0f}, "AACAPw=="},             // 00 00 80 3F
      {{1.0f, -2.0f}, "AACAPwAAAMA="},  // ... 00 00 00 C0
      {{0.0f, 0.5f, 0.25f}, "AAAAAAAAAD8AAIA+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(SidecarProcess::encode(c.samples), c.expected);
  }
}

TEST(SidecarEncode, CoversEveryByteValue) {
  // Sixty-four floats whose bytes run through 0..255 exercise every Base64 digit.
  std::vector<float> samples(64);
  std::vector<unsigned char> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(i);
  // Copies the bytes as they are instead of converting numbers. The last float, made of FC FD FE
  // FF, is a NaN on a little-endian host, so encode must keep bit patterns and not only values.
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  const std::string text = SidecarProcess::encode(samples);
  // 256 bytes are 85 groups of three and one byte over, so 86 groups of four digits make 344. The
  // last eight digits, from 336, stand for the bytes FC to FF. A shorter text must stop here,
  // since substr throws when its start lies past the end.
  ASSERT_EQ(text.size(), 344u);
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  EXPECT_EQ(text.substr(336), "/P3+/w==");
}

TEST(SidecarObject, ReadsTheWholeReplyBackOrGivesAnEmptyObject) {
  SidecarProcess::Reply reply{{"text", std::string("hi")},
                              {"_json", std::string(R"({"id":3,"ok":true,"segments":[[0,1,2]]})")}};
  // The result comes from parsing the text under "_json", which is how a nested list such as
  // "segments" can be reached.
  const Json full = SidecarProcess::object(reply);
  EXPECT_EQ(full["segments"], Json::parse("[[0,1,2]]"));
  EXPECT_EQ(full["id"], 3);

  // In turn: no "_json" at all, a number in its place, text that does not parse, and valid JSON
  // that is an array. Each gives an empty object, not null or an exception.
  const SidecarProcess::Reply broken[] = {
      {},
      {{"_json", 4.0}},
      {{"_json", std::string("not json")}},
      {{"_json", std::string("[1,2]")}},
  };
  for (const auto& r : broken) EXPECT_EQ(SidecarProcess::object(r), Json::object());
}

TEST(SidecarChildEnvironment, SetsRemovesAndKeepsAsTheChildNeeds) {
  const Environment host{{"PYTHONPATH", "/evil"},   {"PYTHONHOME", "/x"}, {"PYTHONSTARTUP", "/y"},
                         {"PYTHONUNBUFFERED", "0"}, {"HOME", "/home/u"},  {"HF_HUB_OFFLINE", "0"}};
  const Environment child = SidecarProcess::childEnvironment(host);
  // Comparing the whole map also catches a variable that should have been dropped. The offline and
  // unbuffered settings replace the host's "0", while "2" threads is only a default.
  EXPECT_EQ(child, (Environment{{"HOME", "/home/u"},
                                {"HF_HUB_OFFLINE", "1"},
                                {"OMP_NUM_THREADS", "2"},
                                {"PYTHONNOUSERSITE", "1"},
                                {"PYTHONUNBUFFERED", "1"},
                                {"TRANSFORMERS_OFFLINE", "1"}}));
  // A thread count from the host wins over the default, even when it is empty: the key's presence
  // decides, not its value.
  EXPECT_EQ(SidecarProcess::childEnvironment({{"OMP_NUM_THREADS", "8"}}).at("OMP_NUM_THREADS"),
            "8");
  EXPECT_EQ(SidecarProcess::childEnvironment({{"OMP_NUM_THREADS", ""}}).at("OMP_NUM_THREADS"), "");
}

TEST(SidecarChildEnvironment, StandardErrorPassesThroughWhenTheLogVariableIsPresent) {
  EXPECT_FALSE(SidecarProcess::passesStandardError({}));
  EXPECT_TRUE(SidecarProcess::passesStandardError({{"NELVA_SIDECAR_LOG", ""}}));
  EXPECT_TRUE(SidecarProcess::passesStandardError({{"NELVA_SIDECAR_LOG", "1"}}));
}

TEST(SidecarFailure, PrintsItsDescriptionAndComparesByIt) {
  SidecarProcess::Failure failure("sidecar exited");
  EXPECT_STREQ(failure.what(), "sidecar exited");
  EXPECT_EQ(failure, SidecarProcess::Failure("sidecar exited"));
  EXPECT_FALSE(failure == SidecarProcess::Failure("terminated"));
}

TEST(SidecarReplyFields, ReadTextsAndNumbersByType) {
  SidecarProcess::Reply reply{{"text", std::string("x")}, {"id", 3.0}};
  EXPECT_EQ(SidecarProcess::text(reply, "text"), "x");
  // A field of another type reads as none, just like a missing one; the number is not turned into
  // text.
  EXPECT_EQ(SidecarProcess::text(reply, "id"), std::nullopt);
  EXPECT_EQ(SidecarProcess::number(reply, "id"), 3.0);
  EXPECT_EQ(SidecarProcess::number(reply, "missing"), std::nullopt);
}

}  // namespace
}  // namespace nelva
