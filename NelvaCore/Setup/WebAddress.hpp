#pragma once

// Web addresses as setup reads them: a URL reference split into its parts the way RFC 3986 cuts
// it, with the text kept exactly as written. A text parses when every character is one a URL may
// hold (letters, digits, "-._~", the delimiters ":/?#[]@!$&'()*+,;=" and "%" with two hexadecimal
// digits), brackets appear only around a host, "#" at most once and a port is all digits;
// anything else (a space, a quote, a non-ASCII letter, an empty text) gives none. A text without
// a scheme parses as a relative reference. Pure functions, safe from any thread.
//
//   auto url = WebAddress::parse("https://huggingface.co/org/m/resolve/main/a%20b.bin?x=1");
//   url->scheme;               // "https"        url->host;   // "huggingface.co"
//   url->path;                 // "/org/m/resolve/main/a%20b.bin" (percent-encoded, as written)
//   url->lastPathComponent();  // "a b.bin"
//   url->queryItem("x");       // "1"

#include <optional>
#include <string>
#include <string_view>

namespace nelva {

struct WebAddress {
  std::string text;                   // the whole address as written
  std::optional<std::string> scheme;  // as written (no case folding)
  std::optional<std::string> host;    // as written; none without an authority
  std::optional<std::string> port;
  std::string path;  // percent-encoded, as written; may be empty
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool operator==(const WebAddress&) const = default;

  static std::optional<WebAddress> parse(std::string_view text);

  // The last segment of the path, percent-decoded; "/" for the root path, "" for none. A
  // trailing "/" is not a segment of its own ("/a/b/" gives "b").
  std::string lastPathComponent() const;
  // The percent-decoded value of the first query item with that (decoded) name; an item without
  // "=" has an empty value. None when there is no such item or its escapes are malformed.
  std::optional<std::string> queryItem(std::string_view name) const;
  // Whether the query holds at least one item ("?" alone holds none).
  bool hasQueryItems() const;
};

}  // namespace nelva
