#pragma once

// The page the browser shows at the end of a browser sign-in: the connector was connected, it
// did not connect, or the application is still finishing the sign-in. `html` is the whole
// document (UTF-8, inline style and images only, no script); its button opens the application
// through its own link. A plain value; building the page performs no input or output.
//
//   receiver.reply(CallbackPage::connected(ConnectorID::gmail));
//   std::string page = CallbackPage::finishing().html();

#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Calls/ConnectorID.hpp"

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

  // Fourteen lines, each ended by a line feed but the last: the document type, the head with
  // the title "Quennavale · <heading>" and the style sheet, the brand, the status mark, the
  // heading, the message, the button and the closing note.
  std::string html() const;

  // Text made safe inside an element or a double-quoted attribute: "&", "<", ">" and the double
  // quote replaced by their entities, "&" first so that no entity is escaped twice.
  static std::string escaped(std::string_view text);
};

}  // namespace nelva
