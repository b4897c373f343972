#pragma once

// A move-only owner of a POSIX file descriptor, and the read/write loops that every caller of
// raw descriptors needs (short transfers and EINTR handled once, here).

#include <sys/types.h>

#include <cstddef>
#include <utility>

namespace nelva {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now; returns close()'s result (0 when nothing was open).
  int close();

 private:
  int fd_ = -1;
};

// Writes every byte, looping on short writes and EINTR. False on any other error (errno set).
bool writeAll(int fd, const void* data, std::size_t size);

// One read that retries on EINTR: the byte count, 0 at end of input, -1 on error (errno set).
ssize_t readSome(int fd, void* data, std::size_t size);

}  // namespace nelva
