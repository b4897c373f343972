#pragma once

// A private D-Bus system bus and Avahi daemon for tests of DNS-SD publishing, started inside a
// network, mount and process namespace of their own: the daemon sees only a loopback interface
// (nothing reaches the real network), its pid file lives on a private /run, and everything in
// the namespace ends with the harness. Needs root (for the namespaces) and the dbus-daemon,
// avahi-daemon, avahi-utils, iproute2 and util-linux packages; where any is missing, start()
// says why and the test skips.
//
//   PrivateAvahi avahi;
//   if (auto why = avahi.start()) GTEST_SKIP() << *why;
//   ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", avahi.busAddress());
//   auto services = avahi.browse("_nelva._tcp");

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

// One resolved service as avahi-browse reports it.
struct BrowsedService {
  std::string name;
  std::string type;
  std::string domain;
  std::uint16_t port = 0;
  std::map<std::string, std::string> txt;
};

class PrivateAvahi {
 public:
  PrivateAvahi();
  ~PrivateAvahi();
  PrivateAvahi(const PrivateAvahi&) = delete;
  PrivateAvahi& operator=(const PrivateAvahi&) = delete;

  // Starts the bus and the daemon and waits until the daemon answers; none when it runs, else
  // the reason it cannot run here.
  std::optional<std::string> start(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // The value for DBUS_SYSTEM_BUS_ADDRESS.
  std::string busAddress() const;

  // Every resolved service of the type, through avahi-browse on the private bus.
  std::vector<BrowsedService> browse(const std::string& type) const;

  // A command of the private bus's clients (avahi-publish, say) run as a child with the bus
  // address set; it ends with the returned process.
  std::unique_ptr<PipedProcess> run(const std::string& program,
                                    const std::vector<std::string>& arguments) const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<PipedProcess> namespace_;
};

}  // namespace nelva::testing
