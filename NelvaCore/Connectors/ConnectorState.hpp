#pragma once

// The state of one connector as the connector service reports it to the host: connected to an
// account, failed with a message for the user, in need of a configured OAuth client, not
// connected, or signing in. A plain value; two states are equal when they are the same case with
// equal payloads.
//
//   auto state = ConnectorState::connected({.label = "me@example.com", .connectedAt = now});
//   if (state.isConnected()) show(state.account()->label);
//   ConnectorState::failed("Not connected.") == ConnectorState::failed("Not connected.");  // true

#include <optional>
#include <string>

#include "NelvaCore/Connectors/ConnectorAccount.hpp"

namespace nelva {

class ConnectorState {
 public:
  enum class Kind { connected, failed, needsSetup, notConnected, connecting };

  // A credential is stored for the account.
  static ConnectorState connected(ConnectorAccount account) {
    return ConnectorState(Kind::connected, std::move(account), {});
  }
  // The last attempt failed; the message is for the user.
  static ConnectorState failed(std::string message) {
    return ConnectorState(Kind::failed, std::nullopt, std::move(message));
  }
  // An OAuth connector whose provider has no configured client.
  static ConnectorState needsSetup() { return ConnectorState(Kind::needsSetup, std::nullopt, {}); }
  static ConnectorState notConnected() {
    return ConnectorState(Kind::notConnected, std::nullopt, {});
  }
  static ConnectorState connecting() { return ConnectorState(Kind::connecting, std::nullopt, {}); }

  Kind kind() const { return kind_; }
  bool isConnected() const { return kind_ == Kind::connected; }
  // The account of `connected`; none for the other cases.
  const std::optional<ConnectorAccount>& account() const { return account_; }
  // The message of `failed`; empty for the other cases.
  const std::string& message() const { return message_; }

  bool operator==(const ConnectorState&) const = default;

 private:
  ConnectorState(Kind kind, std::optional<ConnectorAccount> account, std::string message)
      : kind_(kind), account_(std::move(account)), message_(std::move(message)) {}

  Kind kind_;
  std::optional<ConnectorAccount> account_;
  std::string message_;
};

}  // namespace nelva
