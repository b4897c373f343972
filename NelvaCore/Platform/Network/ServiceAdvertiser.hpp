#pragma once

// Publishing a service on the local network with DNS-SD (Bonjour): a name, a type such as
// "_nelva._tcp", the default domain, a port and a TXT record. AvahiServiceAdvertiser does it
// through the system's Avahi daemon; tests use a fake that records what was published.
//
//   auto advert = advertiser->publish(
//       {.name = "Studio Mac", .type = "_nelva._tcp", .port = 52000, .txt = {{"v", "1"}}},
//       [](const ServiceRegistrationEvent& event) { ... });   // added: the name as registered
//   advert.reset();                                           // withdraws the service
//
// Thread contract: publish may be called from any thread; the change callback runs on a thread
// of the advertiser's choosing, never inside publish, and not after the advertisement is gone.
// Destroying an advertisement withdraws the service and waits for a running callback to return,
// so a callback must not destroy its own advertisement. Failures to publish (a name the daemon
// refuses) are reported to Diagnostics; they are no event.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace nelva {

struct ServiceDescription {
  std::string name;
  std::string type;    // "_nelva._tcp"
  std::string domain;  // empty: the default domain
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> txt;  // key, value; in this order

  bool operator==(const ServiceDescription&) const = default;
};

// A registered service as the network knows it. The name may differ from the one asked for:
// when another host already uses it, the service is renamed ("Studio Mac #2").
struct ServiceEndpoint {
  std::string name;
  std::string type;
  std::string domain;

  bool operator==(const ServiceEndpoint&) const = default;
};

struct ServiceRegistrationEvent {
  enum class Kind { added, removed };

  Kind kind = Kind::added;
  ServiceEndpoint endpoint;
};

// Withdraws its service when destroyed.
class ServiceAdvertisement {
 public:
  virtual ~ServiceAdvertisement() = default;
};

class ServiceAdvertiser {
 public:
  using ChangeHandler = std::function<void(const ServiceRegistrationEvent&)>;

  virtual ~ServiceAdvertiser() = default;

  virtual std::unique_ptr<ServiceAdvertisement> publish(ServiceDescription service,
                                                        ChangeHandler onChange) = 0;
};

}  // namespace nelva
