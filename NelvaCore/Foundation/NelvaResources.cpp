#include "NelvaCore/Foundation/NelvaResources.hpp"

#include <dlfcn.h>

#include <system_error>

namespace nelva::NelvaResources {

namespace {

namespace fs = std::filesystem;

// A symbol of this library, so that dladdr names the file that holds its code.
void bundleToken() {}

std::optional<fs::path> executableFolder() {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> libraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&bundleToken), &info) == 0 || !info.dli_fname) {
    return std::nullopt;
  }
  std::error_code error;
  fs::path file = fs::weakly_canonical(fs::path(info.dli_fname), error);
  if (error || file.empty()) return std::nullopt;
  return file.parent_path();
}

bool itemExists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

fs::path fileName(const std::string& name, const std::optional<std::string>& ext) {
  if (!ext || ext->empty()) return name;
  return name + "." + *ext;
}

}  // namespace

SearchRoots processRoots() {
  SearchRoots roots;
  auto exeFolder = executableFolder();
  roots.mainResources = exeFolder;
  if (exeFolder) {
    // The application's resource folder, its own folder and the executable's folder are one
    // folder here; listing it once keeps the order of the rest.
    roots.bundleCandidates.push_back(*exeFolder);
  }
  if (auto lib = libraryFolder()) {
    roots.bundleCandidates.push_back(*lib);
    if (lib->has_parent_path()) roots.bundleCandidates.push_back(lib->parent_path());
  }
#ifdef NELVA_INSTALLED_BUNDLE_FOLDER
  // The library is static, so its code sits in the host's executable wherever that is built; the
  // install layout is known only to the build, which hands it over here.
  roots.bundleCandidates.emplace_back(NELVA_INSTALLED_BUNDLE_FOLDER);
#endif
  return roots;
}

std::optional<fs::path> resource(const SearchRoots& roots, const std::string& name,
                                 const std::optional<std::string>& ext) {
  if (name.empty()) return std::nullopt;
  const fs::path item = fileName(name, ext);
  if (roots.mainResources) {
    fs::path candidate = *roots.mainResources / item;
    if (itemExists(candidate)) return candidate;
  }
  for (const fs::path& folder : roots.bundleCandidates) {
    fs::path bundle = folder / bundleName;
    if (!itemExists(bundle)) continue;
    // The first folder that holds the bundle decides; later ones are not tried.
    fs::path candidate = bundle / item;
    if (itemExists(candidate)) return candidate;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<fs::path> url(const std::string& name, const std::string& ext) {
  return resource(processRoots(), name, ext);
}

std::optional<fs::path> directory(const std::string& name) {
  return resource(processRoots(), name, std::nullopt);
}

}  // namespace nelva::NelvaResources
