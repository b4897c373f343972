#pragma once

// The HTTPClient that talks to the network, over libcurl: one fresh transfer per request, with
// no cookies, cache or credentials kept between requests. The request's own method, headers,
// body and time limit apply; nothing else is added beyond what libcurl sends by itself (Host,
// Accept when the request has none, Accept-Encoding for the encodings it decodes). Redirects to
// http and https are followed; a header such as Authorization is not carried to another host.
// The answer's body and status come back whatever the status; a file:// address that loads
// gives its bytes and the status 0.
//
//   URLSessionHTTPClient http;
//   HTTPResponse answer = http.send({.url = "https://oauth2.googleapis.com/token", ...});
//
// Time limit: timeoutSeconds bounds connecting and every stretch in which the server sends
// nothing (a stalled answer), not the whole transfer. Answers larger than maxAnswerBytes are
// refused.
//
// Thread contract: send may run on any number of threads at once; each call blocks until the
// answer is in, the time limit runs out or stop is requested.

#include <cstddef>
#include <stdexcept>
#include <string>

#include "NelvaCore/Connectors/HTTPClient.hpp"

namespace nelva {

class URLSessionHTTPClient final : public HTTPClient {
 public:
  // A request that got no answer. The description never holds the request's body or headers.
  class TransportError : public std::runtime_error {
   public:
    enum class Kind {
      timedOut,       // connecting or a stalled answer ran past the time limit
      cannotConnect,  // no connection (refused, host not found)
      cancelled,      // stop was requested
      failed,         // anything else: a bad address, a broken connection, an oversized answer
    };
    TransportError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  static constexpr std::size_t maxAnswerBytes = std::size_t{256} << 20;

 protected:
  HTTPResponse perform(const HTTPRequest& request, std::stop_token stop) override;
};

}  // namespace nelva
