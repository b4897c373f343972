#include "NelvaCore/Foundation/FolderMembers.hpp"

#include <system_error>

namespace nelva {

std::vector<std::filesystem::path> folderMembers(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> members;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return members;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    members.push_back(it->path());
  }
  return members;
}

}  // namespace nelva
