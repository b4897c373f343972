#pragma once

// A web address split into its parts the way RFC 3986 reads a URL (not resolved against a base,
// nothing normalised), and its query read as items. Pure functions, safe from any thread.
//
//   auto parts = URLParts::split("nelva://connected/?service=slack#top");
//   parts->scheme;     // "nelva"
//   parts->host;       // "connected"
//   parts->path;       // "/"
//   parts->query;      // "service=slack" (still escaped)
//   auto items = URLParts::queryItems(*parts->query);   // {{"service", "slack"}}
//
// A text is a URL only when every byte is one a URL may hold (RFC 3986's unreserved and reserved
// characters and "%"), every "%" starts an escape of two hexadecimal digits, the scheme is a
// letter followed by letters, digits, "+", "-" or "."; and a port, when given, is digits.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelva {

struct URLQueryItem {
  std::string name;
  // None for an item without "=" ("a&b=1" gives "a" without a value); empty for "a=".
  std::optional<std::string> value;

  bool operator==(const URLQueryItem&) const = default;
};

struct URLParts {
  std::string scheme;
  // Present when the address has an authority ("//"): the host without user information and
  // port, as written (an IPv6 literal keeps its brackets).
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::string path;
  // The text after "?" up to "#", still escaped; none without "?".
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool operator==(const URLParts&) const = default;

  // None for a text that is no URL (see above).
  static std::optional<URLParts> split(std::string_view url);

  // The items of a query in their order, names and values unescaped ("+" stays a plus sign);
  // none when an escape is malformed. An empty query has no items.
  static std::optional<std::vector<URLQueryItem>> queryItems(std::string_view query);
};

}  // namespace nelva
