#pragma once

// What both ends of the LAN offload share in the host: the name this computer goes by, and the
// wait for the network threads a connection leaves before a phone command returns to main().
//
//   client->connect("nelva phone on " + machineName(), ...);
//   endNetworkThreads();   // the last thing before returning to main()
//
// Thread contract: any thread; endNetworkThreads blocks a few seconds at most (and up to 30 s for
// the shared pool's work).

#include <string>

namespace nelva::host {

// This computer's host name, "Linux" when it has none.
std::string machineName();
// Waits (a few seconds at most) until the threads of every connection let go have ended: the
// last thing a phone command does before it returns to main().
void endNetworkThreads();

}  // namespace nelva::host
