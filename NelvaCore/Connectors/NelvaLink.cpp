/*
 * Builds and reads the application's links from the enum text tables, so url writes just the words
 * that parse accepts and a link survives the round trip. parse works from the outside in, scheme,
 * host, path, then query, and gives none at the first part that does not fit.
 */
#include "NelvaCore/Connectors/NelvaLink.hpp"

#include "NelvaCore/Foundation/URLParts.hpp"

namespace nelva {

namespace {

// Scheme and host are ASCII by the rules of a URL, so ASCII lower case is all they need.
std::string asciiLowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string NelvaLink::url(Kind kind, ConnectorID connector) {
  return std::string(scheme) + "://" + std::string(toString(kind)) +
         "?service=" + std::string(toString(connector));
}

std::optional<NelvaLink> NelvaLink::parse(std::string_view url) {
  const auto parts = URLParts::split(url);
  if (!parts || asciiLowered(parts->scheme) != scheme || !parts->host) return std::nullopt;
  const auto kind = parseEnum<Kind>(asciiLowered(*parts->host));
  if (!kind) return std::nullopt;
  if (!parts->path.empty() && parts->path != "/") return std::nullopt;
  const auto items = URLParts::queryItems(parts->query.value_or(""));
  if (!items) return std::nullopt;
  for (const URLQueryItem& item : *items) {
    // The first item named service settles the result: "service=slack&service=notion" gives slack,
    // and a bad first value is not made up for by a later one.
    if (item.name != "service") continue;
    if (!item.value) return std::nullopt;
    const auto connector = parseEnum<ConnectorID>(*item.value);
    if (!connector) return std::nullopt;
    return NelvaLink{.kind = *kind, .connector = *connector};
  }
  return std::nullopt;
}

}  // namespace nelva
