// nelva-bridge: the native-messaging host that a Chromium-family browser starts for the
// extension. It reads framed call messages on standard input, hands each to the call inbox and
// answers each with a framed JSON reply on standard output, in order. It ends with status 0 at
// the end of its input, or when the browser stops reading its replies.

#include <signal.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/CallBridgeInbox.hpp"
#include "NelvaCore/Calls/NativeMessaging.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace {

using nelva::Json;
using nelva::NativeMessaging::Bytes;

Bytes framedReply(const Json& reply) {
  // The compact writer replaces bytes that are not UTF-8 (a file error naming a path of such
  // bytes), so every reply can be written.
  return nelva::NativeMessaging::frame(nelva::JsonFields::compact(reply));
}

// The replies that carry nothing of the message, framed once for the life of the process.
struct FixedReplies {
  Bytes recording = framedReply(Json{{"ok", true}, {"recording", true}});
  Bytes notRecording = framedReply(Json{{"ok", true}, {"recording", false}});
  Bytes unreadable = framedReply(Json{{"ok", false}, {"error", "unreadable message"}});
};

// The framed reply to one payload: one of the fixed replies, or an error reply made in
// `scratch`. Throws only when even the reply cannot be made (no memory), in which case the frame
// goes unanswered.
const Bytes& replyTo(std::span<const std::uint8_t> payload, nelva::CallBridgeInbox::Batch& batch,
                     const FixedReplies& fixed, Bytes& scratch) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  std::optional<nelva::BridgeMessage> message;
  try {
    message = nelva::decodeBridgeMessage(text);
  } catch (const std::exception&) {
    // Only running out of memory gets here: a message that could not be read.
  }
  if (!message) return fixed.unreadable;
  try {
    const bool recording = batch.accept(*message, nelva::Date::now());
    return recording ? fixed.recording : fixed.notRecording;
  } catch (const std::exception& error) {
    scratch = framedReply(Json{{"ok", false}, {"error", error.what()}});
    return scratch;
  }
}

}  // namespace

// The browser passes the caller's origin (and on some platforms a window handle) as
// arguments; the bridge takes nothing from them.
int main(int, char**) {
  // A browser that has gone away closes our stdout; that must end the loop, not the process.
  ::signal(SIGPIPE, SIG_IGN);

  const nelva::CallBridgeInbox inbox(nelva::CallBridgeInbox::defaultFolder());
  const FixedReplies fixed;
  Bytes buffer;
  Bytes replies;
  std::vector<std::uint8_t> chunk(65536);

  while (true) {
    const ssize_t n = nelva::readSome(STDIN_FILENO, chunk.data(), chunk.size());
    if (n <= 0) return 0;  // end of input (or a broken input): an unfinished frame is dropped
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    // The frames of one read are handled without a wait in between: one batch for them.
    // Their replies go out together, in order, in one write once the read's frames are handled.
    nelva::CallBridgeInbox::Batch batch(inbox);
    Bytes scratch;
    replies.clear();
    nelva::NativeMessaging::unframe(buffer, [&](std::span<const std::uint8_t> payload) {
      try {
        const Bytes& reply = replyTo(payload, batch, fixed, scratch);
        replies.insert(replies.end(), reply.begin(), reply.end());
      } catch (const std::exception&) {
        // A reply that cannot be made is not sent.
      }
      return true;
    });
    if (!replies.empty() && !nelva::writeAll(STDOUT_FILENO, replies.data(), replies.size())) {
      return 0;
    }
    if (replies.capacity() > (1u << 20)) Bytes().swap(replies);
    // A large frame leaves its room behind in the buffer; give it back.
    if (buffer.capacity() > (1u << 20) && buffer.size() < buffer.capacity() / 4) {
      buffer.shrink_to_fit();
    }
  }
}
