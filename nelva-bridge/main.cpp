// nelva-bridge: the native-messaging host that a Chromium-family browser starts for the
// extension. It reads framed call messages on standard input, hands each to the call inbox and
// answers each with a framed JSON reply on standard output, in order. It ends with status 0 at
// the end of its input, or when the browser stops reading its replies.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <vector>

#include "NelvaCore/Calls/CallBridgeInbox.hpp"
#include "NelvaCore/Calls/NativeMessaging.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Platform/FileDescriptor.hpp"

namespace {

using nelva::Json;

Json replyFor(const nelva::CallBridgeInbox& inbox, const nelva::NativeMessaging::Bytes& payload) {
  const std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
  auto message = nelva::decodeBridgeMessage(text);
  if (!message) return Json{{"ok", false}, {"error", "unreadable message"}};
  try {
    const bool recording = inbox.accept(*message, nelva::Date::now());
    return Json{{"ok", true}, {"recording", recording}};
  } catch (const std::exception& error) {
    return Json{{"ok", false}, {"error", error.what()}};
  }
}

}  // namespace

// The browser passes the caller's origin (and on some platforms a window handle) as
// arguments; the bridge takes nothing from them.
int main(int, char**) {
  // A browser that has gone away closes our stdout; that must end the loop, not the process.
  ::signal(SIGPIPE, SIG_IGN);

  const nelva::CallBridgeInbox inbox(nelva::CallBridgeInbox::defaultFolder());
  nelva::NativeMessaging::Bytes buffer;
  std::vector<std::uint8_t> chunk(65536);

  while (true) {
    const ssize_t n = nelva::readSome(STDIN_FILENO, chunk.data(), chunk.size());
    if (n <= 0) return 0;  // end of input (or a broken input): an unfinished frame is dropped
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    auto payloads = nelva::NativeMessaging::unframe(buffer);
    // A large frame leaves its room behind in the buffer; give it back before decoding, which
    // needs memory of its own.
    if (!payloads.empty() && buffer.capacity() > (1u << 20) &&
        buffer.size() < buffer.capacity() / 4) {
      buffer.shrink_to_fit();
    }
    for (auto& payload : payloads) {
      std::string json;
      try {
        json = nelva::JsonFields::compact(replyFor(inbox, payload));
      } catch (const std::exception&) {
        continue;  // a reply that cannot be serialised is not sent
      }
      nelva::NativeMessaging::Bytes().swap(payload);
      const auto framed = nelva::NativeMessaging::frame(json);
      if (!nelva::writeAll(STDOUT_FILENO, framed.data(), framed.size())) return 0;
    }
  }
}
