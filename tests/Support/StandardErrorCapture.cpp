#include "tests/Support/StandardErrorCapture.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva::testing {

std::string standardErrorOf(const std::function<void()>& code) {
  UniqueFd capture(::memfd_create("test-stderr", MFD_CLOEXEC));
  UniqueFd saved(::dup(STDERR_FILENO));
  if (!capture || !saved) throw std::runtime_error("cannot capture standard error");
  std::fflush(stderr);
  ::dup2(capture.get(), STDERR_FILENO);
  struct Restore {
    int saved;
    ~Restore() {
      std::fflush(stderr);
      ::dup2(saved, STDERR_FILENO);
    }
  };
  {
    Restore restore{saved.get()};
    code();
  }
  ::lseek(capture.get(), 0, SEEK_SET);
  std::string text;
  char block[4096];
  for (ssize_t n; (n = readSome(capture.get(), block, sizeof block)) > 0;) {
    text.append(block, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace nelva::testing
