#pragma once

// DNS-SD publishing through the Avahi daemon, reached over the system D-Bus (the address in
// DBUS_SYSTEM_BUS_ADDRESS when it is set). Each advertisement has its own Avahi client and event
// thread. When the daemon is not running yet the advertisement waits for it and publishes once it
// appears; a name that another service already uses is replaced by Avahi's alternative ("Mac #2")
// and the added event carries the name actually registered.
//
//   AvahiServiceAdvertiser advertiser;
//   auto advert = advertiser.publish(service, onChange);
//
// Thread contract: as ServiceAdvertiser; callbacks run on the advertisement's Avahi thread.

#include "NelvaCore/Platform/Network/ServiceAdvertiser.hpp"

namespace nelva {

class AvahiServiceAdvertiser final : public ServiceAdvertiser {
 public:
  std::unique_ptr<ServiceAdvertisement> publish(ServiceDescription service,
                                                ChangeHandler onChange) override;
};

}  // namespace nelva
