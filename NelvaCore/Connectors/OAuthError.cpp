/*
 * Turns a sign-in failure into the sentence shown to the user, fixed once at construction and held
 * by std::runtime_error, while kind and payload stay apart for comparison.
 */
#include "NelvaCore/Connectors/OAuthError.hpp"

namespace nelva {
namespace {

std::string describe(OAuthError::Kind kind, const std::string& payload) {
  switch (kind) {
    case OAuthError::Kind::denied: return "Sign-in was cancelled (" + payload + ").";
    case OAuthError::Kind::badResponse: return payload;
    case OAuthError::Kind::stateMismatch: return "The browser's answer did not match this sign-in.";
    case OAuthError::Kind::noCode: return "The browser came back without a code.";
    case OAuthError::Kind::notConnected: return "Not connected.";
    case OAuthError::Kind::needsSetup: return "Needs a client ID in connectors.json.";
  }
  return payload;
}

}  // namespace

// The base is initialised first, so describe reads the payload before it is moved into payload_.
OAuthError::OAuthError(Kind kind, std::string payload)
    : std::runtime_error(describe(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

}  // namespace nelva
