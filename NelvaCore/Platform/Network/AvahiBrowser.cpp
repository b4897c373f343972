#include "NelvaCore/Platform/Network/AvahiBrowser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>

#include <atomic>
#include <map>
#include <string>
#include <tuple>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"

namespace nelva {

namespace {

constexpr const char* component = "AvahiBrowser";

// What the queue's side shares with the Avahi thread: the handlers, and whether they may still
// run.
struct Delivery {
  std::atomic<bool> cancelled{false};
  ServiceBrowser::Handlers handlers;
};

std::vector<std::pair<std::string, std::string>> txtEntries(AvahiStringList* list) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (AvahiStringList* item = list; item != nullptr; item = avahi_string_list_get_next(item)) {
    char* key = nullptr;
    char* value = nullptr;
    if (avahi_string_list_get_pair(item, &key, &value, nullptr) != 0) continue;
    entries.emplace_back(key, value == nullptr ? "" : value);
    avahi_free(key);
    avahi_free(value);
  }
  return entries;
}

std::string addressText(const AvahiAddress* address, AvahiIfIndex interface) {
  char text[AVAHI_ADDRESS_STR_MAX] = {};
  avahi_address_snprint(text, sizeof text, address);
  std::string host = text;
  // A link-local IPv6 address means nothing without the interface it was seen on.
  if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xFE &&
      (address->data.ipv6.address[1] & 0xC0) == 0x80) {
    char name[IF_NAMESIZE] = {};
    if (if_indextoname(static_cast<unsigned>(interface), name) != nullptr)
      host += "%" + std::string(name);
  }
  return host;
}

class AvahiBrowsing final : public ServiceBrowsing {
 public:
  AvahiBrowsing(const std::string& type, std::shared_ptr<NetworkQueue> queue,
                ServiceBrowser::Handlers handlers)
      : queue_(std::move(queue)), delivery_(std::make_shared<Delivery>()) {
    delivery_->handlers = std::move(handlers);
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) {
      fail("cannot make the Avahi event thread");
      return;
    }
    int error = 0;
    // Without the NO_FAIL flag a missing daemon fails here at once instead of being waited for.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                               &AvahiBrowsing::clientChanged, this, &error);
    if (client_ == nullptr) {
      fail(std::string("cannot reach the Avahi daemon: ") + avahi_strerror(error));
      return;
    }
    browser_ =
        avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                  nullptr, AvahiLookupFlags(0), &AvahiBrowsing::browsed, this);
    if (browser_ == nullptr) {
      fail(std::string("cannot browse: ") + avahi_strerror(avahi_client_errno(client_)));
      return;
    }
    if (avahi_threaded_poll_start(poll_) < 0) fail("cannot start the Avahi event thread");
  }

  ~AvahiBrowsing() override {
    cancel();
    if (poll_ != nullptr) avahi_threaded_poll_stop(poll_);
    // Freeing the client frees its browser and resolvers.
    if (client_ != nullptr) avahi_client_free(client_);
    if (poll_ != nullptr) avahi_threaded_poll_free(poll_);
  }

  void cancel() override { delivery_->cancelled = true; }

 private:
  using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
  struct Entry {
    AvahiServiceResolver* resolver = nullptr;
    std::optional<BrowseResult> result;
  };

  template <class Call>
  void post(Call call) {
    queue_->async([delivery = delivery_, call = std::move(call)] {
      if (!delivery->cancelled) call(delivery->handlers);
    });
  }

  void fail(std::string why) {
    if (failed_) return;
    failed_ = true;
    post([why = std::move(why)](ServiceBrowser::Handlers& handlers) {
      if (handlers.failed) handlers.failed(why);
    });
  }

  void publish() {
    if (failed_) return;
    std::vector<BrowseResult> results;
    for (const auto& [key, entry] : entries_) {
      if (entry.result) results.push_back(*entry.result);
    }
    post([results = std::move(results)](ServiceBrowser::Handlers& handlers) {
      if (handlers.resultsChanged) handlers.resultsChanged(results);
    });
  }

  static void clientChanged(AvahiClient* client, AvahiClientState state, void* data) {
    if (state != AVAHI_CLIENT_FAILURE) return;
    static_cast<AvahiBrowsing*>(data)->fail(std::string("the Avahi client failed: ") +
                                            avahi_strerror(avahi_client_errno(client)));
  }

  static void browsed(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                      AvahiBrowserEvent event, const char* name, const char* type,
                      const char* domain, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiBrowsing*>(data);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        const Key key{interface, protocol, name, type, domain};
        if (self->entries_.contains(key)) return;
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            avahi_service_browser_get_client(browser), interface, protocol, name, type, domain,
            AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &AvahiBrowsing::resolved, self);
        if (resolver == nullptr) {
          Diagnostics::report(component, "cannot resolve a service",
                              avahi_strerror(avahi_client_errno(self->client_)));
          return;
        }
        self->entries_[key] = Entry{.resolver = resolver};
        return;
      }
      case AVAHI_BROWSER_REMOVE: {
        const auto found = self->entries_.find(Key{interface, protocol, name, type, domain});
        if (found == self->entries_.end()) return;
        const bool wasPublished = found->second.result.has_value();
        if (found->second.resolver != nullptr) avahi_service_resolver_free(found->second.resolver);
        self->entries_.erase(found);
        if (wasPublished) self->publish();
        return;
      }
      case AVAHI_BROWSER_FAILURE:
        self->fail(std::string("browsing failed: ") +
                   avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(browser))));
        return;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW: return;
    }
  }

  static void resolved(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                       AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                       const char* type, const char* domain, const char*,
                       const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                       AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiBrowsing*>(data);
    const auto found = self->entries_.find(Key{interface, protocol, name, type, domain});
    if (found == self->entries_.end() || found->second.resolver != resolver) return;
    if (event != AVAHI_RESOLVER_FOUND || address == nullptr) {
      Diagnostics::report(component, "a service did not resolve", name);
      avahi_service_resolver_free(resolver);
      const bool wasPublished = found->second.result.has_value();
      self->entries_.erase(found);
      if (wasPublished) self->publish();
      return;
    }
    found->second.result = BrowseResult{
        .endpoint = {.host = addressText(address, interface),
                     .port = port,
                     .service = ServiceEndpoint{.name = name, .type = type, .domain = domain}},
        .txt = txtEntries(txt)};
    self->publish();
  }

  const std::shared_ptr<NetworkQueue> queue_;
  const std::shared_ptr<Delivery> delivery_;
  AvahiThreadedPoll* poll_ = nullptr;
  AvahiClient* client_ = nullptr;
  AvahiServiceBrowser* browser_ = nullptr;
  // On the Avahi thread only (or before it started).
  std::map<Key, Entry> entries_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<ServiceBrowsing> AvahiBrowser::browse(std::string type,
                                                      std::shared_ptr<NetworkQueue> queue,
                                                      Handlers handlers) {
  return std::make_unique<AvahiBrowsing>(type, std::move(queue), std::move(handlers));
}

}  // namespace nelva
