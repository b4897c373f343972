#pragma once

// What a folder holds, read the way every store of the library reads its folders: leniently, so
// that a folder that is missing or cannot be read is an empty one, never an error.
//
//   for (const auto& member : folderMembers(root)) ...   // "a.json", ".hidden", "Sub", ...
//
// Thread contract: a pure function over the file system; any thread.

#include <filesystem>
#include <vector>

namespace nelva {

// The direct members of the folder (hidden ones included) in the order the file system lists
// them. None when the folder cannot be opened (also when it is missing or not a folder; a link
// to a folder is followed); those listed so far when listing fails midway.
std::vector<std::filesystem::path> folderMembers(const std::filesystem::path& folder);

}  // namespace nelva
