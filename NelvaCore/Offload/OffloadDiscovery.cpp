#include "NelvaCore/Offload/OffloadDiscovery.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "NelvaCore/Offload/OffloadFrame.hpp"
#include "NelvaCore/Platform/Network/AvahiBrowser.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"

namespace nelva::OffloadDiscovery {

namespace {

// Longer waits than a year would overflow the queue's clock; NaN waits not at all.
constexpr double maxSeconds = 365.0 * 24 * 3600;

// The one-shot waiter and the finished flag of one browse. The flag and the browsing are touched
// on the browse queue only; the waiter's fields under its lock.
struct Browse {
  std::unique_ptr<ServiceBrowsing> browsing;
  bool finished = false;

  std::mutex lock;
  std::condition_variable completed;
  bool done = false;
  std::optional<NetworkEndpoint> value;
};

// On the queue: the first value offered completes the waiter, later ones do nothing.
void finish(Browse& state, std::optional<NetworkEndpoint> value) {
  if (state.finished) return;
  state.finished = true;
  if (state.browsing) state.browsing->cancel();
  {
    std::lock_guard guard(state.lock);
    state.done = true;
    state.value = std::move(value);
  }
  state.completed.notify_all();
}

}  // namespace

std::optional<NetworkEndpoint> storedEndpoint(const OffloadPairing& pairing) {
  if (!pairing.host || pairing.host->empty() || !pairing.port || *pairing.port == 0) {
    return std::nullopt;
  }
  return NetworkEndpoint{.host = *pairing.host, .port = *pairing.port};
}

std::optional<NetworkEndpoint> browse(const std::string& macID,
                                      std::chrono::duration<double> timeout,
                                      std::shared_ptr<ServiceBrowser> browser) {
  if (!browser) browser = std::make_shared<AvahiBrowser>();
  auto queue = std::make_shared<NetworkQueue>("nelva.offload.browse");
  auto state = std::make_shared<Browse>();
  const std::weak_ptr<Browse> weak = state;
  // Made on the queue, so that no handler can run before the browsing is stored.
  queue->sync([&] {
    state->browsing = browser->browse(std::string(OffloadProtocol::bonjourType), queue,
                                      {.resultsChanged =
                                           [weak, macID](const std::vector<BrowseResult>& results) {
                                             auto browse = weak.lock();
                                             if (!browse) return;
                                             for (const BrowseResult& result : results) {
                                               if (result.txtValue("mac") == macID) {
                                                 finish(*browse, result.endpoint);
                                                 return;
                                               }
                                             }
                                           },
                                       .failed =
                                           [weak](const std::string&) {
                                             if (auto browse = weak.lock())
                                               finish(*browse, std::nullopt);
                                           }});
  });
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double, std::milli>(
          (std::isnan(timeout.count()) ? 0.0 : std::clamp(timeout.count(), 0.0, maxSeconds)) *
          1000));
  queue->after(milliseconds, [weak] {
    if (auto browse = weak.lock()) finish(*browse, std::nullopt);
  });

  std::optional<NetworkEndpoint> value;
  {
    std::unique_lock guard(state->lock);
    state->completed.wait(guard, [&] { return state->done; });
    value = state->value;
  }
  // The browser goes on the queue it was made on, after every handler it posted.
  queue->sync([&] { state->browsing.reset(); });
  return value;
}

std::optional<Found> find(const OffloadPairing& pairing, std::chrono::duration<double> timeout,
                          std::shared_ptr<ServiceBrowser> browser) {
  if (auto endpoint = browse(pairing.macID, timeout, std::move(browser))) {
    return Found{.endpoint = std::move(*endpoint), .via = std::string(viaBonjour)};
  }
  if (auto stored = storedEndpoint(pairing)) {
    return Found{.endpoint = std::move(*stored), .via = std::string(viaStoredAddress)};
  }
  return std::nullopt;
}

}  // namespace nelva::OffloadDiscovery
