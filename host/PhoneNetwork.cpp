#include "PhoneNetwork.hpp"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Platform/Network/NetworkQueue.hpp"

namespace nelva::host {

std::string machineName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Linux";
  return name;
}

void endNetworkThreads() {
  // A connection's queue thread ends a moment after its last owner lets go; one that outlived
  // main() would meet an OpenSSL already cleaned up and leave its TLS state behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (NetworkQueue::runningThreads() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  TaskPool::shared().waitUntilIdle(deadlineAfter(30));
}

}  // namespace nelva::host
