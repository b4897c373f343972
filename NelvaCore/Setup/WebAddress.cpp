/*
 * Splits an address into scheme, host, port, path, query and fragment, and answers questions about
 * the parts. parse rejects text with characters or escapes that an address may not hold, then cuts
 * pieces off a shrinking view, and what remains at the end is the path. The parts stay
 * percent-encoded as written; decoding happens in lastPathComponent and queryItem. A part that is
 * absent differs from one that is empty, so "a?" has an empty query and "a" has none.
 */
#include "NelvaCore/Setup/WebAddress.hpp"

#include <cctype>

#include "NelvaCore/Foundation/PercentEncoding.hpp"

namespace nelva {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isAllowed(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Letters outside ASCII must arrive percent-encoded; rejecting them first also keeps isalnum
  // from judging them by locale.
  if (u >= 0x80) return false;
  if (std::isalnum(u) != 0) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

bool validEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isAllowed(text[i])) return false;
    if (text[i] == '%') {
      // Both hex digits must lie inside the text: "%4" fails here, while "%41" passes and is
      // skipped as a unit.
      if (i + 2 >= text.size()) return false;
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
      i += 2;
    }
  }
  return true;
}

bool hasBracket(std::string_view text) {
  return text.find_first_of("[]") != std::string_view::npos;
}

}  // namespace

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
  if (text.empty() || !validEscapes(text)) return std::nullopt;
  WebAddress address;
  address.text = std::string(text);
  std::string_view rest = text;

  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (std::isalpha(static_cast<unsigned char>(rest[0])) != 0) {
    std::size_t i = 1;
    while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) != 0 ||
                               rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    // Without the colon nothing is removed, so "docs/a" stays a relative path.
    if (i < rest.size() && rest[i] == ':') {
      address.scheme = std::string(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }

  // The fragment is cut first because it may contain "?", and the query before the authority
  // because it may contain "/" or "@". In "//h?x=/y" the host is therefore "h".
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    const auto fragment = rest.substr(hash + 1);
    if (fragment.find('#') != std::string_view::npos || hasBracket(fragment)) return std::nullopt;
    address.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    const auto query = rest.substr(question + 1);
    if (hasBracket(query)) return std::nullopt;
    address.query = std::string(query);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // User information is cut off at the last "@" and kept in no field of its own, though text
    // still holds the full input.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      if (hasBracket(authority.substr(0, at))) return std::nullopt;
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port;
    // A bracketed host contains colons itself, so the port is sought after the closing bracket:
    // "[::1]:80" gives host "[::1]", brackets included, and port "80".
    if (authority.starts_with("[")) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      host = authority.substr(0, close + 1);
      const auto after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return std::nullopt;
        port = after.substr(1);
      }
    } else {
      if (hasBracket(authority)) return std::nullopt;
      if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
      }
    }
    if (port) {
      for (char c : *port) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) return std::nullopt;
      }
      // An empty port, as in "h:", is accepted and counts as none.
      if (!port->empty()) address.port = std::string(*port);
    }
    address.host = std::string(host);
  }
  if (hasBracket(rest)) return std::nullopt;
  address.path = std::string(rest);
  return address;
}

// Ignores trailing slashes, so "/a/b/" gives "b"; an empty path gives "" and a path of slashes
// alone "/". The split comes before the decoding, so the result can contain a slash that was
// written as %2F. A segment that does not decode is returned as written.
std::string WebAddress::lastPathComponent() const {
  std::string_view path = this->path;
  if (path.empty()) return "";
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path == "/") return "/";
  const auto slash = path.rfind('/');
  const auto segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return PercentEncoding::decode(segment).value_or(std::string(segment));
}

// Returns the first match: "a=1&a=2" gives "1" for a. Only the first "=" separates, so "b=x=y"
// gives "x=y". A bare name gives an empty string, while a value that does not decode looks the
// same as a missing item.
std::optional<std::string> WebAddress::queryItem(std::string_view name) const {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (true) {
    const auto amp = rest.find('&');
    const auto item = rest.substr(0, amp);
    if (!item.empty()) {
      const auto equals = item.find('=');
      const auto itemName = PercentEncoding::decode(item.substr(0, equals));
      if (itemName && *itemName == name) {
        if (equals == std::string_view::npos) return std::string();
        return PercentEncoding::decode(item.substr(equals + 1));
      }
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

// A lone "?" sets an empty query, which does not count as having items.
bool WebAddress::hasQueryItems() const { return query && !query->empty(); }

}  // namespace nelva
