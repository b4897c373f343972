#pragma once

// A TCP listener whose connections speak TLS 1.2 with pre-shared keys: one listener serves every
// key of its parameters, and each handshake picks the key by the identity the peer offers. Once
// ready it can publish a DNS-SD service for its port.
//
//   auto listener = TlsPskListener::make(parameters, std::nullopt);   // any port
//   listener->setNewConnectionHandler([](std::shared_ptr<TlsPskConnection> c) { ... });
//   listener->setStateHandler([](NetworkListenerState state, const auto& error) { ... });
//   listener->setService(service, advertiser);                        // optional
//   listener->start(queue);
//   ...
//   listener->cancel();
//
// States: setup, ready once bound and listening (port() is then known), failed with the error
// (the address is in use, say), cancelled. Accepted sockets get the parameters' TCP options and
// reach the new-connection handler not started.
//
// Thread contract: handlers may be set or replaced from any thread; each runs on the queue given
// to start, one at a time. cancel may be called from any thread, more than once, also before
// start (the listener then ends cancelled as soon as it starts). port() may be read from any
// thread. Nothing here blocks.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Platform/Network/NetworkConnection.hpp"
#include "NelvaCore/Platform/Network/ServiceAdvertiser.hpp"
#include "NelvaCore/Platform/Network/TlsPskConnection.hpp"
#include "NelvaCore/Platform/Network/TlsPskContext.hpp"
#include "NelvaCore/Platform/Network/TlsPskParameters.hpp"

namespace nelva {

class NetworkQueue;

enum class NetworkListenerState { setup, waiting, ready, failed, cancelled };

template <>
struct EnumTextTable<NetworkListenerState> {
  using State = NetworkListenerState;
  static constexpr std::string_view name = "network listener state";
  static constexpr std::array<EnumTextEntry<State>, 5> entries{{{State::setup, "setup"},
                                                                {State::waiting, "waiting"},
                                                                {State::ready, "ready"},
                                                                {State::failed, "failed"},
                                                                {State::cancelled, "cancelled"}}};
};

class TlsPskListener : public std::enable_shared_from_this<TlsPskListener> {
 public:
  using StateHandler =
      std::function<void(NetworkListenerState, const std::optional<NetworkError>&)>;
  using ConnectionHandler = std::function<void(std::shared_ptr<TlsPskConnection>)>;
  using RegistrationHandler = std::function<void(const ServiceRegistrationEvent&)>;

  // port: none for any port the system chooses. address: the local address to listen on
  // ("127.0.0.1"); empty for every address, IPv6 and IPv4. Throws std::invalid_argument for
  // parameters that make no TLS server (see TlsPskContext::make); binding happens at start.
  static std::shared_ptr<TlsPskListener> make(const TlsPskParameters& parameters,
                                              std::optional<std::uint16_t> port,
                                              std::string address = {});
  ~TlsPskListener();
  TlsPskListener(const TlsPskListener&) = delete;
  TlsPskListener& operator=(const TlsPskListener&) = delete;

  // The service published once the listener is ready (with its bound port) and withdrawn when it
  // is cancelled. Set it before start.
  void setService(ServiceDescription service, std::shared_ptr<ServiceAdvertiser> advertiser);
  void setNewConnectionHandler(ConnectionHandler handler);
  void setStateHandler(StateHandler handler);
  void setServiceRegistrationHandler(RegistrationHandler handler);

  // The bound port once ready; none before.
  std::optional<std::uint16_t> port() const;

  void start(std::shared_ptr<NetworkQueue> queue);
  void cancel();

 private:
  TlsPskListener() = default;

  void begin();
  void accept();
  void changeState(NetworkListenerState state, std::optional<NetworkError> error);
  void doCancel();
  static void onRegistration(NetworkQueue& queue, const std::weak_ptr<TlsPskListener>& weak,
                             const ServiceRegistrationEvent& event);

  std::shared_ptr<const TlsPskContext> context_;
  std::optional<std::uint16_t> requestedPort_;
  std::string address_;
  bool reuse_ = false;

  // Guards the handlers, the service, the queue, the bound port and whether a cancel came before
  // start.
  mutable std::mutex lock_;
  StateHandler stateHandler_;
  ConnectionHandler connectionHandler_;
  RegistrationHandler registrationHandler_;
  std::optional<ServiceDescription> service_;
  std::shared_ptr<ServiceAdvertiser> advertiser_;
  std::shared_ptr<NetworkQueue> queue_;
  std::optional<std::uint16_t> boundPort_;
  bool cancelRequested_ = false;

  // On the queue only.
  NetworkListenerState state_ = NetworkListenerState::setup;
  UniqueFd socket_;
  bool acceptPaused_ = false;
  std::unique_ptr<ServiceAdvertisement> advertisement_;
};

}  // namespace nelva
