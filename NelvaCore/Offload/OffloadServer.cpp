/*
 * Runs a TLS listener keyed by the stored pairings and gives each admitted connection its own
 * thread. start() replaces the old listener, takes the keys from the store once and blocks until
 * the state handler on the server's queue settles its StartWaiter. accept() counts the connection,
 * lists it in handshaking_ and launches serve(); the thread then undoes the count and leaves its
 * id for a later accept() to reap. listenerLock_ guards the listener and its waiter, lock_ the
 * connection tables and counters. The pairing functions change the store, and unpair's member form
 * also closes the phone's connections.
 */
#include "NelvaCore/Offload/OffloadServer.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <stdexcept>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Offload/OffloadTLS.hpp"
#include "NelvaCore/Platform/Network/AvahiServiceAdvertiser.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"
#include "NelvaCore/Platform/Network/TlsPskConnection.hpp"
#include "NelvaCore/Platform/Network/TlsPskListener.hpp"

namespace nelva {

namespace {

constexpr const char* component = "OffloadServer";

// How long start() waits for the listener it replaces to report that it is gone. The cancel runs
// on the server's own queue, so this bound is never reached in practice.
constexpr auto replacedListenerBound = std::chrono::seconds(10);

// The key of a listener that no phone may pass: made once per process, never shown anywhere.
const OffloadPairing& placeholder() {
  static const OffloadPairing pairing{.macID = "-",
                                      .macName = "-",
                                      .deviceID = "unpaired-" + makeUUID(),
                                      .key = OffloadPairing::randomKey(),
                                      .created = Date::now()};
  return pairing;
}

// The end itself is excluded: a pairing that expires at 1000 is active at 999.5 and over at 1000.
// One without an end stays active.
bool isActive(const OffloadPairing& pairing, Date now) {
  return !pairing.expires || *pairing.expires > now;
}

}  // namespace

// The outcome of one start(): the bound port or the error, settled once on the server's queue (or
// by the start() that replaces the listener).
struct OffloadServer::StartWaiter {
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::uint16_t port = 0;
  std::exception_ptr error;

  // The first result stands, so a cancel that follows a failure cannot replace the error start()
  // is to throw. port means something only when error is null.
  void settle(std::uint16_t bound, std::exception_ptr failure) {
    std::lock_guard guard(lock);
    if (done) return;
    done = true;
    port = bound;
    error = std::move(failure);
    changed.notify_all();
  }
};

OffloadServer::OffloadServer(OffloadServerOptions options)
    : options_(std::move(options)),
      queue_(std::make_shared<NetworkQueue>("nelva.offload.server")) {}

// Checks the options once, so the rest of the code can rely on a store, a backend and nonzero
// limits. The result is a shared_ptr because start() and accept() use weak_from_this and
// shared_from_this.
std::shared_ptr<OffloadServer> OffloadServer::make(OffloadServerOptions options) {
  if (!options.store) throw std::invalid_argument("OffloadServerOptions.store is missing");
  if (!options.backend) throw std::invalid_argument("OffloadServerOptions.backend is missing");
  if (options.limits.maxConnections == 0) {
    throw std::invalid_argument("OffloadServerOptions.limits.maxConnections is 0");
  }
  if (options.limits.maxPendingSendBytes == 0 || options.limits.maxHandshakesPerAddress == 0) {
    throw std::invalid_argument("OffloadServerOptions.limits: a connection limit is 0");
  }
  if (options.limits.maxBufferedFrameBytes == 0) {
    throw std::invalid_argument("OffloadServerOptions.limits.maxBufferedFrameBytes is 0");
  }
  // Written as a negated > so that not-a-number is refused too; a test for <= 0 would let it pass.
  if (!(options.limits.openTimeoutSeconds > 0) || !(options.limits.helloTimeoutSeconds > 0)) {
    throw std::invalid_argument("OffloadServerOptions.limits time-outs must be positive");
  }
  if (options.advertise && !options.advertiser) {
    options.advertiser = std::make_shared<AvahiServiceAdvertiser>();
  }
  return std::shared_ptr<OffloadServer>(new OffloadServer(std::move(options)));
}

OffloadServer::~OffloadServer() {
  // Connections hold the server while they run, so none is left; the listener goes with it.
  stop();
  // Declared outside the guarded block so that the tasks are destroyed after lock_ is released.
  std::map<std::uint64_t, OwnedTask> tasks;
  {
    std::lock_guard guard(lock_);
    tasks.swap(tasks_);
  }
}

Date OffloadServer::now() const { return options_.clock ? options_.clock() : Date::now(); }

// Calls the host's callback on the current thread, so lock_ must not be held. Listener events
// arrive on the server's queue, and a callback that called start() there would block the queue
// which has to settle it.
void OffloadServer::emit(OffloadServerEvent::Value event) const {
  if (!options_.events) return;
  try {
    options_.events(OffloadServerEvent{std::move(event)});
  } catch (const std::exception& error) {
    Diagnostics::report(component, "the event callback threw", error.what());
  }
}

// Blocks until the new listener is ready, failed or cancelled, so it must not run on the server's
// queue. The old listener goes first; if building the new one throws, the server is left without a
// listener.
std::uint16_t OffloadServer::start() {
  stopAndWait();

  std::vector<OffloadPairing> pairings;
  for (OffloadPairing& pairing : activePairings()) {
    // An identity TLS cannot carry (a damaged entry) would keep every other phone out too.
    if (pairing.deviceID.empty() || pairing.deviceID.size() > 256 ||
        pairing.deviceID.find('\0') != std::string::npos || pairing.key.empty()) {
      Diagnostics::report(component, "a stored pairing cannot key the listener");
      continue;
    }
    pairings.push_back(std::move(pairing));
  }
  if (pairings.empty()) pairings.push_back(placeholder());
  TlsPskParameters parameters = OffloadTLS::serverParameters(pairings);
  parameters.allowLocalReuse = true;
  auto listener = TlsPskListener::make(
      parameters, options_.port == 0 ? std::nullopt : std::optional<std::uint16_t>(options_.port),
      options_.listenAddress);
  if (options_.advertise) {
    listener->setService(
        ServiceDescription{
            .name = options_.macName,
            .type = std::string(OffloadProtocol::bonjourType),
            .txt = {{"mac", options_.macID}, {"v", std::to_string(OffloadProtocol::version)}}},
        options_.advertiser);
  }
  // The server owns the listener and the listener keeps these handlers, so a strong pointer here
  // would form a cycle and neither would be destroyed.
  const std::weak_ptr<OffloadServer> weak = weak_from_this();
  listener->setNewConnectionHandler([weak](std::shared_ptr<TlsPskConnection> connection) {
    if (auto self = weak.lock()) self->accept(std::move(connection));
  });
  auto waiter = std::make_shared<StartWaiter>();
  const std::weak_ptr<TlsPskListener> weakListener = listener;
  listener->setStateHandler([weak, weakListener, waiter](NetworkListenerState state,
                                                         const std::optional<NetworkError>& error) {
    auto self = weak.lock();
    if (!self) return;
    const std::string description = error ? error->description : std::string();
    switch (state) {
      // Not a final state: it is reported but settles nothing, so start() stays blocked until
      // ready, failed or cancelled follows.
      case NetworkListenerState::waiting:
        self->emit(OffloadServerEvent::ListenerFailed{"waiting: " + description});
        break;
      case NetworkListenerState::failed:
        self->emit(OffloadServerEvent::ListenerFailed{description});
        waiter->settle(0, std::make_exception_ptr(OffloadChannelError::failed(description)));
        break;
      case NetworkListenerState::ready: {
        auto running = weakListener.lock();
        const std::uint16_t port = running ? running->port().value_or(0) : 0;
        self->emit(OffloadServerEvent::Listening{port});
        waiter->settle(port, nullptr);
        break;
      }
      case NetworkListenerState::cancelled:
        // Only a listener cancelled before it was ready still has a start() waiting.
        waiter->settle(0, std::make_exception_ptr(OffloadChannelError::closed()));
        break;
      case NetworkListenerState::setup: break;
    }
  });
  listener->setServiceRegistrationHandler([weak](const ServiceRegistrationEvent& event) {
    auto self = weak.lock();
    if (!self || event.kind != ServiceRegistrationEvent::Kind::added) return;
    self->emit(OffloadServerEvent::Advertising{event.endpoint.name});
  });
  {
    // Stored before the listener starts, so that a stop() or another start() from a different
    // thread can find and cancel it while this call waits.
    std::lock_guard guard(listenerLock_);
    listener_ = listener;
    listenerWaiter_ = waiter;
  }
  listener->start(queue_);

  // The listener answers from the server's own queue as soon as it has bound or failed.
  std::unique_lock guard(waiter->lock);
  // The result may be in before the wait begins; the test of done covers that and spurious
  // wake-ups.
  waiter->changed.wait(guard, [&] { return waiter->done; });
  if (waiter->error) std::rethrow_exception(waiter->error);
  return waiter->port;
}

// Ends the current listener and waits for its cancelled state, unlike stop(), which does not wait
// for it.
void OffloadServer::stopAndWait() {
  std::shared_ptr<TlsPskListener> listener;
  std::shared_ptr<StartWaiter> waiter;
  {
    std::lock_guard guard(listenerLock_);
    listener = std::move(listener_);
    waiter = std::move(listenerWaiter_);
  }
  if (!listener) return;
  struct Gone {
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
  };
  // Shared with the handler because the wait below can time out, and the handler may then run
  // after this function has returned.
  auto gone = std::make_shared<Gone>();
  // The replaced handler reports nothing: the host asked for the new listener.
  listener->setServiceRegistrationHandler({});
  // Must be installed before cancel(), or the old handler could take the cancelled report and this
  // wait would run to its limit. It takes over settling an earlier start() that is still blocked,
  // which then throws closed.
  listener->setStateHandler(
      [gone, waiter](NetworkListenerState state, const std::optional<NetworkError>&) {
        if (state != NetworkListenerState::cancelled) return;
        if (waiter) waiter->settle(0, std::make_exception_ptr(OffloadChannelError::closed()));
        std::lock_guard guard(gone->lock);
        gone->done = true;
        gone->changed.notify_all();
      });
  listener->cancel();
  std::unique_lock guard(gone->lock);
  if (!gone->changed.wait_for(guard, replacedListenerBound, [&] { return gone->done; })) {
    Diagnostics::report(component, "the replaced listener did not report its end in time");
  }
}

// Cancels the listener without waiting and leaves accepted connections running. Dropping
// listenerWaiter_ strands no one: the state handler holds its own pointer and settles a start()
// still blocked.
void OffloadServer::stop() {
  std::shared_ptr<TlsPskListener> listener;
  {
    std::lock_guard guard(listenerLock_);
    listener = std::move(listener_);
    listenerWaiter_.reset();
  }
  if (listener) listener->cancel();
}

void OffloadServer::shutdown() {
  stop();
  std::vector<std::shared_ptr<OffloadChannel>> channels;
  {
    std::lock_guard guard(lock_);
    // Each connection carries the count it was accepted under into serve(), so one that is not yet
    // in live_ can still be told from one accepted after this shutdown.
    ++shutdowns_;
    for (const auto& [id, entry] : live_) channels.push_back(entry.channel);
  }
  for (const auto& channel : channels) channel->close();
}

void OffloadServer::disconnect(const std::string& deviceID) {
  std::vector<std::shared_ptr<OffloadChannel>> channels;
  {
    std::lock_guard guard(lock_);
    for (const auto& [id, entry] : live_) {
      if (entry.device == deviceID) channels.push_back(entry.channel);
    }
  }
  for (const auto& channel : channels) channel->close();
}

// Decides under lock_, held by the caller, whether a new connection gets a slot: an empty result
// admits it, text is the reason for refusal. The per-address limit is tested first, so an address
// at its limit cannot push out someone else's handshake.
std::optional<std::string> OffloadServer::admitLocked(const std::string& address, bool& madeRoom) {
  const auto& limits = options_.limits;
  madeRoom = false;
  const auto sameAddress =
      std::count_if(handshaking_.begin(), handshaking_.end(),
                    [&](const auto& entry) { return entry.second.address == address; });
  if (static_cast<std::size_t>(sameAddress) >= limits.maxHandshakesPerAddress) {
    return "too many connections from " + address + " in their handshake (" +
           std::to_string(limits.maxHandshakesPerAddress) + ")";
  }
  // A connection closed to make room keeps counting in serving_ until its thread ends, so evicted_
  // is taken off. With a limit of 8 and 8 served, an eviction makes 8 - 1 = 7, the newcomer raises
  // serving_ to 9, and 9 - 1 is 8 again.
  if (serving_ - evicted_.size() < limits.maxConnections) return std::nullopt;
  if (handshaking_.empty()) {
    return "too many connections (" + std::to_string(limits.maxConnections) + ")";
  }
  // Every slot is taken: the oldest connection still in its handshake gives way. A client without
  // a key never gets past the handshake, so it cannot hold a slot against one that has a key.
  auto oldest = handshaking_.begin();
  oldest->second.channel->close();
  evicted_.push_back(oldest->first);
  handshaking_.erase(oldest);
  madeRoom = true;
  return std::nullopt;
}

void OffloadServer::accept(std::shared_ptr<TlsPskConnection> connection) {
  reapFinishedTasks();
  const std::string address = connection->peerAddress();
  std::unique_lock guard(lock_);
  bool madeRoom = false;
  if (auto refusal = admitLocked(address, madeRoom)) {
    guard.unlock();
    // Never started: destroying it closes the socket before any TLS is spoken.
    connection.reset();
    emit(OffloadServerEvent::Refused{"handshake: " + *refusal});
    return;
  }
  ++serving_;
  // Handed out in rising order, which lets admitLocked take the first entry as the oldest.
  const std::uint64_t id = nextTask_++;
  const std::uint64_t acceptedIn = shutdowns_;
  auto channel = OffloadChannel::make(std::move(connection), "nelva.offload.server.conn",
                                      {.maxBufferedBytes = options_.limits.maxBufferedFrameBytes,
                                       .maxPendingSendBytes = options_.limits.maxPendingSendBytes});
  handshaking_.emplace(id, Handshaking{address, channel});
  // The thread holds the server, as a connection that runs keeps the server it belongs to.
  tasks_.emplace(id,
                 OwnedTask([self = shared_from_this(), channel, id, acceptedIn](std::stop_token) {
                   // Else it would carry the listener queue's name.
                   ::pthread_setname_np(::pthread_self(), "offload.conn");
                   self->serve(channel, acceptedIn, id);
                   // accept() still holds lock_ while it stores the task, so this waits and
                   // finishedTasks_ cannot name a task that tasks_ does not hold yet.
                   std::lock_guard done(self->lock_);
                   // These changes belong in one hold of the lock: if evicted_ kept an id whose
                   // count was gone, admitLocked would see a slot too many free.
                   --self->serving_;
                   self->handshaking_.erase(id);
                   std::erase(self->evicted_, id);
                   self->finishedTasks_.push_back(id);
                 }));
  guard.unlock();
  if (madeRoom) {
    emit(OffloadServerEvent::Refused{
        "handshake: closed the oldest connection in its handshake to make room (" +
        std::to_string(options_.limits.maxConnections) + " connections)"});
  }
}

void OffloadServer::reapFinishedTasks() {
  std::vector<OwnedTask> finished;
  {
    std::lock_guard guard(lock_);
    for (std::uint64_t id : finishedTasks_) {
      auto found = tasks_.find(id);
      if (found == tasks_.end()) continue;
      finished.push_back(std::move(found->second));
      tasks_.erase(found);
    }
    finishedTasks_.clear();
  }
  // Their bodies have returned or are returning: the joins are short, and outside the lock.
}

std::vector<OffloadPairing> OffloadServer::activePairings() const {
  std::vector<OffloadPairing> active;
  for (OffloadPairing& pairing : options_.store->load()) {
    if (pairing.macID == options_.macID && isActive(pairing, now())) {
      active.push_back(std::move(pairing));
    }
  }
  return active;
}

OffloadPairing OffloadServer::newPairing(std::optional<std::string> host,
                                         std::optional<std::uint16_t> port, double validFor) {
  return newPairing(*options_.store, options_.macID, options_.macName, std::move(host), port,
                    validFor, now());
}

OffloadPairing OffloadServer::newPairing(OffloadPairingStore& store, const std::string& macID,
                                         const std::string& macName,
                                         std::optional<std::string> host,
                                         std::optional<std::uint16_t> port, double validFor,
                                         Date now) {
  // Refuses infinity and not-a-number, which give no usable end. 0 passes and makes a pairing that
  // is over at once.
  if (!std::isfinite(validFor)) {
    throw std::invalid_argument("a pairing's validity must be a finite number of seconds");
  }
  OffloadPairing pairing{.macID = macID,
                         .macName = macName,
                         .deviceID = makeUUID(),
                         .key = OffloadPairing::randomKey(),
                         .created = now,
                         .host = std::move(host),
                         .port = port,
                         .expires = now + validFor};
  // Run-out pairings are dropped in the same update that adds the new one, so pending ones that
  // were not used do not pile up. A failed save throws before the pairing is returned.
  store.update([&](std::vector<OffloadPairing>& pairings) {
    std::erase_if(pairings, [&](const OffloadPairing& stored) { return !isActive(stored, now); });
    pairings.push_back(pairing);
  });
  return pairing;
}

void OffloadServer::unpair(OffloadPairingStore& store, const std::string& deviceID) {
  store.update([&](std::vector<OffloadPairing>& pairings) {
    std::erase_if(pairings,
                  [&](const OffloadPairing& stored) { return stored.deviceID == deviceID; });
  });
}

void OffloadServer::unpair(const std::string& deviceID) {
  unpair(*options_.store, deviceID);
  // After the store no longer holds the pairing: a connection registered later sees that itself.
  disconnect(deviceID);
}

// Gives the pairing the phone's name and removes its end, which makes a pending pairing permanent.
// An id without a pairing changes nothing.
void OffloadServer::markConnected(const std::string& deviceID, const std::string& name) {
  const auto needsChange = [&](const std::vector<OffloadPairing>& pairings) {
    auto found = std::find_if(pairings.begin(), pairings.end(),
                              [&](const OffloadPairing& p) { return p.deviceID == deviceID; });
    return found != pairings.end() && (found->deviceName != name || found->expires.has_value());
  };
  // Most connections find the pairing as it should be; those write nothing.
  if (!needsChange(options_.store->load())) return;
  try {
    options_.store->update([&](std::vector<OffloadPairing>& pairings) {
      auto found = std::find_if(pairings.begin(), pairings.end(),
                                [&](const OffloadPairing& p) { return p.deviceID == deviceID; });
      // The list may have changed since the check above; a phone unpaired in between must not be
      // added back.
      if (found == pairings.end()) return;
      found->deviceName = name;
      found->expires.reset();
    });
  } catch (const std::exception& error) {
    Diagnostics::report(component, "a phone's first connection could not be saved", error.what());
  }
}

}  // namespace nelva
