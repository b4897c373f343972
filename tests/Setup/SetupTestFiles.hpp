#pragma once

// Files the setup tests plant in their temporary folders.

#include <filesystem>
#include <string>

#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

// Writes the file, making its folders first.
inline void touch(const std::filesystem::path& path, const std::string& bytes = "x") {
  std::filesystem::create_directories(path.parent_path());
  writeFile(path, bytes);
}

}  // namespace nelva::testing
