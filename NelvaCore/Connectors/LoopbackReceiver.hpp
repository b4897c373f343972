#pragma once

// The one-shot HTTP listener on 127.0.0.1 (a port the system chooses) that an OAuth sign-in in
// the user's browser redirects to. The first GET whose target begins with "/callback" is the
// redirect: its target goes to the waiting sign-in and its connection is kept until the page of
// the outcome is sent (reply), until `replyAfter` has passed (the finishing page), or until
// stop (the finishing page). Every other request, a second callback among them, and one that
// arrives on a connection opened before the first callback, gets "404 Not Found". The listener
// closes when the outcome is recorded; the receiver serves one sign-in.
//
//   LoopbackReceiver receiver(std::chrono::seconds(5));
//   std::string redirect = receiver.start();            // "http://127.0.0.1:49152/callback"
//   openBrowser(OAuthFlow::authorizationURL(provider, id, redirect, pkce, state));
//   std::string target = receiver.callback(std::chrono::seconds(600), stop);
//   ...
//   receiver.reply(CallbackPage::connected(ConnectorID::gmail));
//   receiver.stop();                                     // also done by the destructor
//
// The request target holds the authorization code: it is handed over, never logged.
//
// Thread contract: every member may be called from any thread. One worker thread, started by
// start(), owns the sockets; it never blocks on a browser (sockets are non-blocking). callback
// blocks its caller until the redirect, the time-out or stop is requested on its token. One
// mutex guards the outcome and the worker's requests and is never held while waiting.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "NelvaCore/Connectors/CallbackPage.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva {

class LoopbackReceiver {
 public:
  // Only the first read of a connection is looked at, at most this many bytes.
  static constexpr std::size_t maxRequestBytes = 16384;

  // replyAfter: how long after the redirect the browser waits at most for its page.
  explicit LoopbackReceiver(std::chrono::milliseconds replyAfter);
  // Stops (the finishing page to a browser still owed one) and ends the worker.
  ~LoopbackReceiver();
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  // Opens the listener and returns redirectURL(). Throws std::system_error when no socket can
  // be made, bound or listened on, std::logic_error on a second call.
  std::string start();

  // "http://127.0.0.1:" followed by the port and the path; port 0 before start.
  std::string redirectURL() const;
  std::uint16_t port() const;
  const std::string& path() const { return path_; }

  // The redirect's request target ("/callback?code=...&state=..."). Throws OAuthError::denied
  // ("no answer from the browser") once the timeout passes and CancellationError once stop is
  // requested, whichever comes first; the first outcome stays, and a later call gives it at
  // once. When this returns or throws, the listener is closed.
  std::string callback(std::chrono::duration<double> timeout, std::stop_token stop = {});

  // Sends the page to the browser that is owed one; nothing when none is (any more).
  void reply(const CallbackPage& page);
  // Closes the listener and sends the finishing page to a browser still owed one.
  void stop();

  // The request target of an HTTP request's text: the second word of its first non-empty line
  // when the first word is exactly "GET"; none otherwise.
  static std::optional<std::string> requestTarget(std::string_view request);
  // One complete HTTP/1.1 answer ("200 OK" or "404 Not Found") with the page's headers.
  static std::string answer(std::string_view status, std::string_view body);

 private:
  using Outcome = std::variant<std::string, std::exception_ptr>;
  struct Connection;
  struct Command {
    enum class Kind { reply, stop } kind;
    std::string html;
  };

  void run(UniqueFd listener);
  void recordLocked(Outcome outcome);
  void wakeLocked();
  void post(Command command);

  const std::chrono::milliseconds replyAfter_;
  const std::string path_ = "/callback";

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  bool started_ = false;
  bool workerRunning_ = false;
  bool listenerClosed_ = false;
  std::uint16_t port_ = 0;
  std::optional<Outcome> outcome_;
  std::deque<Command> commands_;
  UniqueFd wake_;  // an eventfd that ends the worker's poll
  std::jthread worker_;
};

}  // namespace nelva
