#include "NelvaCore/Foundation/FileDescriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace nelva {

int UniqueFd::close() {
  if (fd_ < 0) return 0;
  // POSIX leaves the descriptor's state unspecified after an interrupted close; on Linux it is
  // always released, so a retry could close someone else's descriptor.
  return ::close(std::exchange(fd_, -1));
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

ssize_t readSome(int fd, void* data, std::size_t size) {
  while (true) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

}  // namespace nelva
