#pragma once

// A phone's pairing with the computer: the computer's id and name, the id the computer gave the
// phone (also the TLS pre-shared-key identity), the phone's name once it has connected, the 32-byte
// pairing key, when this copy was made, an address for reaching the computer without discovery, and
// the end of a pending pairing (none once the phone has connected: permanent). New pairing keys
// come from OpenSSL's random generator.
//
// The computer shows a new pairing as a link that the phone reads:
//   nelva-pair://v1?mac=<id>&name=<computer name>&device=<id>&key=<43 URL-safe
//   Base64>[&host=..][&port=..]
// The link carries the raw key: it is for the user's eyes and the phone alone, never for a log.
//
//   OffloadPairing pairing{.macID = store.macID(), .macName = "Studio Mac",
//                          .deviceID = makeUUID(), .key = OffloadPairing::randomKey(),
//                          .created = now, .expires = now + 600};
//   std::string link = pairing.pairingURL();
//   auto phoneCopy = OffloadPairing::fromPairingURL(link, now);   // none when any check fails
//
// JSON (the pairings file's form): keys equal the field names, the key as standard Base64 text,
// dates as ISO-8601 text at whole seconds, absent optional fields left out (null reads as absent),
// the port a JSON integer from 0 to 65535. Plain values; every function may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct OffloadPairing {
  std::string macID;
  std::string macName;
  std::string deviceID;  // canonical UUID text when the computer made it
  std::optional<std::string> deviceName;
  std::vector<std::uint8_t> key;  // 32 bytes
  Date created;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  std::optional<Date> expires;  // none: permanent

  bool operator==(const OffloadPairing&) const = default;

  // 32 bytes from the system's secure random source. There is no weaker fallback: when the
  // source fails this throws std::runtime_error and no key is made.
  static std::vector<std::uint8_t> randomKey();

  // The pairing link. deviceName, created and expires are never part of it; host and port only
  // when present. Names and values are percent-encoded as query components.
  std::string pairingURL() const;

  // Reads a pairing link: scheme "nelva-pair" and host "v1" exactly; "mac" and "device" present
  // and not empty; "key" URL-safe Base64 (padded or not) of exactly 32 bytes. "name" absent gives
  // "Mac"; an empty "host" or a "port" that is not a decimal number up to 65535 is left out
  // without failing the link. The first of repeated items wins, "+" is a plus sign, and text that
  // is no URL, a malformed "%" escape or a value that is not UTF-8 fails. The copy is made at
  // `now`, has no device name and never expires. None when any check fails; which one is not said.
  static std::optional<OffloadPairing> fromPairingURL(std::string_view link,
                                                      Date now = Date::now());
};

void to_json(Json& json, const OffloadPairing& pairing);
void from_json(const Json& json, OffloadPairing& pairing);

}  // namespace nelva
