#include "NelvaCore/Platform/Network/AvahiServiceAdvertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <string>

#include "NelvaCore/Foundation/Diagnostics.hpp"

namespace nelva {

namespace {

constexpr const char* component = "AvahiServiceAdvertiser";

class AvahiAdvertisement final : public ServiceAdvertisement {
 public:
  AvahiAdvertisement(ServiceDescription service, ServiceAdvertiser::ChangeHandler onChange)
      : service_(std::move(service)), name_(service_.name), onChange_(std::move(onChange)) {
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) {
      Diagnostics::report(component, "cannot make the Avahi event thread");
      return;
    }
    int error = 0;
    // NO_FAIL: without a running daemon the client waits for one instead of failing.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                               &AvahiAdvertisement::clientChanged, this, &error);
    if (client_ == nullptr) {
      Diagnostics::report(component, "cannot reach the Avahi daemon", avahi_strerror(error));
      return;
    }
    if (avahi_threaded_poll_start(poll_) < 0) {
      Diagnostics::report(component, "cannot start the Avahi event thread");
    }
  }

  ~AvahiAdvertisement() override {
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    // Freeing the client frees its entry group, which withdraws the service.
    if (client_ != nullptr) avahi_client_free(client_);
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

 private:
  static void clientChanged(AvahiClient* client, AvahiClientState state, void* data) {
    auto* self = static_cast<AvahiAdvertisement*>(data);
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING: self->publishOn(client); break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)registered; the service goes out again once it runs.
        if (self->group_ != nullptr) avahi_entry_group_reset(self->group_);
        self->withdrawn();
        break;
      case AVAHI_CLIENT_CONNECTING:
        // The daemon went away; its entry groups went with it, and a fresh one is made once a
        // daemon runs again (the old one stays the client's until the client is freed).
        self->group_ = nullptr;
        self->withdrawn();
        break;
      case AVAHI_CLIENT_FAILURE:
        self->group_ = nullptr;
        self->withdrawn();
        Diagnostics::report(component, "the Avahi client failed",
                            avahi_strerror(avahi_client_errno(client)));
        break;
    }
  }

  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto* self = static_cast<AvahiAdvertisement*>(data);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->announced_ = true;
        self->onChange_(ServiceRegistrationEvent{
            .kind = ServiceRegistrationEvent::Kind::added,
            .endpoint = {.name = self->name_, .type = self->service_.type, .domain = "local"}});
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        // Another host holds the name: take Avahi's next one and register again.
        self->rename();
        avahi_entry_group_reset(group);
        self->addService();
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        Diagnostics::report(
            component, "publishing the service failed",
            avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING: break;
    }
  }

  void publishOn(AvahiClient* client) {
    if (group_ == nullptr) {
      group_ = avahi_entry_group_new(client, &AvahiAdvertisement::groupChanged, this);
      if (group_ == nullptr) {
        Diagnostics::report(component, "cannot make an Avahi entry group",
                            avahi_strerror(avahi_client_errno(client)));
        return;
      }
    }
    if (avahi_entry_group_is_empty(group_)) addService();
  }

  void addService() {
    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : service_.txt) {
      txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    }
    // Avahi keeps the list prepended; reversed, the record holds the entries in the given order.
    txt = avahi_string_list_reverse(txt);
    const char* domain = service_.domain.empty() ? nullptr : service_.domain.c_str();
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int rc = avahi_entry_group_add_service_strlst(
          group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
          service_.type.c_str(), domain, nullptr, service_.port, txt);
      if (rc == AVAHI_ERR_COLLISION) {
        // A service of this host already has the name.
        rename();
        continue;
      }
      if (rc < 0) {
        Diagnostics::report(component, "the Avahi daemon refused the service", avahi_strerror(rc));
        break;
      }
      const int committed = avahi_entry_group_commit(group_);
      if (committed < 0) {
        Diagnostics::report(component, "the Avahi daemon refused the service",
                            avahi_strerror(committed));
      }
      break;
    }
    avahi_string_list_free(txt);
  }

  void rename() {
    char* next = avahi_alternative_service_name(name_.c_str());
    if (next != nullptr) {
      name_ = next;
      avahi_free(next);
    }
  }

  void withdrawn() {
    if (!announced_) return;
    announced_ = false;
    onChange_(ServiceRegistrationEvent{
        .kind = ServiceRegistrationEvent::Kind::removed,
        .endpoint = {.name = name_, .type = service_.type, .domain = "local"}});
  }

  ServiceDescription service_;
  std::string name_;  // the name asked for, then whatever collisions made of it
  ServiceAdvertiser::ChangeHandler onChange_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiEntryGroup* group_ = nullptr;
  bool announced_ = false;
};

}  // namespace

std::unique_ptr<ServiceAdvertisement> AvahiServiceAdvertiser::publish(ServiceDescription service,
                                                                      ChangeHandler onChange) {
  return std::make_unique<AvahiAdvertisement>(std::move(service), std::move(onChange));
}

}  // namespace nelva
