#pragma once

// The openssl command-line tool as a foreign TLS peer for interoperability tests and benchmarks:
// s_server and s_client with pre-shared keys, started as child processes, their standard error
// joined to their standard output so that a failing test can show what the tool said.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

// Lower-case hexadecimal, the form openssl's -psk takes.
std::string hexText(std::span<const std::uint8_t> bytes);

class OpensslPeer {
 public:
  // Runs `openssl` with the arguments.
  explicit OpensslPeer(const std::vector<std::string>& arguments);

  // `openssl s_server -accept 127.0.0.1:0` plus the arguments, on a port the system picks; the
  // port is read from the server's ACCEPT line. None when it did not start listening in time.
  static std::unique_ptr<OpensslPeer> server(
      const std::vector<std::string>& arguments,
      std::chrono::milliseconds timeout = std::chrono::seconds(20));

  std::uint16_t port() const { return port_; }

  bool write(const std::string& bytes) { return process_.write(bytes); }
  void closeInput() { process_.closeInput(); }

  // Reads until the output holds the text or the time runs out; the whole output so far.
  std::string readUntil(const std::string& text, std::chrono::milliseconds timeout);
  const std::string& output() const { return output_; }
  // Reads and throws away what the tool writes for up to the time-out, so that a long-running
  // server never blocks on a full pipe. Not to be mixed with readUntil on another thread.
  void discardOutputFor(std::chrono::milliseconds timeout) { process_.readExactly(65536, timeout); }

  // Exit status (or -signal), none on time-out; the rest of the output is collected first.
  std::optional<int> wait(std::chrono::milliseconds timeout);

 private:
  PipedProcess process_;
  std::string output_;
  std::uint16_t port_ = 0;
};

}  // namespace nelva::testing
