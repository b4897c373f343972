#pragma once

// The error of a sign-in. Its description is the sentence the user sees, shown unchanged:
//
//   denied(reason)   "Sign-in was cancelled (<reason>)."
//   badResponse(m)   m itself
//   stateMismatch    "The browser's answer did not match this sign-in."
//   noCode           "The browser came back without a code."
//   notConnected     "Not connected."
//   needsSetup       "Needs a client ID in connectors.json."
//
// Errors compare by case and payload.

#include <stdexcept>
#include <string>

namespace nelva {

class OAuthError : public std::runtime_error {
 public:
  enum class Kind { denied, badResponse, stateMismatch, noCode, notConnected, needsSetup };

  static OAuthError denied(std::string reason) { return {Kind::denied, std::move(reason)}; }
  static OAuthError badResponse(std::string message) {
    return {Kind::badResponse, std::move(message)};
  }
  static OAuthError stateMismatch() { return {Kind::stateMismatch, {}}; }
  static OAuthError noCode() { return {Kind::noCode, {}}; }
  static OAuthError notConnected() { return {Kind::notConnected, {}}; }
  static OAuthError needsSetup() { return {Kind::needsSetup, {}}; }

  Kind kind() const { return kind_; }
  // The reason of denied, the message of badResponse; empty for the other cases.
  const std::string& payload() const { return payload_; }
  std::string description() const { return what(); }

  bool operator==(const OAuthError& other) const {
    return kind_ == other.kind_ && payload_ == other.payload_;
  }

 private:
  OAuthError(Kind kind, std::string payload);

  Kind kind_;
  std::string payload_;
};

}  // namespace nelva
