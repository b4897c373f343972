#pragma once

// A DNS-SD browser for discovery's tests: each browse is recorded and runs a script the test
// gave, which delivers result sets and failures on the browse's queue as Avahi's browser would.
// The real Avahi browser has its own suite against a private daemon.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NelvaCore/Platform/Network/NetworkQueue.hpp"
#include "NelvaCore/Platform/Network/ServiceBrowser.hpp"

namespace nelva::testing {

class ScriptedServiceBrowser final : public ServiceBrowser {
 public:
  // One step of a script: after the delay, the result set or a failure.
  struct Step {
    std::chrono::milliseconds after{0};
    std::vector<BrowseResult> results;
    std::optional<std::string> failure;
  };

  explicit ScriptedServiceBrowser(std::vector<Step> script) : script_(std::move(script)) {}

  std::unique_ptr<ServiceBrowsing> browse(std::string type, std::shared_ptr<NetworkQueue> queue,
                                          Handlers handlers) override {
    auto browsing = std::make_unique<Browsing>();
    auto cancelled = browsing->cancelled;
    {
      std::lock_guard guard(lock_);
      types_.push_back(type);
      cancels_.push_back(cancelled);
    }
    auto shared = std::make_shared<Handlers>(std::move(handlers));
    for (const Step& step : script_) {
      queue->after(step.after, [step, shared, cancelled] {
        if (*cancelled) return;
        if (step.failure) {
          shared->failed(*step.failure);
        } else {
          shared->resultsChanged(step.results);
        }
      });
    }
    return browsing;
  }

  std::vector<std::string> types() const {
    std::lock_guard guard(lock_);
    return types_;
  }
  // Whether every browse was cancelled (by cancel() or by going away).
  bool allCancelled() const {
    std::lock_guard guard(lock_);
    for (const auto& cancelled : cancels_) {
      if (!*cancelled) return false;
    }
    return true;
  }

 private:
  struct Browsing final : ServiceBrowsing {
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    ~Browsing() override { *cancelled = true; }
    void cancel() override { *cancelled = true; }
  };

  const std::vector<Step> script_;
  mutable std::mutex lock_;
  std::vector<std::string> types_;
  std::vector<std::shared_ptr<bool>> cancels_;
};

// A Bonjour result of a computer at that address, with the TXT entries given.
inline BrowseResult advert(const std::string& name, const std::string& host, std::uint16_t port,
                           std::optional<std::vector<std::pair<std::string, std::string>>> txt) {
  return BrowseResult{
      .endpoint = {.host = host,
                   .port = port,
                   .service =
                       ServiceEndpoint{.name = name, .type = "_nelva._tcp", .domain = "local"}},
      .txt = std::move(txt)};
}

}  // namespace nelva::testing
