/*
 * Keeps texts as JSON files in one folder per connector below a common root. Writing reports
 * failure by throwing, while reading, clearing and asking go on quietly, so a lost cache looks
 * like an empty one.
 */
#include "NelvaCore/Connectors/ConnectorCache.hpp"

#include <stdexcept>
#include <system_error>

#include "NelvaCore/Foundation/AtomicFile.hpp"

namespace nelva {

namespace fs = std::filesystem;

namespace {

// A name stays one file inside the connector's folder.
bool isFileName(const std::string& name) {
  // A slash would lead to another folder, and a zero character would cut the path short in the
  // system call.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

ConnectorCache::ConnectorCache(fs::path root) : root_(std::move(root)) {}

fs::path ConnectorCache::folder(ConnectorID id) const { return root_ / std::string(toString(id)); }

void ConnectorCache::writeText(const std::string& text, const std::string& name,
                               ConnectorID id) const {
  if (!isFileName(name)) throw std::invalid_argument("not a cache file name: \"" + name + "\"");
  try {
    createFolders(folder(id), ownerOnlyFolder);
  } catch (const std::system_error&) {
    // The write below fails too and says why.
  }
  writeFileAtomically(folder(id) / (name + ".json"), text, ownerOnly);
}

std::optional<std::string> ConnectorCache::readText(const std::string& name, ConnectorID id) const {
  // A bad name reads as absent here, though `writeText` throws for it.
  if (!isFileName(name)) return std::nullopt;
  try {
    return readWholeFile(folder(id) / (name + ".json"));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void ConnectorCache::clear(ConnectorID id) const {
  std::error_code ignored;
  fs::remove_all(folder(id), ignored);
}

bool ConnectorCache::hasData(ConnectorID id) const {
  std::error_code ignored;
  // Tests the folder alone: an empty one counts as data, and an error as none.
  return fs::exists(folder(id), ignored);
}

}  // namespace nelva
