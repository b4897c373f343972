#pragma once

// The small HTTP exchanges of setup and upkeep over libcurl: the local language-model server's
// model list and streamed pull, the update check and the analytics capture. Either the whole
// answer under one time limit (exchange) or the body handed over line by line as it arrives
// (streamLines). Only http and https are spoken, redirects are not followed, and a loopback host
// is never reached through a proxy.
//
//   auto answer = SetupHttp::exchange({.url = "http://127.0.0.1:11434/api/tags",
//                                      .timeout = std::chrono::seconds(2)});
//   SetupHttp::streamLines(request, [](long status) { return status == 200; },
//                          [](std::string_view line) { return line != "done"; });
//
// Thread contract: pure functions; any number may run at once on different threads. exchange
// blocks for at most the request's timeout; streamLines blocks until the stream ends, a callback
// stops it, the stop token is triggered, or nothing arrived for the request's timeout.

#include <chrono>
#include <exception>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace nelva::SetupHttp {

// An exchange that got no whole HTTP answer.
class TransportError : public std::exception {
 public:
  enum class Kind {
    timedOut,       // the time limit ran out
    cannotConnect,  // refused, host not found, no route
    cancelled,      // the caller's stop token was triggered
    failed,         // anything else: a broken connection, a garbled answer, a bad address
  };

  TransportError(Kind kind, std::string description)
      : kind_(kind), description_(std::move(description)) {}
  Kind kind() const { return kind_; }
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Kind kind_;
  std::string description_;
};

struct Request {
  std::string method = "GET";  // GET or POST
  std::string url;
  std::string body;                  // sent with POST
  std::vector<std::string> headers;  // "Name: value"
  // exchange: the whole exchange; streamLines: the longest silence between received bytes.
  std::chrono::milliseconds timeout{15000};
};

struct Answer {
  long status = 0;
  std::string body;
};

// Answers larger than this are refused as failed (every answer read whole is small).
inline constexpr std::size_t maxAnswerBytes = 8 << 20;

// Throws TransportError.
Answer exchange(const Request& request, std::stop_token stop = {});

// Calls onStatus once with the answer's status before any line; returning false ends the
// exchange there (no line is read). Then calls onLine for every line of the body without its
// line end (a last line without one included); returning false ends the exchange. Returns the
// status. Throws TransportError, also for a stop token triggered midway (kind cancelled).
long streamLines(const Request& request, const std::function<bool(long status)>& onStatus,
                 const std::function<bool(std::string_view line)>& onLine,
                 std::stop_token stop = {});

// The base address with a path appended as one path component: "http://h:1" and "http://h:1/"
// both give "http://h:1/api/pull" for "api/pull". A query or fragment of the base is dropped.
std::string appendingPath(std::string_view base, std::string_view path);

}  // namespace nelva::SetupHttp
