#include "tests/Support/OpensslPeer.hpp"

#include <charconv>

namespace nelva::testing {

namespace {

std::string quoted(const std::string& argument) {
  std::string text = "'";
  for (char c : argument) {
    if (c == '\'') {
      text += "'\\''";
    } else {
      text += c;
    }
  }
  return text + "'";
}

std::string shellLine(const std::vector<std::string>& arguments) {
  std::string line = "exec openssl";
  for (const auto& argument : arguments) line += " " + quoted(argument);
  return line + " 2>&1";
}

}  // namespace

std::string hexText(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0x0F]);
  }
  return text;
}

OpensslPeer::OpensslPeer(const std::vector<std::string>& arguments)
    : process_("/bin/sh", {"-c", shellLine(arguments)}, {}) {}

std::unique_ptr<OpensslPeer> OpensslPeer::server(const std::vector<std::string>& arguments,
                                                 std::chrono::milliseconds timeout) {
  std::vector<std::string> all = {"s_server", "-accept", "127.0.0.1:0"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  auto peer = std::make_unique<OpensslPeer>(all);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const std::string marker = "ACCEPT 127.0.0.1:";
  peer->readUntil(marker, timeout);
  const std::size_t at = peer->output_.find(marker);
  if (at == std::string::npos) return nullptr;
  // The port ends with the line.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  while (peer->output_.find('\n', at) == std::string::npos) {
    auto byte = peer->process_.readExactly(1, left);
    if (!byte) return nullptr;
    peer->output_ += *byte;
  }
  const std::string& text = peer->output_;
  const std::size_t start = at + marker.size();
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (error != std::errc() || value == 0 || value > 65535) return nullptr;
  peer->port_ = static_cast<std::uint16_t>(value);
  return peer;
}

std::string OpensslPeer::readUntil(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto byte = process_.readExactly(1, left);
    if (!byte) break;
    output_ += *byte;
  }
  return output_;
}

std::optional<int> OpensslPeer::wait(std::chrono::milliseconds timeout) {
  output_ += process_.readToEnd(timeout);
  return process_.wait(timeout);
}

}  // namespace nelva::testing
