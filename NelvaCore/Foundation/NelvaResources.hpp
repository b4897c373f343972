#pragma once

// Files and folders that ship with the application: first the application's own resources (the
// folder of the running executable), then the library's resource bundle "Nelva_NelvaCore.bundle",
// found beside the executable, beside the library's code, or where `cmake --install` puts it (the
// install prefix the library was configured with), for a program built against the installed
// package. A missing resource or bundle gives none; nothing here throws or stops the process.
// Safe to call from any thread.
//
//   if (auto packs = NelvaResources::directory("ProfessionPacks")) { ... }
//   auto script = NelvaResources::url("nelva_sidecar", "py");

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nelva::NelvaResources {

inline constexpr const char* bundleName = "Nelva_NelvaCore.bundle";

// A resource file given its name and extension.
std::optional<std::filesystem::path> url(const std::string& name, const std::string& ext);
// A resource given by name alone (resource folders).
std::optional<std::filesystem::path> directory(const std::string& name);

// The folders the lookup works through: the application's resource folder, then the candidates
// that may hold the library bundle, in order.
struct SearchRoots {
  std::optional<std::filesystem::path> mainResources;
  std::vector<std::filesystem::path> bundleCandidates;
};

// The roots of this process: the executable's folder, the folder of the code that holds the
// library and its parent, and the folder the installed library keeps its bundle in.
SearchRoots processRoots();

// The lookup behind url and directory, over explicit roots.
std::optional<std::filesystem::path> resource(const SearchRoots& roots, const std::string& name,
                                              const std::optional<std::string>& ext);

}  // namespace nelva::NelvaResources
