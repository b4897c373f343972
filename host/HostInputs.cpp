#include "HostInputs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva::host {

namespace {

namespace fs = std::filesystem;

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

void checkSoundFile(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) {
    throw std::runtime_error("no such file: " + path.string());
  }
  if (error) throw std::runtime_error("cannot look at " + path.string() + ": " + error.message());
  if (status.type() == fs::file_type::directory) {
    throw std::runtime_error(path.string() + " is a folder, not a sound file");
  }
  if (status.type() != fs::file_type::regular) {
    throw std::runtime_error(path.string() + " is not a regular file, so not a sound file");
  }
  if (::access(path.c_str(), R_OK) != 0) {
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  }
}

std::shared_ptr<FileAudioBackend> playableFile(
    const fs::path& file, std::optional<MeetingImport::ConvertedAudio>& converted) {
  checkSoundFile(file);
  try {
    return FileAudioBackend::open(file);
  } catch (const std::exception&) {
    const std::exception_ptr nativeFailure = std::current_exception();
    try {
      converted.emplace(file);
      return FileAudioBackend::open(converted->file());
    } catch (const std::exception&) {
      std::rethrow_exception(nativeFailure);
    }
  }
}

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
