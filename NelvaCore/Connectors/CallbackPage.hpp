#pragma once

// The page the browser shows at the end of a sign-in: the connector was connected, the sign-in
// failed, or the application is still finishing it. `html` is the whole document, sent as UTF-8.
//
//   receiver.reply(CallbackPage::connected(ConnectorID::gmail));

#include <optional>
#include <string>

#include "NelvaCore/Connectors/ConnectorID.hpp"

namespace nelva {

struct CallbackPage {
  enum class Kind { connected, failed, finishing };

  Kind kind = Kind::finishing;
  // The connector of connected and failed; none for finishing.
  std::optional<ConnectorID> connector;

  static CallbackPage connected(ConnectorID id) { return {Kind::connected, id}; }
  static CallbackPage failed(ConnectorID id) { return {Kind::failed, id}; }
  static CallbackPage finishing() { return {Kind::finishing, std::nullopt}; }

  bool operator==(const CallbackPage&) const = default;

  // A complete HTML document with inline style only (the answer's policy allows nothing else).
  std::string html() const;
};

}  // namespace nelva
