// A writer that saves one file over and over with writeFileAtomically until it is killed, for the
// test that kills writers at random moments. Each version is "<size>\n" followed by that many
// copies of one letter, so a reader can tell a whole version from a torn one.
//
//   nelva-atomic-writer-loop <file>     prints "ready" once, then writes until killed

#include <cstdio>
#include <string>

#include "NelvaCore/Foundation/AtomicFile.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: nelva-atomic-writer-loop <file>\n");
    return 2;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (unsigned long round = 0;; ++round) {
    // Sizes from empty to a few pages, so kills land in every step of a save.
    const std::size_t size = (round * 7919) % 20000;
    std::string text = std::to_string(size) + "\n";
    text.append(size, static_cast<char>('a' + round % 26));
    nelva::writeFileAtomically(argv[1], text);
  }
}
