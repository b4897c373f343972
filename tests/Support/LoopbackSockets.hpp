#pragma once

// Plain TCP sockets on 127.0.0.1 for network tests: a listening socket that accepts through the
// kernel's backlog and never speaks, a port on which nothing listens, and a client connection.

#include <cstdint>

#include "NelvaCore/Platform/FileDescriptor.hpp"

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

}  // namespace nelva::testing
