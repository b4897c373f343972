/*
 * Binds a listening socket, wraps each accepted socket in a TlsPskConnection for the
 * new-connection handler, and publishes a service once ready. The public calls only store values
 * under the lock or post work; begin, accept and doCancel run on the queue and use socket_ and
 * state_ without locking. Work handed to the queue holds weak pointers, so a pending task or watch
 * does not keep the listener alive. Handlers are copied under the lock and called after it is
 * released, so they may call the listener's setters or port() without deadlock.
 */
#include "NelvaCore/Platform/Network/TlsPskListener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"

namespace nelva {

namespace {

constexpr int backlog = 64;
// After the process ran out of descriptors, accepting waits this long before it tries again, so
// a full table does not spin the queue.
constexpr auto acceptPause = std::chrono::milliseconds(100);

// Either fd holds a listening socket and error is 0, or fd is empty and error holds the errno
// value of the step that failed.
struct BoundSocket {
  UniqueFd fd;
  int error = 0;
};

BoundSocket bindSocket(const std::string& address, std::uint16_t port, bool reuse) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_INET6;
  if (address.empty()) {
    auto* any = reinterpret_cast<sockaddr_in6*>(&storage);
    any->sin6_family = AF_INET6;
    any->sin6_addr = in6addr_any;
    any->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
  } else {
    // Both pointers view the same storage; the form that parses decides the family, the port field
    // and the length given to bind.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
      family = AF_INET;
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      length = sizeof(sockaddr_in6);
    } else {
      return {UniqueFd(), EADDRNOTAVAIL};
    }
  }
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd && address.empty() && (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT)) {
    // A system without IPv6 listens on every IPv4 address instead.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    // The IPv6 fields filled in above lie at other offsets than the IPv4 ones, so the storage is
    // cleared before it is reused.
    storage = {};
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    family = AF_INET;
    fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  }
  if (!fd) return {UniqueFd(), errno};
  const int one = 1, zero = 0;
  // Has to come before bind, which is where the system checks for an address still held by old
  // connections.
  if (reuse && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    return {UniqueFd(), errno};
  }
  // Only the empty address is made dual stack; an explicit IPv6 address keeps the system's
  // default. This option too must be set before bind.
  if (family == AF_INET6 && address.empty()) {
    // Dual stack: IPv4 peers arrive as mapped addresses on the same socket.
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    // errno is copied into the result before fd is destroyed, so closing the socket cannot change
    // the reported error.
    return {UniqueFd(), errno};
  }
  if (::listen(fd.get(), backlog) != 0) return {UniqueFd(), errno};
  return {std::move(fd), 0};
}

// Asks the socket itself, because a request for port 0 leaves the choice to the system: bound to
// 49200, say, it returns 49200 in host byte order.
std::optional<std::uint16_t> boundPortOf(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) return std::nullopt;
  if (storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  return std::nullopt;
}

}  // namespace

std::shared_ptr<TlsPskListener> TlsPskListener::make(const TlsPskParameters& parameters,
                                                     std::optional<std::uint16_t> port,
                                                     std::string address) {
  std::shared_ptr<TlsPskListener> made(new TlsPskListener());
  made->context_ = TlsPskContext::make(parameters, TlsRole::server);
  made->requestedPort_ = port;
  made->address_ = std::move(address);
  made->reuse_ = parameters.allowLocalReuse;
  return made;
}

// The queue is set before any socket can be bound, so a listener that was never started has
// nothing to unwatch.
TlsPskListener::~TlsPskListener() {
  std::shared_ptr<NetworkQueue> queue;
  {
    std::lock_guard guard(lock_);
    queue = queue_;
  }
  if (queue && socket_) queue->unwatch(socket_.get());
  // The advertisement waits for a callback that is running; that callback only queues work.
  advertisement_.reset();
}

// begin copies both values once, so a service set after that is not published.
void TlsPskListener::setService(ServiceDescription service,
                                std::shared_ptr<ServiceAdvertiser> advertiser) {
  std::lock_guard guard(lock_);
  service_ = std::move(service);
  advertiser_ = std::move(advertiser);
}

void TlsPskListener::setNewConnectionHandler(ConnectionHandler handler) {
  std::lock_guard guard(lock_);
  connectionHandler_ = std::move(handler);
}

void TlsPskListener::setStateHandler(StateHandler handler) {
  std::lock_guard guard(lock_);
  stateHandler_ = std::move(handler);
}

void TlsPskListener::setServiceRegistrationHandler(RegistrationHandler handler) {
  std::lock_guard guard(lock_);
  registrationHandler_ = std::move(handler);
}

std::optional<std::uint16_t> TlsPskListener::port() const {
  std::lock_guard guard(lock_);
  return boundPort_;
}

// Only the first call with a queue counts. A null queue is ignored without using up the start, so
// a later call can still succeed.
void TlsPskListener::start(std::shared_ptr<NetworkQueue> queue) {
  {
    std::lock_guard guard(lock_);
    if (queue_ || !queue) return;
    queue_ = queue;
  }
  queue->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->begin();
  });
}

// The flag is set and the queue read under one lock: without a queue the flag waits for begin,
// with one the cancel is posted to it.
void TlsPskListener::cancel() {
  std::shared_ptr<NetworkQueue> queue;
  {
    std::lock_guard guard(lock_);
    cancelRequested_ = true;
    queue = queue_;
  }
  if (!queue) return;
  queue->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->doCancel();
  });
}

void TlsPskListener::begin() {
  // start releases the lock before it posts begin, so a cancel from another thread can get its
  // doCancel queued first. The state is then already cancelled and nothing may be bound.
  if (state_ != NetworkListenerState::setup) return;
  bool cancelled = false;
  {
    std::lock_guard guard(lock_);
    cancelled = cancelRequested_;
  }
  if (cancelled) {
    // A cancel that came before start ends the listener before it binds anything.
    doCancel();
    return;
  }
  // No requested port becomes 0, which lets the system choose one.
  BoundSocket bound = bindSocket(address_, requestedPort_.value_or(0), reuse_);
  if (!bound.fd) {
    changeState(NetworkListenerState::failed, NetworkError::posix(bound.error));
    return;
  }
  socket_ = std::move(bound.fd);
  std::optional<ServiceDescription> service;
  std::shared_ptr<ServiceAdvertiser> advertiser;
  {
    std::lock_guard guard(lock_);
    // Stored before the change to ready, so a state handler can already read port().
    boundPort_ = boundPortOf(socket_.get());
    service = service_;
    advertiser = advertiser_;
  }
  queue_->watch(socket_.get(), POLLIN, [weak = weak_from_this()](short) {
    if (auto self = weak.lock()) self->accept();
  });
  changeState(NetworkListenerState::ready, std::nullopt);
  // The state handler has just run inside changeState, so the state is tested again before
  // anything is published.
  if (service && advertiser && state_ == NetworkListenerState::ready) {
    service->port = port().value_or(0);
    // The answer arrives on the advertiser's own thread, which must never hold the listener: the
    // last reference going away there would make the advertisement wait for that very thread.
    advertisement_ = advertiser->publish(
        std::move(*service), [weak = weak_from_this(), weakQueue = std::weak_ptr(queue_)](
                                 const ServiceRegistrationEvent& event) {
          if (auto queue = weakQueue.lock()) onRegistration(*queue, weak, event);
        });
  }
}

// The listening socket is non-blocking, so one wake-up takes every waiting connection and ends at
// EAGAIN.
void TlsPskListener::accept() {
  if (!socket_ || acceptPaused_) return;
  while (true) {
    UniqueFd accepted(::accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) return;
      // These concern an interrupted call or a single lost connection, not the listening socket,
      // so the loop goes on to the next one.
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      Diagnostics::report("TlsPskListener", "accepting a connection failed",
                          NetworkError::posix(error).description);
      // The connection that could not be accepted stays in the backlog and keeps the socket
      // readable, so the watch is removed until the pause ends. Other errors leave the watch in
      // place.
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        acceptPaused_ = true;
        queue_->unwatch(socket_.get());
        queue_->after(acceptPause, [weak = weak_from_this()] {
          auto self = weak.lock();
          // A cancel during the pause has closed the socket, and then there is nothing to watch
          // again.
          if (!self || !self->socket_) return;
          self->acceptPaused_ = false;
          self->queue_->watch(self->socket_.get(), POLLIN, [weak](short) {
            if (auto again = weak.lock()) again->accept();
          });
        });
      }
      return;
    }
    // A refused option is only reported; the connection is still handed on with the options that
    // did take effect.
    if (!applyTcpOptions(accepted.get(), context_->tcp())) {
      Diagnostics::report("TlsPskListener", "TCP options refused on an accepted connection",
                          NetworkError::posix(errno).description);
    }
    // The connection takes over the socket and is given shared ownership of the context, with its
    // keys.
    auto connection = TlsPskConnection::accepted(std::move(accepted), context_);
    ConnectionHandler handler;
    {
      std::lock_guard guard(lock_);
      handler = connectionHandler_;
    }
    // Without a handler nobody would ever start or cancel it: it closes at once.
    if (handler) handler(std::move(connection));
    if (!socket_) return;  // the handler cancelled the listener
  }
}

// state_ changes before the handler runs, so code that checks it after this call sees the new
// state.
void TlsPskListener::changeState(NetworkListenerState state, std::optional<NetworkError> error) {
  state_ = state;
  StateHandler handler;
  {
    std::lock_guard guard(lock_);
    handler = stateHandler_;
  }
  if (handler) handler(state, error);
}

// A repeated cancel does nothing, but a failed listener still moves to cancelled. Unwatching comes
// before closing, since the system may give a closed descriptor's number to another file at once.
// The advertisement is withdrawn before the handler hears of the cancel.
void TlsPskListener::doCancel() {
  if (state_ == NetworkListenerState::cancelled) return;
  if (socket_) {
    queue_->unwatch(socket_.get());
    socket_.close();
  }
  advertisement_.reset();
  changeState(NetworkListenerState::cancelled, std::nullopt);
}

// Static and given only a weak pointer, so that the calling thread never owns the listener; the
// pointer is locked inside the queued task. The event is copied because the caller's reference may
// be gone by then, and events that arrive after a cancel are dropped.
void TlsPskListener::onRegistration(NetworkQueue& queue, const std::weak_ptr<TlsPskListener>& weak,
                                    const ServiceRegistrationEvent& event) {
  queue.async([weak, event] {
    auto self = weak.lock();
    if (!self || self->state_ != NetworkListenerState::ready) return;
    RegistrationHandler handler;
    {
      std::lock_guard guard(self->lock_);
      handler = self->registrationHandler_;
    }
    if (handler) handler(event);
  });
}

}  // namespace nelva
