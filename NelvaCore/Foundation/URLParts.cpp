#include "NelvaCore/Foundation/URLParts.hpp"

#include "NelvaCore/Foundation/PercentEncoding.hpp"

namespace nelva {

namespace {

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The characters a URL may hold as they are (RFC 3986: unreserved, reserved and "%").
bool isURLCharacter(char c) {
  if (isAlpha(c) || isDigit(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<URLParts> URLParts::split(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!isURLCharacter(text[i])) return std::nullopt;
    if (text[i] == '%' && !PercentEncoding::decode(text.substr(i, 3))) return std::nullopt;
  }
  URLParts parts;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0])) return std::nullopt;
  parts.scheme = text.substr(0, colon);
  for (char c : parts.scheme) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (!rest.starts_with("//")) {
    parts.path = rest;
    return parts;
  }
  const std::size_t slash = rest.find('/', 2);
  std::string_view authority = rest.substr(2, slash == std::string_view::npos ? slash : slash - 2);
  if (slash != std::string_view::npos) parts.path = rest.substr(slash);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    parts.host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
    if (!port.empty() && port.front() != ':') return std::nullopt;
  } else {
    const std::size_t portColon = authority.find(':');
    parts.host = authority.substr(0, portColon);
    if (portColon != std::string_view::npos) port = authority.substr(portColon);
  }
  if (!port.empty()) {
    for (char c : port.substr(1)) {
      if (!isDigit(c)) return std::nullopt;
    }
    parts.port = port.substr(1);
  }
  return parts;
}

std::optional<std::vector<URLQueryItem>> URLParts::queryItems(std::string_view query) {
  std::vector<URLQueryItem> items;
  if (query.empty()) return items;
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    const std::size_t equals = item.find('=');
    auto name = PercentEncoding::decode(item.substr(0, equals));
    if (!name) return std::nullopt;
    URLQueryItem read{.name = std::move(*name)};
    if (equals != std::string_view::npos) {
      read.value = PercentEncoding::decode(item.substr(equals + 1));
      if (!read.value) return std::nullopt;
    }
    items.push_back(std::move(read));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return items;
}

}  // namespace nelva
