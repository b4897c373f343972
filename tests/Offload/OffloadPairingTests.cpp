#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <string>

#include "NelvaCore/Foundation/Base64.hpp"
#include "NelvaCore/Offload/OffloadPairing.hpp"
#include "NelvaCore/Offload/OffloadTLS.hpp"

namespace nelva {
namespace {

using Key = std::vector<std::uint8_t>;

const Date readAt = Date::fromUnixSeconds(1'772'000'000);

// first, first + step, ...: 0x00, 0x04, ... 0x7C by default.
Key sequenceKey(std::uint8_t first = 0, std::uint8_t step = 4) {
  Key key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i * step);
  return key;
}

Key allOnes() { return Key(32, 0xFF); }

OffloadPairing macPairing() {
  return OffloadPairing{.macID = "3D4C2B1A-0000-4000-8000-00000000ABCD",
                        .macName = "Studio Mac",
                        .deviceID = "9A8B7C6D-1111-4222-8333-444455556666",
                        .key = sequenceKey(),
                        .created = Date::fromUnixSeconds(1'772'000'000),
                        .expires = Date::fromUnixSeconds(1'772'000'600)};
}

std::string keyText(const Key& key) {
  std::string text = Base64::encode(key);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

TEST(OffloadPairing, RandomKeysAre32FreshBytes) {
  std::set<Key> seen;
  for (int i = 0; i < 50; ++i) {
    const Key key = OffloadPairing::randomKey();
    ASSERT_EQ(key.size(), 32u);
    seen.insert(key);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(OffloadPairing, GoldenLinkWithoutAddress) {
  const OffloadPairing pairing = macPairing();
  const std::string expectedKey = "AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw";
  EXPECT_EQ(keyText(pairing.key), expectedKey);
  EXPECT_EQ(pairing.pairingURL(),
            "nelva-pair://v1?mac=3D4C2B1A-0000-4000-8000-00000000ABCD&name=Studio%20Mac"
            "&device=9A8B7C6D-1111-4222-8333-444455556666&key=" +
                expectedKey);
}

TEST(OffloadPairing, LinkKeyIsAlways43URLSafeLetters) {
  for (const Key& key : {allOnes(), Key(32, 0), sequenceKey(0xF8, 0xFB), sequenceKey(0x3E, 1)}) {
    OffloadPairing pairing = macPairing();
    pairing.key = key;
    const std::string link = pairing.pairingURL();
    const std::string written = link.substr(link.find("&key=") + 5);
    EXPECT_EQ(written.size(), 43u) << written;
    EXPECT_EQ(written.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << written;
    EXPECT_EQ(OffloadPairing::fromPairingURL(link, readAt)->key, key);
  }
}

TEST(OffloadPairing, LinkRoundTripsWithThePercentRules) {
  const std::string names[] = {
      "Studio Mac", "Rafi's Mac & co = 100% + more", "নেলভা ম্যাক", "a/b?c#d", "", "tab\there"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    OffloadPairing pairing = macPairing();
    pairing.macName = name;
    pairing.deviceName = "never in the link";
    pairing.host = "fe80::1%en0";
    pairing.port = 52011;
    const std::string link = pairing.pairingURL();
    for (char c : link) {
      EXPECT_TRUE(c > 0x20 && c < 0x7F && c != '+' && c != '#') << "raw '" << c << "' in a link";
    }
    const auto back = OffloadPairing::fromPairingURL(link, readAt);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->macID, pairing.macID);
    EXPECT_EQ(back->macName, name);
    EXPECT_EQ(back->deviceID, pairing.deviceID);
    EXPECT_EQ(back->key, pairing.key);
    EXPECT_EQ(back->host, pairing.host);
    EXPECT_EQ(back->port, pairing.port);
    EXPECT_EQ(back->created, readAt);
    EXPECT_FALSE(back->deviceName);
    EXPECT_FALSE(back->expires);
  }
}

TEST(OffloadPairing, HostAndPortOnlyWhenPresent) {
  OffloadPairing pairing = macPairing();
  const std::string bare = pairing.pairingURL();
  EXPECT_EQ(std::count(bare.begin(), bare.end(), '&'), 3) << "four query items";
  pairing.host = "192.168.1.20";
  pairing.port = 0;
  EXPECT_TRUE(pairing.pairingURL().ends_with("&host=192.168.1.20&port=0"));
}

struct LinkCase {
  const char* why;
  std::string link;
  bool reads;
};

std::string linkWith(std::string_view query) { return "nelva-pair://v1?" + std::string(query); }

const std::string key43 = "AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw";
const std::string ids = "mac=M1&device=D1&";

TEST(OffloadPairing, LinkReaderChecks) {
  const LinkCase cases[] = {
      {"plain", linkWith(ids + "key=" + key43), true},
      {"padded key", linkWith(ids + "key=" + key43 + "="), true},
      {"padding written as %3D", linkWith(ids + "key=" + key43 + "%3D"), true},
      {"key of 31 bytes", linkWith(ids + "key=" + keyText(Key(31, 7))), false},
      {"key of 33 bytes", linkWith(ids + "key=" + keyText(Key(33, 7))), false},
      {"key that is no Base64", linkWith(ids + "key=" + key43.substr(0, 42) + "!"), false},
      {"key with a space", linkWith(ids + "key=" + key43.substr(0, 20) + "%20" + key43.substr(20)),
       false},
      {"no key", linkWith("mac=M1&device=D1"), false},
      {"empty mac", linkWith("mac=&device=D1&key=" + key43), false},
      {"mac without value", linkWith("mac&device=D1&key=" + key43), false},
      {"no device", linkWith("mac=M1&key=" + key43), false},
      {"no query", "nelva-pair://v1", false},
      {"other host", "nelva-pair://v2?" + ids + "key=" + key43, false},
      {"host in capitals", "nelva-pair://V1?" + ids + "key=" + key43, false},
      {"other scheme", "nelva://v1?" + ids + "key=" + key43, false},
      {"scheme in capitals", "NELVA-PAIR://v1?" + ids + "key=" + key43, false},
      {"no host", "nelva-pair:v1?" + ids + "key=" + key43, false},
      {"no scheme", "v1?" + ids + "key=" + key43, false},
      {"not a URL", "nelva-pair://v1?" + ids + "key=" + key43 + "&name=a b", false},
      {"malformed escape", linkWith(ids + "key=" + key43 + "&name=100%"), false},
      {"escape to bytes that are not UTF-8", linkWith(ids + "key=" + key43 + "&name=%FF"), false},
      {"path and fragment are not examined",
       "nelva-pair://v1/any/path?" + ids + "key=" + key43 + "#frag", true},
      {"empty", "", false},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(OffloadPairing::fromPairingURL(c.link, readAt).has_value(), c.reads);
  }
}

TEST(OffloadPairing, LinkReaderFieldRules) {
  struct Case {
    const char* why;
    std::string extra;  // items after mac, device and key
    std::string macName;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"no name", "", "Mac", std::nullopt, std::nullopt},
      {"empty name", "&name=", "", std::nullopt, std::nullopt},
      {"plus is a plus", "&name=A+B%2BC%20D", "A+B+C D", std::nullopt, std::nullopt},
      {"lower-case escapes", "&name=%e0%a6%ae", "ম", std::nullopt, std::nullopt},
      {"first name wins", "&name=one&name=two", "one", std::nullopt, std::nullopt},
      {"empty host is none", "&host=&port=80", "Mac", std::nullopt, 80},
      {"port too large", "&host=h&port=70000", "Mac", "h", std::nullopt},
      {"port in letters", "&port=http", "Mac", std::nullopt, std::nullopt},
      {"signed port", "&port=-1", "Mac", std::nullopt, std::nullopt},
      {"largest port", "&port=65535", "Mac", std::nullopt, 65535},
      {"port with leading zeros", "&port=00080", "Mac", std::nullopt, 80},
      {"unknown items ignored", "&colour=blue&", "Mac", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto pairing =
        OffloadPairing::fromPairingURL(linkWith(ids + "key=" + key43 + c.extra), readAt);
    ASSERT_TRUE(pairing);
    EXPECT_EQ(pairing->macName, c.macName);
    EXPECT_EQ(pairing->host, c.host);
    EXPECT_EQ(pairing->port, c.port);
  }
  const auto twice = OffloadPairing::fromPairingURL(
      linkWith("mac=first&mac=second&device=D1&key=" + key43), readAt);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->macID, "first");
}

TEST(OffloadPairing, JsonLeavesOutAbsentFieldsAndReadsBackAtWholeSeconds) {
  OffloadPairing pairing = macPairing();
  pairing.expires.reset();
  EXPECT_EQ(
      JsonFields::compact(Json(pairing)),
      R"({"created":"2026-02-25T06:13:20Z","deviceID":"9A8B7C6D-1111-4222-8333-444455556666",)"
      R"("key":"AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw=","macID":"3D4C2B1A-0000-4000-8000-00000000ABCD",)"
      R"("macName":"Studio Mac"})");
  EXPECT_EQ(Json(pairing).get<OffloadPairing>(), pairing);

  OffloadPairing full = macPairing();
  full.deviceName = "Rafi's phone";
  full.host = "mac.local";
  full.port = 52011;
  const Json json = full;
  EXPECT_EQ(json.at("expires"), "2026-02-25T06:23:20Z");
  EXPECT_EQ(json.at("port"), 52011);
  EXPECT_EQ(json.get<OffloadPairing>(), full);

  full.created = full.created + 0.75;
  EXPECT_NE(Json(full).get<OffloadPairing>(), full) << "the fraction of a second is not written";
  EXPECT_EQ(Json(full).get<OffloadPairing>().created, macPairing().created);
}

TEST(OffloadPairing, JsonRefusesWhatDoesNotReadBack) {
  Json good = macPairing();
  struct Case {
    const char* why;
    const char* key;
    Json value;
  };
  const Case cases[] = {
      {"port above 65535", "port", 65536},
      {"negative port", "port", -1},
      {"port with a fraction", "port", 80.5},
      {"key that is no Base64", "key", "not base64!"},
      {"key without padding", "key", "AAQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw"},
      {"date as a number", "created", 794'000'000},
      {"date text that is no date", "expires", "tomorrow"},
      {"missing key", "key", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Json bad = good;
    bad[c.key] = c.value;
    try {
      bad.get<OffloadPairing>();
      ADD_FAILURE() << "read";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.key);
      EXPECT_EQ(std::string(error.what()).find("not base64!"), std::string::npos)
          << "a key's text is never quoted";
    }
  }
  Json nullOptional = good;
  nullOptional["host"] = nullptr;
  EXPECT_FALSE(nullOptional.get<OffloadPairing>().host);

  OffloadPairing notFinite = macPairing();
  notFinite.expires = Date{std::numeric_limits<double>::quiet_NaN()};
  EXPECT_THROW({ Json converted = notFinite; }, JsonEncodingError);
}

TEST(OffloadTLS, PreSharedKeysDependOnTheKeyAlone) {
  EXPECT_EQ(OffloadTLS::cipherSuite, 0xCCAC);
  EXPECT_EQ(OffloadTLS::pskLabel.size(), 24u);
  const auto a = OffloadTLS::psk(sequenceKey());
  EXPECT_EQ(OffloadTLS::psk(sequenceKey()), a);
  EXPECT_NE(OffloadTLS::psk(sequenceKey(1)), a);
  EXPECT_NE(OffloadTLS::psk(allOnes()), a);
}

}  // namespace
}  // namespace nelva
