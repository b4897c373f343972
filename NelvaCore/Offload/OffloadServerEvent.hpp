#pragma once

// What the computer's offload server tells its host, through the one event callback. The host shows
// them; the server itself never restarts, retries or backs off because of one.
//
//   events = [](const OffloadServerEvent& event) {
//     if (auto* refused = std::get_if<OffloadServerEvent::Refused>(&event.value))
//     log(refused->text);
//   };
//
// Plain values without equality or coding; made on the server's queue and on connection threads.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace nelva {

struct OffloadServerEvent {
  // The listener became ready, bound to this port (0 when the system reports none).
  struct Listening {
    std::uint16_t port = 0;
  };
  // The service was registered on the local network under this name (which may differ from the
  // computer's name when another service held it).
  struct Advertising {
    std::string name;
  };
  // The listener reported waiting ("waiting: " and the error) or failed (the error alone).
  struct ListenerFailed {
    std::string text;
  };
  // A phone passed the handshake and got its welcome; its name from the hello.
  struct Connected {
    std::string device;
  };
  // A connection ended during the handshake: "handshake: ", "hello: ", "not paired: " or
  // "busy: " and what happened.
  struct Refused {
    std::string text;
  };
  struct SessionStarted {
    std::string session;
    std::string language;
  };
  struct SessionFinished {
    std::string session;
    std::string text;
    double macFinishMs = 0;
  };
  // A session or a connection failed ("connection: " and the error for a connection).
  struct SessionFailed {
    std::optional<std::string> session;
    std::string text;
  };
  // A connection that had got its welcome ended.
  struct Disconnected {
    std::string device;
  };

  using Value = std::variant<Listening, Advertising, ListenerFailed, Connected, Refused,
                             SessionStarted, SessionFinished, SessionFailed, Disconnected>;

  Value value;
};

}  // namespace nelva
