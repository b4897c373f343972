#include "HostInputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva::host {

namespace {

// A pairing link is a few hundred bytes; anything much longer is not one.
constexpr std::size_t longestLink = 4096;

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Up to limit + 1 bytes of a descriptor, or to the first line's end.
std::string readUpTo(int fd, std::size_t limit, const std::string& what) {
  std::string bytes;
  char buffer[512];
  while (bytes.size() <= limit && bytes.find('\n') == std::string::npos) {
    const ssize_t n = readSome(fd, buffer, sizeof buffer);
    if (n < 0) throw std::runtime_error("cannot read " + what + ": " + std::strerror(errno));
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

std::string checkedLink(const std::string& raw, const std::string& what) {
  const std::size_t end = raw.find('\n');
  const std::string link = trimmed(raw.substr(0, end));
  if (link.size() > longestLink)
    throw std::runtime_error(what + " is too long to be a pairing link");
  if (link.empty()) throw std::runtime_error("no pairing link in " + what);
  return link;
}

}  // namespace

std::string readPairingLink(const LinkSource& source) {
  switch (source.kind) {
    case LinkSource::Kind::argument: return checkedLink(source.value, "the argument");
    case LinkSource::Kind::standardInput:
      return checkedLink(readUpTo(STDIN_FILENO, longestLink, "standard input"), "standard input");
    case LinkSource::Kind::environment: {
      const char* value = std::getenv(source.value.c_str());
      if (!value) throw std::runtime_error("the variable " + source.value + " is not set");
      return checkedLink(value, "the variable " + source.value);
    }
    case LinkSource::Kind::file: {
      // Opened without blocking, so that a FIFO in its place cannot hang the host.
      const UniqueFd fd(::open(source.value.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
      if (!fd) {
        throw std::runtime_error("cannot open the link file " + source.value + ": " +
                                 std::strerror(errno));
      }
      struct stat info {};
      if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw std::runtime_error("the link file " + source.value + " is not a regular file");
      }
      const std::string what = "the link file " + source.value;
      return checkedLink(readUpTo(fd.get(), longestLink, what), what);
    }
  }
  throw std::runtime_error("no pairing link");
}

}  // namespace nelva::host
