#pragma once

// Finding services on the local network with DNS-SD (Bonjour): browsing for a service type in the
// default domain and learning, for each service found, where it can be reached and its TXT
// record. AvahiServiceBrowser does it through the system's Avahi daemon; tests use a scripted
// browser that delivers the results they choose.
//
//   auto browsing = browser->browse("_nelva._tcp", queue,
//                                   {.resultsChanged = [](const auto& results) { ... },
//                                    .failed = [](const std::string& why) { ... }});
//   browsing->cancel();   // or destroy it
//
// Thread contract: browse may be called from any thread and starts at once. Both handlers run on
// the queue given to browse, one at a time, never inside browse; resultsChanged gets the whole
// current set of results with every change. Once cancel() has returned on the queue (or the
// browsing is gone) no handler runs any more; from another thread a handler already running may
// still finish. Nothing here blocks but destruction, which waits for the browser's own thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NelvaCore/Platform/Network/ServiceAdvertiser.hpp"

namespace nelva {

class NetworkQueue;

// Where to connect: a host (a name or a numeric address) and a TCP port, and the DNS-SD service
// it was found as when it came from browsing.
struct NetworkEndpoint {
  std::string host;
  std::uint16_t port = 0;
  std::optional<ServiceEndpoint> service;

  bool operator==(const NetworkEndpoint&) const = default;

  // "127.0.0.1:52000", or "Studio Mac._nelva._tcp.local (127.0.0.1:52000)" for a found service.
  std::string description() const;
};

// One service found by browsing. txt is none when the result carries no TXT record.
struct BrowseResult {
  NetworkEndpoint endpoint;
  std::optional<std::vector<std::pair<std::string, std::string>>> txt;

  // The value of the first TXT entry with exactly that key; none without a TXT record or entry.
  std::optional<std::string> txtValue(std::string_view key) const;

  bool operator==(const BrowseResult&) const = default;
};

// One running browse. Cancelling stops it; destroying it cancels it.
class ServiceBrowsing {
 public:
  virtual ~ServiceBrowsing() = default;
  virtual void cancel() = 0;
};

class ServiceBrowser {
 public:
  struct Handlers {
    std::function<void(const std::vector<BrowseResult>&)> resultsChanged;
    // The browser cannot go on (no daemon, the daemon failed); the text says why. Nothing follows.
    std::function<void(const std::string&)> failed;
  };

  virtual ~ServiceBrowser() = default;

  virtual std::unique_ptr<ServiceBrowsing> browse(std::string type,
                                                  std::shared_ptr<NetworkQueue> queue,
                                                  Handlers handlers) = 0;
};

}  // namespace nelva
