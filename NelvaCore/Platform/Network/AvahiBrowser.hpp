#pragma once

// DNS-SD browsing through the Avahi daemon, reached over the system D-Bus (the address in
// DBUS_SYSTEM_BUS_ADDRESS when it is set). Each browse has its own Avahi client and event thread;
// every service found is resolved (its address, port and TXT record) before it joins the results,
// and a service whose resolution fails is left out (and reported to Diagnostics). The endpoint's
// host is the numeric address the service resolved to (an IPv6 link-local one with its interface,
// "fe80::1%eth0"), so connecting needs no further name lookup. When no daemon is running the
// browse fails at once. Linux has no peer-to-peer interfaces to leave out.
//
//   AvahiBrowser browser;
//   auto browsing = browser.browse("_nelva._tcp", queue, handlers);
//
// Thread contract: as ServiceBrowser; the Avahi work runs on the browse's own thread, which only
// posts onto the queue.

#include "NelvaCore/Platform/Network/ServiceBrowser.hpp"

namespace nelva {

class AvahiBrowser final : public ServiceBrowser {
 public:
  std::unique_ptr<ServiceBrowsing> browse(std::string type, std::shared_ptr<NetworkQueue> queue,
                                          Handlers handlers) override;
};

}  // namespace nelva
