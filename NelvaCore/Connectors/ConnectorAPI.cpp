/*
 * Builds the requests of the connectors and reads what comes back. On the way out, `url` makes the
 * address and `get` wraps it with the token and headers; on the way in, `json` either yields the
 * answer's object or throws the service's own error text. The date and text helpers keep no state
 * and serve the fields in between. `replacingAll` is the base of the entity decoding here and of
 * the escaping of the callback page.
 */
#include "NelvaCore/Connectors/ConnectorAPI.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "NelvaCore/Connectors/ConnectorAnswer.hpp"
#include "NelvaCore/Foundation/PercentEncoding.hpp"
#include "NelvaCore/Foundation/URLParts.hpp"

namespace nelva::ConnectorAPI {

namespace {

// Header names are ASCII tokens, so ASCII case-folding is the whole of HTTP's rule.
bool sameName(std::string_view a, std::string_view b) {
  // Plain comparisons instead of `std::tolower`, which depends on the locale and is undefined for
  // negative `char` values.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// A header replacing the value of one with the same name, else added after the others.
void setHeader(HTTPRequest& request, std::string name, std::string value) {
  for (auto& [key, existing] : request.headers) {
    if (sameName(key, name)) {
      existing = std::move(value);
      // The name keeps its first spelling: an extra "accept" changes the value of "Accept" and
      // adds no second header.
      return;
    }
  }
  request.headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace

HTTPRequest get(std::string url, std::string_view token, const Pairs& headers) {
  HTTPRequest request{.method = "GET", .url = std::move(url), .timeoutSeconds = 60};
  setHeader(request, "Authorization", "Bearer " + std::string(token));
  setHeader(request, "Accept", "application/json");
  // The extra headers come last so that they can override the two defaults, even the
  // authorization.
  for (const auto& [name, value] : headers) setHeader(request, name, value);
  return request;
}

std::string url(std::string_view base, const Pairs& query) {
  const auto parts = URLParts::split(base);
  if (!parts) throw std::invalid_argument("not a URL: " + std::string(base));
  std::string address(base.substr(0, base.find_first_of("?#")));
  for (std::size_t i = 0; i < query.size(); ++i) {
    address += i == 0 ? '?' : '&';
    address += PercentEncoding::encodeQueryComponent(query[i].first);
    address += '=';
    address += PercentEncoding::encodeQueryComponent(query[i].second);
  }
  // The fragment was cut off with the old query and has to follow the new one.
  if (parts->fragment) address += "#" + *parts->fragment;
  return address;
}

std::string iso(Date date) { return date.iso8601(); }

std::string isoFraction(Date date) {
  if (!std::isfinite(date.secondsSinceReferenceDate)) return "";
  // Rounding to whole milliseconds before splitting lets the carry reach the seconds: 1.9996 s
  // becomes 2000 ms, thus second 2 and fraction 0, not a fraction of 1000.
  const double milliseconds = std::round(date.unixSeconds() * 1000);
  // `floor` keeps the fraction within 0 to 999 before 1970 too: -250 ms gives second -1 and
  // fraction 750.
  const double seconds = std::floor(milliseconds / 1000);
  const auto fraction = static_cast<int>(milliseconds - seconds * 1000);
  std::string text = Date::fromUnixSeconds(seconds).iso8601();
  // `pop_back` on an empty string is undefined, so a date without a text form ends here.
  if (text.empty()) return text;
  text.pop_back();  // the "Z", put back after the fraction
  char digits[5];
  digits[0] = '.';
  digits[1] = static_cast<char>('0' + fraction / 100);
  digits[2] = static_cast<char>('0' + fraction / 10 % 10);
  digits[3] = static_cast<char>('0' + fraction % 10);
  digits[4] = 'Z';
  return text.append(digits, sizeof digits);
}

std::optional<Date> date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return Date::fromISO8601(*text);
}

Json json(std::string_view body) {
  Json object;
  try {
    object = JsonFields::parse(body);
  } catch (const JsonDecodingError&) {
    throw OAuthError::badResponse("The answer was not JSON.");
  }
  if (!object.is_object()) throw OAuthError::badResponse("The answer was not JSON.");
  if (const Json* error = ConnectorAnswer::object(object, "error")) {
    throw OAuthError::badResponse(ConnectorAnswer::text(*error, "message").value_or("Error"));
  }
  // A missing `ok` reads as none, which does not equal false, so answers of services without that
  // member pass.
  if (ConnectorAnswer::flag(object, "ok") == false) {
    throw OAuthError::badResponse(ConnectorAnswer::text(object, "error").value_or("Slack error"));
  }
  if (ConnectorAnswer::text(object, "object") == "error") {
    throw OAuthError::badResponse(
        ConnectorAnswer::text(object, "message").value_or("Notion error"));
  }
  return object;
}

std::string decodingEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> entities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"},
  };
  std::string out(text);
  for (const auto& [entity, character] : entities) out = replacingAll(out, entity, character);
  return out;
}

std::string replacingAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at every position without moving `at`, and the loop would not
  // end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text, at, found - at);
    out += to;
    // The search goes on after the match in the source, so inserted text is not searched again:
    // "aaa" with "aa" replaced by "b" gives "ba".
    at = found + from.size();
  }
  out.append(text, at);
  return out;
}

}  // namespace nelva::ConnectorAPI
