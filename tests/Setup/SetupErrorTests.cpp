// The setup errors' sentences, byte counts as setup writes them, and the web-address reading
// that setup's rules stand on.

#include <gtest/gtest.h>

#include "NelvaCore/Setup/SetupError.hpp"
#include "NelvaCore/Setup/WebAddress.hpp"

namespace nelva {
namespace {

TEST(SetupError, EachCaseSaysItsSentence) {
  struct Case {
    SetupError error;
    const char* description;
  };
  // The file name in an http error is the last path component, without the query and with percent
  // escapes decoded: "a%20b.tar.gz" reads "a b.tar.gz". Sizes go through the same wording as
  // SetupFormat, so 1 and -1 are both singular and 0 reads "Zero KB".
  const Case cases[] = {
      {SetupError::http(404, "https://huggingface.co/o/m/resolve/main/model.bin?x=1"),
       "The server said 404 for model.bin."},
      {SetupError::http(-1, "file:///tmp/a%20b.tar.gz"), "The server said -1 for a b.tar.gz."},
      {SetupError::gated("https://huggingface.co/o/m/resolve/main/model.bin"),
       "This model needs your Hugging Face token, and its terms accepted on its page."},
      {SetupError::sizeMismatch("model.bin", 1'500'000, 12),
       "model.bin: expected 1.5 MB, got 12 bytes."},
      {SetupError::sizeMismatch("model.bin", 1, -1), "model.bin: expected 1 byte, got -1 byte."},
      {SetupError::checksumMismatch("tokens.txt"),
       "tokens.txt did not match its checksum; it will download again."},
      {SetupError::notEnoughSpace(4'600'000'000, 0), "Needs 4.6 GB free; Zero KB available."},
      {SetupError::unsupportedMac("Needs a newer system."), "Needs a newer system."},
      {SetupError::failed("The runtime did not start."), "The runtime did not start."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.error.description(), c.description);
    // Code that catches only std::exception must see the same sentence through what().
    EXPECT_STREQ(c.error.what(), c.description);
  }
  EXPECT_EQ(SetupError::http(404, "https://a/x"), SetupError::http(404, "https://a/x"));
  EXPECT_NE(SetupError::http(404, "https://a/x"), SetupError::http(403, "https://a/x"));
  // Both errors read "x", so the kind has to take part in the comparison.
  EXPECT_NE(SetupError::unsupportedMac("x"), SetupError::failed("x"));
  EXPECT_EQ(toString(SetupError::checksumMismatch("f").kind()), "checksumMismatch");
}

TEST(SetupFormat, WritesFileSizesInThousands) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  // Units step by 1000, and halves round away from zero: 1499 gives 1 KB, 1500 gives 2 KB and
  // -2500 gives -3 KB. Kilobytes show no decimals, megabytes up to one and gigabytes up to two,
  // with trailing zeros dropped, so 1,250,000 is 1.3 MB and 2,400,000,000 is 2.4 GB. Rounding can
  // carry into the next unit: 999,500 would be 1000 KB and is written 1 MB.
  const Case cases[] = {
      {0, "Zero KB"},
      {1, "1 byte"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {1499, "1 KB"},
      {1500, "2 KB"},
      {999'499, "999 KB"},
      {999'500, "1 MB"},
      {1'000'000, "1 MB"},
      {1'250'000, "1.3 MB"},
      {138'000'000, "138 MB"},
      {1'234'567'890, "1.23 GB"},
      {2'400'000'000, "2.4 GB"},
      {5'000'000'000'000, "5 TB"},
      {-2500, "-3 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(SetupFormat::bytes(c.count), c.text);
  }
}

TEST(WebAddress, SplitsAddressesAndRefusesWhatNoURLMayHold) {
  struct Case {
    const char* text;
    bool parses;
    std::optional<std::string> scheme, host;
    std::string path;
  };
  // The path keeps its percent escapes and loses query and fragment, the host loses user and port
  // but keeps IPv6 brackets, and text without a scheme is all path. Refused are empty text,
  // spaces, raw non-ASCII bytes, a % without two hex digits, a port that is not a number, a second
  // # and angle brackets.
  const Case cases[] = {
      {"https://huggingface.co/o/m/resolve/main/a%20b.bin?download=1#top", true, "https",
       "huggingface.co", "/o/m/resolve/main/a%20b.bin"},
      {"http://user@127.0.0.1:8080", true, "http", "127.0.0.1", ""},
      {"https://[::1]:443/x", true, "https", "[::1]", "/x"},
      {"worker.example/path", true, std::nullopt, std::nullopt, "worker.example/path"},
      {"mailto:a@b.example", true, "mailto", std::nullopt, "a@b.example"},
      {"", false, std::nullopt, std::nullopt, ""},
      {"not a url", false, std::nullopt, std::nullopt, ""},
      {"https://a.example/\xC3\xA9", false, std::nullopt, std::nullopt, ""},
      {"https://a.example/100%", false, std::nullopt, std::nullopt, ""},
      {"https://a.example/%zz", false, std::nullopt, std::nullopt, ""},
      {"https://a.example:80x/", false, std::nullopt, std::nullopt, ""},
      {"https://a.example/#a#b", false, std::nullopt, std::nullopt, ""},
      {"https://a.example/<x>", false, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = WebAddress::parse(c.text);
    ASSERT_EQ(address.has_value(), c.parses);
    // A refused address has no parts to compare, so the expected parts in those rows are only
    // fillers.
    if (!address) continue;
    EXPECT_EQ(address->text, c.text);
    EXPECT_EQ(address->scheme, c.scheme);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->path, c.path);
  }
}

TEST(WebAddress, ReadsPathEndsAndQueryItems) {
  // The address has a trailing slash, a repeated name, an item without "=" and escapes in both a
  // name and a value, one for each expectation below.
  const auto address = WebAddress::parse(
      "https://s.example/nelva-models/a%2Bb/model.bin/?X-Amz-Date=20260101T000000Z&flag&"
      "X-Amz-Date=second&n%20x=v%2B1");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->lastPathComponent(), "model.bin");
  // The first of two items with the same name wins.
  EXPECT_EQ(address->queryItem("X-Amz-Date"), "20260101T000000Z");
  // An item without "=" is present with an empty value, unlike an absent one, which gives no value
  // at all.
  EXPECT_EQ(address->queryItem("flag"), "");
  // Names and values are compared decoded: "n%20x" is found as "n x", and "%2B" comes back as a
  // plus sign.
  EXPECT_EQ(address->queryItem("n x"), "v+1");
  EXPECT_FALSE(address->queryItem("X-Amz-Expires").has_value());
  EXPECT_TRUE(address->hasQueryItems());
  // A bare "?" counts as no items. The optional is dereferenced unchecked here and below, which
  // relies on these addresses parsing.
  EXPECT_FALSE(WebAddress::parse("https://s.example/?")->hasQueryItems());
  // A trailing slash is skipped when there is a name before it, as in "model.bin/" above, but the
  // root path gives "/" and an empty path gives "".
  EXPECT_EQ(WebAddress::parse("https://s.example/")->lastPathComponent(), "/");
  EXPECT_EQ(WebAddress::parse("https://s.example")->lastPathComponent(), "");
}

}  // namespace
}  // namespace nelva
