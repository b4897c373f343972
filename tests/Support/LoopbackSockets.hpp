#pragma once

// Plain TCP sockets on 127.0.0.1 for network tests: a listening socket that accepts through the
// kernel's backlog and never speaks, a port on which nothing listens, and a client connection.

#include <cstdint>
#include <string>

#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva::testing {

struct LoopbackListener {
  UniqueFd fd;
  std::uint16_t port = 0;
};

// Bound to a port the system picks and listening with the given backlog.
LoopbackListener listenOnLoopback(int backlog);

// A port that was free a moment ago: bound by the system, then closed again.
std::uint16_t unusedLoopbackPort();

// A blocking client connection to the port; an invalid descriptor when it was refused.
UniqueFd connectToLoopback(std::uint16_t port);
// The same from another loopback address (127.0.0.2, 127.0.0.3, ...: the whole 127/8 is this
// machine), so that a test can play clients of several addresses.
UniqueFd connectToLoopbackFrom(std::uint16_t port, const std::string& sourceAddress);

}  // namespace nelva::testing
