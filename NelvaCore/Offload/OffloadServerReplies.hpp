#pragma once

// What the server's connection code shares: the error texts after the fixed prefixes of its
// events and the error frames it answers with. Internal to the server's sources.

#include <exception>
#include <optional>
#include <string>

#include "NelvaCore/Offload/OffloadChannel.hpp"
#include "NelvaCore/Offload/OffloadFrame.hpp"
#include "NelvaCore/Offload/OffloadMessages.hpp"

namespace nelva::OffloadServerReplies {

// The error's text for a refused or failed event, or a pipeline error frame.
inline std::string describe(const std::exception& error) {
  if (const auto* channel = dynamic_cast<const OffloadChannelError*>(&error)) {
    switch (channel->kind()) {
      case OffloadChannelError::Kind::failed: return channel->text();
      case OffloadChannelError::Kind::timedOut: return "the connection was not ready in time";
      case OffloadChannelError::Kind::closed: return "the connection was closed";
    }
  }
  return error.what();
}

inline OffloadFrame errorFrame(OffloadErrorMessage::Code code, std::string message,
                               std::optional<std::string> session = std::nullopt) {
  return OffloadFrame::withJSON(
      OffloadFrameType::error,
      OffloadErrorMessage{.code = code, .message = std::move(message), .session = session});
}

}  // namespace nelva::OffloadServerReplies
