#pragma once

// Where the computer of a pairing can be reached right now. Browsing the local network for the
// offload service that the computer's server advertises ("_nelva._tcp") picks the advertisement
// whose TXT entry "mac" equals the pairing's computer id exactly; when browsing finds nothing in
// time (or fails), the host and port stored in the pairing are the answer, returned without trying
// them. The result says which way it was found.
//
//   auto found = OffloadDiscovery::find(pairing, std::chrono::seconds(3));
//   if (found) connectTo(found->endpoint);        // found->via: "bonjour" or "stored address"
//
// Thread contract: stateless; calls may run on any thread at once. find and browse block the
// caller for at most the time-out (a failing browser ends the wait at once); each browse owns its
// browser, its queue "nelva.offload.browse" and its finished flag, and everything but the
// caller's wait runs on that queue.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Offload/OffloadPairing.hpp"
#include "NelvaCore/Platform/Network/ServiceBrowser.hpp"

namespace nelva::OffloadDiscovery {

inline constexpr std::string_view viaBonjour = "bonjour";
inline constexpr std::string_view viaStoredAddress = "stored address";

struct Found {
  NetworkEndpoint endpoint;
  std::string via;  // viaBonjour or viaStoredAddress

  bool operator==(const Found&) const = default;
};

// The pairing's stored host:port; none unless it has both a host (not empty) and a port other
// than 0, which no connection can reach.
std::optional<NetworkEndpoint> storedEndpoint(const OffloadPairing& pairing);

// Browses for the pairing's computer for at most the time-out, then falls back to the stored
// address; none when neither gives an endpoint. Never throws for a failure of browsing. The browser
// is the system's Avahi daemon unless one is given.
std::optional<Found> find(const OffloadPairing& pairing, std::chrono::duration<double> timeout,
                          std::shared_ptr<ServiceBrowser> browser = nullptr);

// The endpoint of the first advertisement whose TXT "mac" is macID, or none when none comes
// within the time-out (whole milliseconds, truncated) or the browser fails.
std::optional<NetworkEndpoint> browse(const std::string& macID,
                                      std::chrono::duration<double> timeout,
                                      std::shared_ptr<ServiceBrowser> browser = nullptr);

}  // namespace nelva::OffloadDiscovery
