#pragma once

// What this process owns at the moment, read from /proc: its child processes, threads and open
// descriptors. Tests that check nothing was left behind compare these before and after.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace nelva::testing {

// The process ids whose parent is this process (zombies included).
inline std::set<long> childProcesses() {
  std::set<long> children;
  const long self = ::getpid();
  std::error_code error;
  for (std::filesystem::directory_iterator entries("/proc", error);
       !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entries->path() / "stat");
    std::string text;
    std::getline(stat, text);
    // "pid (command) state ppid ...": the command may hold blanks and parentheses.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
      children.insert(std::stol(name));
    }
  }
  return children;
}

inline std::size_t entriesIn(const char* folder) {
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator entries(folder, error);
       !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    ++count;
  }
  return count;
}

inline std::size_t threadCount() { return entriesIn("/proc/self/task"); }

inline std::size_t openDescriptors() { return entriesIn("/proc/self/fd"); }

}  // namespace nelva::testing
