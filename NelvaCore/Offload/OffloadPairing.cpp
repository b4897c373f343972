/*
 * Turns a pairing into a link and into JSON, and reads both back. pairingURL rewrites the key in
 * the URL-safe alphabet and percent-encodes each item; fromPairingURL undoes this in steps,
 * splitting the link, decoding its query into a map, then checking the required items before it
 * builds the pairing. The two directions have to agree on item names and key alphabet, so a change
 * to one side needs the same change on the other. Bad links give an empty result, while bad JSON
 * throws.
 */
#include "NelvaCore/Offload/OffloadPairing.hpp"

#include <openssl/rand.h>

#include <map>
#include <stdexcept>
#include <utility>

#include "NelvaCore/Foundation/Base64.hpp"
#include "NelvaCore/Foundation/PercentEncoding.hpp"
#include "NelvaCore/Foundation/URLParts.hpp"
#include "NelvaCore/Offload/OffloadText.hpp"

namespace nelva {

namespace {

constexpr std::string_view linkScheme = "nelva-pair";
constexpr std::string_view linkHost = "v1";
constexpr std::size_t keySize = 32;

// The pairing key as standard Base64 text. A text that is not Base64 is refused without being
// quoted: it is a secret.
struct Base64Key {
  using Value = std::vector<std::uint8_t>;
  static Value decode(const Json& json) {
    if (!json.is_string()) JsonFields::wrongType(json, "Base64 text");
    auto bytes = Base64::decode(json.get_ref<const std::string&>());
    if (!bytes) throw JsonDecodingError("", "is not Base64 text");
    return std::move(*bytes);
  }
  static Json encode(const Value& key, std::string_view) { return Base64::encode(key); }
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The query's items, decoded, the first occurrence of a name winning (an item without "=" has the
// empty value); none when an escape is malformed or a name or value is not UTF-8 text once
// decoded.
std::optional<std::map<std::string, std::string>> queryItems(std::string_view query) {
  auto read = URLParts::queryItems(query);
  if (!read) return std::nullopt;
  std::map<std::string, std::string> items;
  for (URLQueryItem& item : *read) {
    std::string value = item.value.value_or(std::string());
    if (!OffloadText::isWellFormedUTF8(item.name) || !OffloadText::isWellFormedUTF8(value)) {
      return std::nullopt;
    }
    // try_emplace leaves an existing entry as it is, so a=1&a=2 keeps 1; plain assignment would
    // keep the last.
    items.try_emplace(std::move(item.name), std::move(value));
  }
  return items;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing after each digit keeps value at 655359 or less, so text of any length cannot
    // overflow it. 65535 passes, 65536 stops at its last digit, and 007 reads as 7.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The key as a link writes it: Base64 with "-" and "_" for "+" and "/", without padding.
std::string urlSafeKey(const std::vector<std::uint8_t>& key) {
  // A 32-byte key encodes to 44 characters ending in one =, so the link carries 43.
  std::string text = Base64::encode(key);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

// Reverses urlSafeKey on its own copy of the text: 43 characters gain one =, while a padded 44
// stay as they are. Letters and digits pass through unchanged.
std::optional<std::vector<std::uint8_t>> keyFromURLSafe(std::string text) {
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text.push_back('=');
  return Base64::decode(text);
}

}  // namespace

std::vector<std::uint8_t> OffloadPairing::randomKey() {
  std::vector<std::uint8_t> key(keySize);
  // RAND_bytes signals success only with 1; its failures are 0 and -1, so a test for nonzero would
  // accept one of them.
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    throw std::runtime_error("the secure random source failed to give a pairing key");
  }
  return key;
}

std::string OffloadPairing::pairingURL() const {
  std::string link = std::string(linkScheme) + "://" + std::string(linkHost) + "?";
  // Encoding both parts keeps a & or = inside a computer's name from starting a new item. Only the
  // call for mac passes first, so it has to stay the first call.
  auto add = [&link](std::string_view name, std::string_view value, bool first = false) {
    if (!first) link += '&';
    link += PercentEncoding::encode(name);
    link += '=';
    link += PercentEncoding::encode(value);
  };
  add("mac", macID, true);
  add("name", macName);
  add("device", deviceID);
  add("key", urlSafeKey(key));
  if (host) add("host", *host);
  if (port) add("port", std::to_string(*port));
  return link;
}

std::optional<OffloadPairing> OffloadPairing::fromPairingURL(std::string_view link, Date now) {
  const auto parts = URLParts::split(link);
  if (!parts || parts->scheme != linkScheme || parts->host != linkHost) return std::nullopt;
  std::map<std::string, std::string> items;
  if (parts->query) {
    auto read = queryItems(*parts->query);
    if (!read) return std::nullopt;
    items = std::move(*read);
  }
  // Hands out pointers into items, which stay valid because the map is not changed after this.
  auto item = [&items](const std::string& name) -> const std::string* {
    auto it = items.find(name);
    return it == items.end() ? nullptr : &it->second;
  };
  const std::string* mac = item("mac");
  const std::string* device = item("device");
  const std::string* keyText = item("key");
  if (!mac || mac->empty() || !device || device->empty() || !keyText) return std::nullopt;
  auto key = keyFromURLSafe(*keyText);
  // This size test also refuses an empty key item, which the test above lets through.
  if (!key || key->size() != keySize) return std::nullopt;

  OffloadPairing pairing{
      .macID = *mac, .deviceID = *device, .key = std::move(*key), .created = now};
  const std::string* name = item("name");
  pairing.macName = name ? *name : "Mac";
  if (const std::string* host = item("host"); host && !host->empty()) pairing.host = *host;
  if (const std::string* port = item("port")) pairing.port = parsePort(*port);
  return pairing;
}

// Fills a separate object and moves it over at the end, so json keeps its old value if a field
// throws.
void to_json(Json& json, const OffloadPairing& pairing) {
  Json out = Json::object();
  JsonFields::set<std::string>(out, "macID", pairing.macID);
  JsonFields::set<std::string>(out, "macName", pairing.macName);
  JsonFields::set<std::string>(out, "deviceID", pairing.deviceID);
  JsonFields::setOptional(out, "deviceName", pairing.deviceName);
  JsonFields::set<Base64Key>(out, "key", pairing.key);
  JsonFields::set<JsonForms::ISODate>(out, "created", pairing.created);
  JsonFields::setOptional(out, "host", pairing.host);
  JsonFields::setOptional(out, "port", pairing.port);
  JsonFields::setOptional<JsonForms::ISODate>(out, "expires", pairing.expires);
  json = std::move(out);
}

// The whole value is built before the assignment, so a missing or wrong required field throws with
// pairing unchanged.
void from_json(const Json& json, OffloadPairing& pairing) {
  pairing = OffloadPairing{
      .macID = JsonFields::required<std::string>(json, "macID"),
      .macName = JsonFields::required<std::string>(json, "macName"),
      .deviceID = JsonFields::required<std::string>(json, "deviceID"),
      .deviceName = JsonFields::optional<std::string>(json, "deviceName"),
      .key = JsonFields::required<Base64Key>(json, "key"),
      .created = JsonFields::required<JsonForms::ISODate>(json, "created"),
      .host = JsonFields::optional<std::string>(json, "host"),
      .port = JsonFields::optional<std::uint16_t>(json, "port"),
      .expires = JsonFields::optional<JsonForms::ISODate>(json, "expires"),
  };
}

}  // namespace nelva
