#pragma once

// How each connector signs in: not at all (the system calendar), through OAuth with its
// provider, or with a token the user pastes (Slack, Notion). Google Calendar and Google Meet
// share one Google sign-in; Gmail signs in on its own; Outlook uses Microsoft's "common" tenant.
//
//   if (auto provider = auth(ConnectorID::gmail).provider) { ... }

#include <optional>

#include "NelvaCore/Calls/ConnectorID.hpp"
#include "NelvaCore/Connectors/OAuthProvider.hpp"

namespace nelva {

struct ConnectorAuth {
  enum class Kind { system, oauth, pastedToken };

  Kind kind = Kind::system;
  // The provider of an OAuth connector; none for the other kinds.
  std::optional<OAuthProvider> provider;

  bool operator==(const ConnectorAuth&) const = default;
};

ConnectorAuth auth(ConnectorID id);

}  // namespace nelva
