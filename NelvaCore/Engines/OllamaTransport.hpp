#pragma once

// One chat exchange with an Ollama server over HTTP (libcurl): the address it goes to, the POST
// itself under a time limit, and reading message.content out of the answer; also the plain GET
// with which the model list is read. Everything that talks to Ollama (the dictation text model,
// the meeting notes model, the model catalogue) sends through here, so addresses, proxies,
// redirects and time limits behave the same for all of them.
//
//   const auto endpoint = OllamaEndpoint::from("http://127.0.0.1:11434");
//   const std::string body = JsonFields::compact(ollamaChatRequest("gemma4:e2b", sys, user, 64));
//   const auto answer = ollamaExchange(endpoint, body, {.end = deadlineAfter(600),
//                                                       .silence = std::chrono::seconds(60)});
//   std::string text = ollamaMessageContent(answer, "gemma4:e2b", 300);
//
// Thread contract: pure functions; any number of exchanges may run at once on different
// threads, each on its own connection. ollamaExchange blocks until the answer is in or a time
// limit of OllamaTimeLimits ran out.

#include <cstddef>
#include <exception>
#include <optional>
#include <string>

#include "NelvaCore/Foundation/Deadline.hpp"

namespace nelva {

// Constants every chat request carries.
namespace OllamaOptions {
// Tokens of context the server gives the model (the option num_ctx).
inline constexpr int contextLength = 32768;
// How long the server keeps the model loaded after a request (keep_alive).
inline constexpr const char* keepAlive = "30m";
}  // namespace OllamaOptions

// An exchange that did not get an HTTP answer in full.
class OllamaTransportError : public std::exception {
 public:
  enum class Kind {
    timedOut,       // a time limit of the exchange ran out
    cannotConnect,  // no connection to the server (refused, host not found)
    failed,         // anything else: a broken connection, an oversized or garbled answer, ...
  };

  OllamaTransportError(Kind kind, std::string description);
  Kind kind() const { return kind_; }
  const std::string& description() const { return description_; }
  bool operator==(const OllamaTransportError& other) const {
    return kind_ == other.kind_ && description_ == other.description_;
  }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Kind kind_;
  std::string description_;
};

// Where the requests of one server go.
struct OllamaEndpoint {
  std::string base;       // the base address as given (or the default)
  std::string chat;       // "<base>/api/chat", the path appended as a path component
  std::string tags;       // "<base>/api/tags", the model list, appended the same way
  bool loopback = false;  // the server is on this machine: never reached through a proxy

  // Text that libcurl does not take as an absolute URL with a host (any scheme; one libcurl
  // cannot speak fails at the request, not here) gives none.
  static std::optional<OllamaEndpoint> parse(const std::string& baseURL);
  // The same, but such text gives the loopback default BanglaStackPaths::defaultOllamaURL.
  static OllamaEndpoint from(const std::string& baseURL);
};

// Answers larger than this are refused (a prompt's answer is a few kilobytes).
inline constexpr std::size_t ollamaMaxAnswerBytes = 32 << 20;

struct OllamaTimeLimits {
  // The whole exchange, from connecting to the last byte of the answer, ends here (libcurl's
  // total time-out, at least 1 ms). A server that trickles its answer cannot stretch it.
  Deadline end;
  // When set, the exchange also ends when nothing comes from the server for this long, with one
  // exception. The request then asks the server to confirm that it has taken the request
  // ("Expect: 100-continue", which Ollama's HTTP server answers as it starts reading the body);
  // from that confirmation to the first byte of the answer only `end` applies, because a
  // non-streaming answer says nothing until the model has written all of it. Before the
  // confirmation, and from the answer's status line on, a silence of this length fails. A
  // server that never confirms gets the body after libcurl's one-second wait, and its silence
  // counts all the way. Checked about once a second, so it may fire up to a second late.
  std::optional<MonotonicClock::duration> silence;
};

struct OllamaAnswer {
  long status = 0;
  std::string body;
};

// POSTs the JSON text to the endpoint's chat address ("Content-Type: application/json"; no
// redirects followed; http and https only). Throws OllamaTransportError: timedOut when a limit
// of `limits` ran out, cannotConnect, or failed (also for an answer over ollamaMaxAnswerBytes).
OllamaAnswer ollamaExchange(const OllamaEndpoint& endpoint, const std::string& requestBody,
                            const OllamaTimeLimits& limits);

// GETs the URL (no redirects followed; http and https only; a loopback server never through a
// proxy), the whole exchange ending at `end`. Throws OllamaTransportError as ollamaExchange.
OllamaAnswer ollamaFetch(const std::string& url, bool loopback, Deadline end);

// The text at message.content of a status-200 answer (an empty text included). A 200 answer
// that is not JSON throws JsonDecodingError. Any other status, or no string at message.content,
// throws NelvaError::modelMissing("ollama <model>: <excerpt>"), where the excerpt is the body's
// first `excerptBytes` bytes, cut back to the last whole UTF-8 character, and nothing when those
// bytes are not UTF-8.
std::string ollamaMessageContent(const OllamaAnswer& answer, const std::string& model,
                                 std::size_t excerptBytes = std::string::npos);

}  // namespace nelva
