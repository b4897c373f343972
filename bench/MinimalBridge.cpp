// The floor the bridge is measured against: a program that does only what no bridge can leave
// out. It reads framed messages on standard input, appends each payload as one line to the file
// named by its argument (opened once) and answers each frame with the same framed reply, taking
// nothing apart and checking nothing. A benchmark helper, never installed.
//
//   MinimalBridge <inbox.jsonl> < frames > replies

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool writeWhole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int file = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) return 1;

  const std::string body = R"({"ok":true,"recording":true})";
  std::string reply(4, '\0');
  for (int i = 0; i < 4; ++i) reply[i] = static_cast<char>(body.size() >> (8 * i));
  reply += body;

  std::vector<char> buffer;
  std::vector<char> chunk(65536);
  std::string line;
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, chunk.data(), chunk.size());
    if (n <= 0) return 0;
    buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + n);
    std::size_t at = 0;
    while (buffer.size() - at >= 4) {
      std::uint32_t length = 0;
      for (int i = 0; i < 4; ++i) {
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(buffer[at + i])) << (8 * i);
      }
      if (buffer.size() - at - 4 < length) break;
      line.assign(buffer.data() + at + 4, length);
      line.push_back('\n');
      if (!writeWhole(file, line.data(), line.size())) return 1;
      if (!writeWhole(STDOUT_FILENO, reply.data(), reply.size())) return 0;
      at += 4 + length;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
  }
}
