/*
 * Checks how an address is cut into parts and how its query is then decoded. The two steps are
 * separate: splitting leaves the query as raw text, and queryItems turns such text into names and
 * values. Both return nullopt for input they refuse, which differs from a part or value that is
 * present but empty.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/URLParts.hpp"

namespace nelva {
namespace {

TEST(URLParts, SplitsAnAddressIntoItsParts) {
  struct Case {
    std::string url;
    std::optional<URLParts> parts;
  };
  // The delimiters are dropped, but an IPv6 host keeps its brackets. User and password appear in
  // no part. Without the two slashes there is no host, so connected becomes the path. A closing
  // question mark gives an empty query, not a missing one.
  const Case cases[] = {
      {"nelva://connected/?service=slack#top", URLParts{.scheme = "nelva",
                                                        .host = "connected",
                                                        .path = "/",
                                                        .query = "service=slack",
                                                        .fragment = "top"}},
      {"https://user:pw@h.example:8443/a/b?x=1",
       URLParts{
           .scheme = "https", .host = "h.example", .port = "8443", .path = "/a/b", .query = "x=1"}},
      {"http://[::1]:80/cb",
       URLParts{.scheme = "http", .host = "[::1]", .port = "80", .path = "/cb"}},
      {"nelva:connected?service=x",
       URLParts{.scheme = "nelva", .path = "connected", .query = "service=x"}},
      {"a+b.c-d://h", URLParts{.scheme = "a+b.c-d", .host = "h"}},
      {"nelva://connected?", URLParts{.scheme = "nelva", .host = "connected", .query = ""}},
      // Not URLs: a character a URL cannot hold, a broken escape, no scheme, a bad port.
      {"nelva://connected?service=a b", std::nullopt},
      {"nelva://connected?service=%zz", std::nullopt},
      {"nelva://c\u00E9", std::nullopt},
      {"//host/path", std::nullopt},
      {"1abc://h", std::nullopt},
      {"https://h:8x/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(URLParts::split(c.url), c.parts);
  }
}

TEST(URLParts, QueryItemsAreDecodedInOrder) {
  using Items = std::vector<URLQueryItem>;
  struct Case {
    std::string query;
    std::optional<Items> items;
  };
  // An item is cut at its first equals sign, so x=a=b has the value a=b. A name without one has no
  // value, while b= has an empty one. %20 becomes a blank but a plus sign stays. A lone &
  // separates two empty names, and one broken escape refuses the whole query.
  const Case cases[] = {
      {"service=slack&x=1", Items{{"service", "slack"}, {"x", "1"}}},
      {"a&b=&c=%20+", Items{{"a", std::nullopt}, {"b", ""}, {"c", " +"}}},
      {"a=1&a=2", Items{{"a", "1"}, {"a", "2"}}},
      {"x=a=b", Items{{"x", "a=b"}}},
      {"&", Items{{"", std::nullopt}, {"", std::nullopt}}},
      {"", Items{}},
      {"a=%4", std::nullopt},
      {"%zz=1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(URLParts::queryItems(c.query), c.items);
  }
}

}  // namespace
}  // namespace nelva
