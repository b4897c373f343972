/*
 * Serves one browser redirect from a poll loop on a single worker thread, while other threads
 * reach it through state under mutex_. start opens the socket and launches run; a matching
 * request, a time-out or a cancellation then sets outcome_, whichever is first, and callback hands
 * it back. Pages and stop requests go the other way, as queued commands that run takes in order
 * once a write to the eventfd wakes it. The sockets belong to run alone after the worker has
 * begun.
 */
#include "NelvaCore/Connectors/LoopbackReceiver.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "NelvaCore/Connectors/OAuthError.hpp"
#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

// How long a stopped receiver keeps trying to hand its last pages over before it lets go.
constexpr double flushSeconds = 5.0;

bool isValidUTF8(const std::string& text) {
  return Unicode::fromScalars(Unicode::scalars(text)) == text;
}

// Reads errno, so call it straight after the failed call, before anything else can change it.
[[noreturn]] void throwSystemError(const char* what) {
  throw std::system_error(errno, std::system_category(), what);
}

// Gives poll's argument for the nearer deadline, -1 meaning no limit. Rounding up keeps poll from
// waking just before the deadline and spinning on a timeout of 0: 0.4 ms left becomes 1. With
// 250000 ms left it returns 60000, and run works out the rest on its next pass.
int pollTimeout(const std::optional<Deadline>& first, const std::optional<Deadline>& second) {
  std::optional<Deadline> due = first;
  if (second && (!due || *second < *due)) due = second;
  if (!due) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(remaining(*due)).count();
  return static_cast<int>(std::min<long long>(left, 60000));
}

}  // namespace

// A redirect takes it from awaitingRequest through owed and sending to done. Other requests skip
// owed, and a stop closes a connection still awaiting its request.
struct LoopbackReceiver::Connection {
  enum class State { awaitingRequest, owed, sending, done };

  UniqueFd fd;
  State state = State::awaitingRequest;
  std::string out;
  std::size_t sent = 0;
};

LoopbackReceiver::LoopbackReceiver(std::chrono::milliseconds replyAfter)
    : replyAfter_(replyAfter) {}

LoopbackReceiver::~LoopbackReceiver() {
  // run ends on the stop command, not on the jthread's stop token, so the command must be posted
  // before the join. The join can last about flushSeconds if a browser is slow to read.
  stop();
  if (worker_.joinable()) worker_.join();
}

std::string LoopbackReceiver::start() {
  {
    std::lock_guard lock(mutex_);
    if (started_) throw std::logic_error("LoopbackReceiver: start called twice");
    started_ = true;
  }
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener) throwSystemError("cannot make the loopback listener");
  // The loopback address only: nothing outside this machine can reach the redirect.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(0);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throwSystemError("cannot bind the loopback listener to 127.0.0.1");
  }
  if (::listen(listener.get(), SOMAXCONN) != 0) throwSystemError("cannot listen on 127.0.0.1");
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throwSystemError("cannot learn the loopback listener's port");
  }
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) throwSystemError("cannot make the loopback receiver's wake-up");
  {
    // These must be set before the thread exists: post drops commands while workerRunning_ is
    // false, and run polls wake_ from its first pass.
    std::lock_guard lock(mutex_);
    port_ = ntohs(address.sin_port);
    wake_ = std::move(wake);
    workerRunning_ = true;
  }
  worker_ = std::jthread([this, fd = std::move(listener)]() mutable { run(std::move(fd)); });
  return redirectURL();
}

std::string LoopbackReceiver::redirectURL() const {
  return "http://127.0.0.1:" + std::to_string(port()) + path_;
}

std::uint16_t LoopbackReceiver::port() const {
  std::lock_guard lock(mutex_);
  return port_;
}

std::string LoopbackReceiver::callback(std::chrono::duration<double> timeout,
                                       std::stop_token stop) {
  const Deadline deadline = deadlineAfter(timeout.count());
  std::unique_lock lock(mutex_);
  const auto decided = [&] { return outcome_.has_value(); };
  if (deadline == noDeadline) {
    changed_.wait(lock, stop, decided);
  } else {
    changed_.wait_until(lock, stop, deadline, decided);
  }
  // The wait returns with mutex_ held, and readRequest records under the same mutex, so no
  // redirect can slip in between this test and recordLocked. A stop request is tested first and
  // wins if the time-out has passed too.
  if (!outcome_) {
    if (stop.stop_requested()) {
      recordLocked(std::make_exception_ptr(CancellationError()));
    } else {
      recordLocked(std::make_exception_ptr(OAuthError::denied("no answer from the browser")));
    }
  }
  // The worker closes the listener as soon as it sees the outcome; wait for that, so that no
  // redirect is taken after this returns.
  changed_.wait(lock, [&] { return listenerClosed_ || !workerRunning_; });
  if (const auto* target = std::get_if<std::string>(&*outcome_)) return *target;
  std::rethrow_exception(std::get<std::exception_ptr>(*outcome_));
}

// Only queues the page. If run takes it before the redirect has come, it is discarded, not kept;
// if it was posted ahead of stop, it goes out instead of the finishing page.
void LoopbackReceiver::reply(const CallbackPage& page) {
  post(Command{Command::Kind::reply, page.html()});
}

void LoopbackReceiver::stop() { post(Command{Command::Kind::stop, {}}); }

// The caller must hold mutex_. Both sides are told: the eventfd wakes the worker so that it closes
// the listener, and changed_ wakes the threads in callback.
void LoopbackReceiver::recordLocked(Outcome outcome) {
  if (outcome_) return;
  outcome_ = std::move(outcome);
  wakeLocked();
  changed_.notify_all();
}

void LoopbackReceiver::wakeLocked() {
  if (!wake_) return;
  const std::uint64_t one = 1;
  // A full counter already means "wake up", so a failed write loses nothing.
  [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof one);
}

void LoopbackReceiver::post(Command command) {
  std::lock_guard lock(mutex_);
  if (!workerRunning_) return;
  commands_.push_back(std::move(command));
  wakeLocked();
}

std::optional<std::string> LoopbackReceiver::requestTarget(std::string_view request) {
  std::string_view line;
  while (true) {
    const auto end = request.find("\r\n");
    line = request.substr(0, end);
    if (!line.empty() || end == std::string_view::npos) break;
    request.remove_prefix(end + 2);
  }
  std::vector<std::string_view> words;
  // A space at position 0 adds no word, so runs of spaces count as one: "GET  /callback?code=a
  // HTTP/1.1" gives "GET" and "/callback?code=a". The loop stops after two words, so the protocol
  // version is not checked.
  while (!line.empty() && words.size() < 2) {
    const auto space = line.find(' ');
    if (space != 0) words.push_back(line.substr(0, space));
    if (space == std::string_view::npos) break;
    line.remove_prefix(space + 1);
  }
  if (words.size() < 2 || words[0] != "GET") return std::nullopt;
  return std::string(words[1]);
}

std::string LoopbackReceiver::answer(std::string_view status, std::string_view body) {
  std::string text = "HTTP/1.1 ";
  text += status;
  text += "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  text += std::to_string(body.size());
  // no-referrer and no-store matter because the page's own address carries the authorization code.
  // The content policy blocks scripts and external files, so a page must bring its styles inline
  // and its images as data URLs.
  text +=
      "\r\nConnection: close\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src data:\r\n"
      "\r\n";
  text += body;
  return text;
}

void LoopbackReceiver::run(UniqueFd listener) {
  // A list keeps element addresses valid when acceptAll appends, which readRequest's reference and
  // the pointers in watchedConnections depend on.
  std::list<Connection> connections;
  std::optional<Deadline> pageDue;
  std::optional<Deadline> flushBound;
  bool stopping = false;

  const auto acceptAll = [&] {
    while (listener) {
      const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        connections.push_back(Connection{.fd = UniqueFd(fd)});
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        Diagnostics::report("LoopbackReceiver", "accept failed",
                            std::system_category().message(errno));
      }
      return;
    }
  };
  const auto closeListener = [&] {
    if (!listener) return;
    // Connections the browser opened before this moment are still served (with a 404).
    acceptAll();
    // Close before setting the flag, since callback returns once it sees listenerClosed_. The lock
    // taken here means closeListener must not be called with mutex_ held.
    listener.close();
    std::lock_guard lock(mutex_);
    listenerClosed_ = true;
    changed_.notify_all();
  };
  const auto finishSending = [](Connection& connection) {
    ::shutdown(connection.fd.get(), SHUT_WR);
    // Unread bytes at close would make the kernel reset the connection, which can cost the
    // browser the answer it has not read yet.
    char scratch[4096];
    while (::recv(connection.fd.get(), scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
    }
    connection.fd.close();
    connection.state = Connection::State::done;
  };
  // Resumes at sent, and returns with the state still sending if the socket is full; run then
  // waits for POLLOUT and calls it again. If 600 of 1000 bytes were accepted, the next call offers
  // the last 400.
  const auto flush = [&](Connection& connection) {
    while (connection.sent < connection.out.size()) {
      const ssize_t n = ::send(connection.fd.get(), connection.out.data() + connection.sent,
                               connection.out.size() - connection.sent, MSG_NOSIGNAL);
      if (n > 0) {
        connection.sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        break;  // the browser went away
      }
    }
    finishSending(connection);
  };
  const auto send = [&](Connection& connection, std::string_view status, std::string_view body) {
    connection.out = answer(status, body);
    connection.sent = 0;
    // Set before flush, which may finish at once and leave the state at done.
    connection.state = Connection::State::sending;
    flush(connection);
  };
  const auto owed = [&]() -> Connection* {
    for (auto& connection : connections) {
      if (connection.state == Connection::State::owed) return &connection;
    }
    return nullptr;
  };
  const auto readRequest = [&](Connection& connection) {
    std::string request(maxRequestBytes, '\0');
    ssize_t n;
    do {
      n = ::recv(connection.fd.get(), request.data(), request.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // nothing yet
    // A closed or failed connection becomes an empty request, which takes the 404 path and so gets
    // closed and erased.
    request.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!isValidUTF8(request)) request.clear();
    const auto target = requestTarget(request);
    bool taken = false;
    if (target && target->starts_with(path_) && owed() == nullptr) {
      std::lock_guard lock(mutex_);
      // If callback has already recorded a time-out or cancellation, a late redirect gets the 404.
      if (!outcome_) {
        recordLocked(*target);
        taken = true;
      }
    }
    if (!taken) {
      send(connection, "404 Not Found", "Not found");
      return;
    }
    connection.state = Connection::State::owed;
    pageDue = MonotonicClock::now() + replyAfter_;
    closeListener();
  };

  while (true) {
    std::deque<Command> commands;
    bool decided = false;
    {
      std::lock_guard lock(mutex_);
      commands.swap(commands_);
      decided = outcome_.has_value();
    }
    for (auto& command : commands) {
      if (command.kind == Command::Kind::reply) {
        if (Connection* connection = owed()) send(*connection, "200 OK", command.html);
        continue;
      }
      closeListener();
      if (Connection* connection = owed()) {
        send(*connection, "200 OK", CallbackPage::finishing().html());
      }
      for (auto& connection : connections) {
        if (connection.state == Connection::State::awaitingRequest) {
          connection.fd.close();
          connection.state = Connection::State::done;
        }
      }
      // A repeated stop must not push the bound back.
      if (!stopping) flushBound = deadlineAfter(flushSeconds);
      stopping = true;
    }
    if (decided) closeListener();
    if (pageDue && hasPassed(*pageDue)) {
      // Cleared so that a passed deadline doesn't make every later poll return at once. If reply
      // has already sent its page, owed() finds nothing.
      pageDue.reset();
      if (Connection* connection = owed()) {
        send(*connection, "200 OK", CallbackPage::finishing().html());
      }
    }
    connections.remove_if(
        [](const Connection& connection) { return connection.state == Connection::State::done; });
    if (stopping && (connections.empty() || hasPassed(*flushBound))) break;

    // Index 0 is the eventfd, index 1 the listener while it is open, and from firstConnection on
    // the entries run parallel to watchedConnections.
    std::vector<pollfd> watched;
    std::vector<Connection*> watchedConnections;
    {
      std::lock_guard lock(mutex_);
      watched.push_back({wake_.get(), POLLIN, 0});
    }
    if (listener) watched.push_back({listener.get(), POLLIN, 0});
    const std::size_t firstConnection = watched.size();
    for (auto& connection : connections) {
      if (connection.state == Connection::State::awaitingRequest) {
        watched.push_back({connection.fd.get(), POLLIN, 0});
      } else if (connection.state == Connection::State::sending) {
        watched.push_back({connection.fd.get(), POLLOUT, 0});
      } else {
        // An owed connection is left out: only a command or pageDue moves it on, and a reset by
        // the browser would otherwise end every poll at once.
        continue;
      }
      watchedConnections.push_back(&connection);
    }
    const int ready = ::poll(watched.data(), watched.size(),
                             pollTimeout(pageDue, stopping ? flushBound : std::nullopt));
    if (ready < 0) {
      if (errno == EINTR) continue;
      Diagnostics::report("LoopbackReceiver", "poll failed", std::system_category().message(errno));
      break;
    }
    // Resets the counter before the next pass swaps the queue, so a command posted in between is
    // either taken by that swap or leaves the counter set for the next poll.
    if (watched[0].revents != 0) {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto drained = ::read(watched[0].fd, &count, sizeof count);
    }
    if (listener && watched[1].revents != 0) acceptAll();
    for (std::size_t i = 0; i < watchedConnections.size(); ++i) {
      if (watched[firstConnection + i].revents == 0) continue;
      Connection& connection = *watchedConnections[i];
      if (connection.state == Connection::State::awaitingRequest) {
        readRequest(connection);
      } else if (connection.state == Connection::State::sending) {
        flush(connection);
      }
    }
  }

  connections.clear();
  listener.close();
  std::lock_guard lock(mutex_);
  // From here on post refuses commands, and a callback waiting for the listener to close is let
  // go, even when the loop ended because poll failed.
  workerRunning_ = false;
  listenerClosed_ = true;
  commands_.clear();
  changed_.notify_all();
}

}  // namespace nelva
