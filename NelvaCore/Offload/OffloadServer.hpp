#pragma once

// The computer's end of the LAN offload protocol. The host makes one server with the computer's id
// and name, the pairing store, the dictation backend and, when the computer keeps phone uploads, a
// library; then it starts the listener (TLS 1.2 keyed with the pre-shared keys of every active
// pairing, advertised on the local network as "_nelva._tcp" with the TXT entries "mac" and "v"),
// makes pending pairings to show as pairing links, removes pairings, disconnects phones and stops.
// Every accepted connection is wrapped in an OffloadChannel and served on a thread of its own:
// the handshake (hello, protocol version, pairing, the one-phone-at-a-time hold, welcome), pings
// and uploads. Everything that happens reaches the host through the one event callback.
//
//   auto server = OffloadServer::make({.macID = store->macID(), .macName = "Studio Mac",
//                                      .store = store, .backend = backend,
//                                      .events = [](const OffloadServerEvent& e) { show(e); }});
//   std::uint16_t port = server->start();          // listening; phones can connect
//   OffloadPairing pending = server->newPairing(host, port, 600);
//   show(pending.pairingURL());
//   server->start();                               // the new pairing's key takes effect
//   ...
//   server->shutdown();
//
// The listener's keys are those of the pairings that were active when start() made it: a new
// pairing can complete a TLS handshake only after the next start(); every hello is checked against
// the store afresh, so a removed or expired pairing is refused at once. A hello must name the very
// pairing whose key the connection's TLS handshake used.
//
// Bounds on what a paired phone can hold: at most limits.maxConnections connections at once (more
// are closed at once and reported as refused), limits.helloTimeoutSeconds for the hello after the
// TLS handshake, limits.maxBufferedFrameBytes of received frames waiting per connection (the
// connection is then not read until they are served) and limits.maxPendingSendBytes of answers
// waiting to be sent to it (past that the connection ends, reported with that reason).
//
// A client without a key cannot keep a paired phone out: each address may have at most
// limits.maxHandshakesPerAddress connections that have not finished their handshake (a further
// one is closed at once and reported as refused), and when every connection slot is taken and
// some of them have not finished their handshake, the oldest of those is closed to make room for
// the new one. A connection has finished its handshake once its hello named an active pairing.
//
// Streamed dictation: a start frame begins a dictation in the one backend, audio frames feed it,
// partial texts go back as they come (revisions 1, 2, 3, ... per session), and a stop ends it with
// a final, which is first handed to the library as a dictation record when there is one (the
// final's saved says whether that worked). Only the connection whose accepted start came last
// owns the backend; audio of any other connection is ignored, and the stop of a dictation that a
// later start ended is answered with a busy error for that session: a stopped dictation always
// hears how it ended. A cancel names its session and ends only that one. A connection accepted
// before the one that owns the backend cannot take it over (its start is answered with a busy
// error): when a phone drops a connection and dictates on a new one, a start that the old
// connection's thread had not served yet must not end the new dictation. A start the computer
// cannot serve is answered with an error and leaves a running session of that connection untouched.
// Upload-only ("sync") connections neither hold the computer nor start dictations.
//
// Thread contract: every member may be called from any thread. start(), stop() and shutdown()
// are meant for one caller at a time (the host); start() blocks until the new listener is ready or
// has failed, which its own queue decides at once. The listener's handlers run on the server's
// queue "nelva.offload.server"; each connection runs on its own thread and its channel on a queue
// labelled "nelva.offload.server.conn". Connections take turns with the backend: each call into
// it, together with the check of which connection owns it, is one turn, so that a cancel or a
// finish never lands on a dictation another connection began meanwhile; a connection waits for
// its turn while another one's begin or finish runs. The event callback is called from the
// queue and the connections (never within a turn), possibly at the same time, and must not block
// for long; an exception it throws is reported to Diagnostics. It must not call start(), which
// waits for that same queue; stop(), shutdown(), disconnect() and unpair() return at once and may
// be called from it.
// Pairing changes go through the store's serialised update, so none is lost. The server object
// lives while a connection runs; releasing it stops its listener.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Foundation/SerialTurn.hpp"
#include "NelvaCore/Offload/OffloadChannel.hpp"
#include "NelvaCore/Offload/OffloadCounter.hpp"
#include "NelvaCore/Offload/OffloadDictationBackend.hpp"
#include "NelvaCore/Offload/OffloadLibrary.hpp"
#include "NelvaCore/Offload/OffloadPairing.hpp"
#include "NelvaCore/Offload/OffloadPairingStore.hpp"
#include "NelvaCore/Offload/OffloadServerEvent.hpp"
#include "NelvaCore/Platform/Network/ServiceAdvertiser.hpp"

namespace nelva {

class NetworkQueue;
class TlsPskConnection;
class TlsPskListener;

struct OffloadServerLimits {
  // Connections served at once, from their acceptance to their end.
  std::size_t maxConnections = 16;
  // How long a new connection may take to become ready (TCP and the TLS handshake).
  double openTimeoutSeconds = 5;
  // How long the first frame (the hello) may take after the TLS handshake.
  double helloTimeoutSeconds = 10;
  // Received frames (headers included) that may wait per connection.
  std::size_t maxBufferedFrameBytes = 8 * 1024 * 1024;
  // Bytes of frames to send to a connection that the network has not taken yet; their number is
  // bounded too (see OffloadChannelOptions).
  std::size_t maxPendingSendBytes = 8 * 1024 * 1024;
  // Connections of one address that may be in their handshake at once.
  std::size_t maxHandshakesPerAddress = 4;
};

struct OffloadServerOptions {
  std::string macID;    // OffloadFilePairingStore::macID(); pairings of other computers are ignored
  std::string macName;  // the advertised service name and the welcome's computer name
  std::shared_ptr<OffloadPairingStore> store;
  std::shared_ptr<OffloadDictationBackend> backend;
  std::uint16_t port = 0;  // 0: a port the system chooses
  bool advertise = true;
  std::shared_ptr<OffloadLibrary> library;  // none: uploads are answered as unsupported
  std::function<void(const OffloadServerEvent&)> events;

  // The local address to listen on ("127.0.0.1"); empty for every address.
  std::string listenAddress;
  // Where the service is published; none: the system's Avahi daemon.
  std::shared_ptr<ServiceAdvertiser> advertiser;
  OffloadServerLimits limits;
  // The current time, read for every expiry check; none: Date::now.
  std::function<Date()> clock;
};

class OffloadServer : public std::enable_shared_from_this<OffloadServer> {
 public:
  // Nothing starts yet. Throws std::invalid_argument when the store or the backend is missing or
  // a limit is zero.
  static std::shared_ptr<OffloadServer> make(OffloadServerOptions options);
  ~OffloadServer();
  OffloadServer(const OffloadServer&) = delete;
  OffloadServer& operator=(const OffloadServer&) = delete;

  const std::string& macID() const { return options_.macID; }
  const std::string& macName() const { return options_.macName; }

  // Cancels any running listener and waits until it is gone, then listens with the keys of the
  // active pairings (a placeholder key nobody knows when there is none) and returns the bound
  // port once the listener is ready. Throws OffloadChannelError::failed when the listener fails
  // (the port is in use, say), ::closed when stop(), shutdown() or another start() cancelled it
  // first, and std::invalid_argument when no TLS server can be made.
  std::uint16_t start();
  // Cancels the listener and forgets it; connections go on. Returns at once.
  void stop();
  // As stop(), and closes every connection past its welcome. Returns at once; each connection then
  // ends on its own thread and reports disconnected.
  void shutdown();
  // Closes every connection of that phone past its welcome. Returns at once.
  void disconnect(const std::string& deviceID);

  // The pairings of this computer that have not expired, in stored order, read afresh.
  std::vector<OffloadPairing> activePairings() const;

  // Makes, stores and returns a pending pairing of this computer, valid for that many seconds.
  // Expired pairings (of any computer) leave the store in the same step. Throws the store's error,
  // or std::invalid_argument for a validity that is not a finite number.
  OffloadPairing newPairing(std::optional<std::string> host, std::optional<std::uint16_t> port,
                            double validFor);
  static OffloadPairing newPairing(OffloadPairingStore& store, const std::string& macID,
                                   const std::string& macName, std::optional<std::string> host,
                                   std::optional<std::uint16_t> port, double validFor,
                                   Date now = Date::now());

  // Removes every pairing of the phone (of any computer) from the store; throws the store's error.
  // Running connections and the listener's keys are not touched.
  static void unpair(OffloadPairingStore& store, const std::string& deviceID);
  // Removes the phone's pairings and ends its running connections, so that a phone is not left
  // talking to the computer after the user removed it.
  void unpair(const std::string& deviceID);

  // Handles one upload frame of a connection (record, meetingOffer, meetingPiece, meetingCommit)
  // with the library and answers on the channel; other frame types are ignored. Blocks until
  // every answer was handed to the network. Throws when the frame does not decode, when the
  // library refuses a piece, or when an answer cannot be encoded or sent; a dictation the library
  // fails to store is answered with a pipeline error instead of an acknowledgement.
  static void handle(const OffloadFrame& frame, const std::string& device, OffloadLibrary& library,
                     OffloadChannel& channel);

 private:
  struct StartWaiter;
  struct Holder {
    std::string device;
    int count = 0;
  };
  struct Live {
    std::string device;
    std::shared_ptr<OffloadChannel> channel;
  };
  // What one connection keeps from its hello on.
  struct Connection {
    std::string id;
    // The acceptance order: a later connection has a larger one.
    std::uint64_t order = 0;
    std::string deviceID;
    std::string deviceName;
    bool sync = false;
    std::shared_ptr<OffloadChannel> channel;
    std::optional<std::string> currentSession;
    std::int64_t samplesReceived = 0;
    std::shared_ptr<OffloadCounter> counter = std::make_shared<OffloadCounter>();
  };

  explicit OffloadServer(OffloadServerOptions options);

  Date now() const;
  void emit(OffloadServerEvent::Value event) const;
  void stopAndWait();
  void accept(std::shared_ptr<TlsPskConnection> connection);
  void reapFinishedTasks();
  void markConnected(const std::string& deviceID, const std::string& name);

  // Makes room for a new connection from the address (lock_ held): none when it may be served,
  // else why not. madeRoom says whether an older connection was closed for it.
  std::optional<std::string> admitLocked(const std::string& address, bool& madeRoom);

  // The connection's thread: handshake, frames, end.
  void serve(const std::shared_ptr<OffloadChannel>& channel, std::uint64_t acceptedIn,
             std::uint64_t task);
  std::optional<Connection> handshake(const std::shared_ptr<OffloadChannel>& channel,
                                      std::uint64_t acceptedIn, std::uint64_t task);
  void serveFrame(Connection& connection, const OffloadFrame& frame);
  void endConnection(Connection& connection);
  bool claim(const std::string& deviceID);
  void release();

  // The dictation session of a connection (OffloadSession.cpp).
  void startSession(Connection& connection, const OffloadFrame& frame);
  void appendAudio(Connection& connection, const OffloadFrame& frame);
  void stopSession(Connection& connection, const OffloadFrame& frame);
  void cancelSession(Connection& connection, const OffloadFrame& frame);
  // Ends the connection's dictation without a result and gives the backend up (cancelled) when
  // the connection still owns it.
  void abandonSession(Connection& connection);
  // With the backend's turn held. Makes the connection the owner of the backend unless one
  // accepted after it owns it: whether it did; previous says whether any connection (this one
  // too) owned it before.
  bool takeBackend(const Connection& connection, bool& previous);
  bool ownsBackend(const std::string& connectionID) const;
  // Gives the backend up when the connection owns it; whether it did.
  bool releaseBackend(const std::string& connectionID);

  const OffloadServerOptions options_;
  const std::shared_ptr<NetworkQueue> queue_;

  // The listener and the start() that waits for it; start, stop and shutdown may come from
  // different threads.
  std::mutex listenerLock_;
  std::shared_ptr<TlsPskListener> listener_;
  std::shared_ptr<StartWaiter> listenerWaiter_;

  // Guards holder_, owner_, live_, shutdowns_ and the connection threads.
  mutable std::mutex lock_;
  std::optional<Holder> holder_;
  struct Owner {
    std::string id;
    std::uint64_t order = 0;
  };
  std::optional<Owner> owner_;
  // One connection at a time calls the backend; the turn's state is lock_'s.
  SerialTurn backendTurn_;
  // How many shutdowns there were: a connection accepted before one of them is closed as soon as
  // it registers, so that none that was still in its handshake outlives the shutdown.
  std::uint64_t shutdowns_ = 0;
  std::map<std::string, Live> live_;
  // Connections that have not finished their handshake, by task (the oldest first), and how many
  // of those closed to make room are still winding down (they count no more against the limit).
  struct Handshaking {
    std::string address;
    std::shared_ptr<OffloadChannel> channel;
  };
  std::map<std::uint64_t, Handshaking> handshaking_;
  std::vector<std::uint64_t> evicted_;
  std::size_t serving_ = 0;
  std::uint64_t nextTask_ = 1;
  std::map<std::uint64_t, OwnedTask> tasks_;
  std::vector<std::uint64_t> finishedTasks_;
};

}  // namespace nelva
