#pragma once

// What the connector service's tests share: an HTTP client that sends every request of the
// service, whatever web service it names, to one loopback server (https://host/path becomes
// http://127.0.0.1:port/host/path) through the real libcurl transport and records the requests
// as the service built them; and a service over a memory secret store, a temporary cache folder
// and OAuth clients for Google and Microsoft.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Connectors/ConnectorService.hpp"
#include "NelvaCore/Connectors/URLSessionHTTPClient.hpp"
#include "NelvaCore/Platform/Secrets/SecretStore.hpp"
#include "tests/Engines/LoopbackHttpServer.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

class RoutedHTTPClient final : public HTTPClient {
 public:
  explicit RoutedHTTPClient(std::string base) : base_(std::move(base)) {}

  std::vector<HTTPRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // The addresses of the requests so far, as the service wrote them.
  std::vector<std::string> urls() const {
    std::vector<std::string> list;
    for (const auto& request : requests()) list.push_back(request.url);
    return list;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
  }

 protected:
  HTTPResponse perform(const HTTPRequest& request, std::stop_token stop) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    HTTPRequest routed = request;
    constexpr std::string_view https = "https://";
    if (routed.url.starts_with(https)) routed.url = base_ + "/" + routed.url.substr(https.size());
    return transport_.send(routed, stop);
  }

 private:
  const std::string base_;
  URLSessionHTTPClient transport_;
  mutable std::mutex mutex_;
  std::vector<HTTPRequest> requests_;
};

// The query value of the first item of that name in an address, still percent-encoded.
inline std::string queryItem(const std::string& url, const std::string& name) {
  const auto query = url.find('?');
  if (query == std::string::npos) return {};
  std::size_t at = query + 1;
  while (at < url.size()) {
    const std::size_t end = std::min(url.find('&', at), url.size());
    const std::string item = url.substr(at, end - at);
    if (item.starts_with(name + "=")) return item.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

inline std::string bearerOf(const HTTPRequest& request) {
  return request.header("Authorization").value_or("");
}

class ServiceFixture : public ::testing::Test {
 protected:
  ServiceFixture()
      : secrets_(std::make_shared<MemorySecretStore>()),
        http_(std::make_shared<RoutedHTTPClient>(server_.url())),
        service_(ConnectorConfig{.clients = {{"google", {.clientID = "google-client"}},
                                             {"microsoft", {.clientID = "ms-client"}}}},
                 TokenStore(secrets_), ConnectorCache(folder_.path() / "Connectors"), http_) {}

  void store(ConnectorID id, OAuthToken token, std::string label = "me@example.com") {
    service_.tokens.save({.token = std::move(token),
                          .account = {.label = std::move(label), .connectedAt = Date{1000}}},
                         id);
  }
  void storeAccess(ConnectorID id, const std::string& access,
                   std::string label = "me@example.com") {
    store(id, OAuthToken{.accessToken = access}, std::move(label));
  }
  void reply(int status, std::string body) {
    server_.reply({.status = status, .body = std::move(body)});
  }
  void reply(std::string body) { reply(200, std::move(body)); }

  TemporaryFolder folder_;
  LoopbackHttpServer server_;
  std::shared_ptr<MemorySecretStore> secrets_;
  std::shared_ptr<RoutedHTTPClient> http_;
  ConnectorService service_;
};

}  // namespace nelva::testing
