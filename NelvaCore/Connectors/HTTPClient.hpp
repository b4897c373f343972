#pragma once

// The seam every web request of the connectors goes through: a ready request in, the answer's
// body and HTTP status out. A status of 4xx or 5xx is no error at this level (judging it is the
// caller's job); only a request that got no answer throws.
//
//   HTTPResponse answer = http->send(OAuthFlow::form(url, fields));
//   OAuthToken token = OAuthFlow::parseToken(answer.body, Date::now());
//
// Thread contract: send may be called from any thread at once; it blocks until the answer is in,
// within the request's own time limit, or until stop is requested.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nelva {

struct HTTPRequest {
  std::string method = "GET";
  std::string url;
  // Sent in this order, after anything the transport adds itself.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // How long the request may wait for the server to connect or to send more of its answer.
  double timeoutSeconds = 60;

  bool operator==(const HTTPRequest&) const = default;

  // The value of the first header of that name, the name compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct HTTPResponse {
  std::string body;
  // The HTTP status; 0 when the answer was not an HTTP answer (a file:// address).
  int status = 0;

  bool operator==(const HTTPResponse&) const = default;
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;

  // The answer whatever its status. Throws when no answer came (no connection, a time-out, a
  // cancellation): what the transport throws, unchanged.
  HTTPResponse send(const HTTPRequest& request, std::stop_token stop = {}) {
    return perform(request, std::move(stop));
  }

 protected:
  virtual HTTPResponse perform(const HTTPRequest& request, std::stop_token stop) = 0;
};

}  // namespace nelva
