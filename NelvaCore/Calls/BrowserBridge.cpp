/*
 * Builds a JSON manifest naming the bridge executable and the one extension allowed to start it,
 * and puts it under each known browser folder that already exists. Installing and checking both
 * walk the list from hostManifestURLs, so they agree on browsers, file paths and order. No state
 * is held between calls; the check reads the files again. Deriving an identifier from a public key
 * is a separate calculation that touches no file.
 */
#include "NelvaCore/Calls/BrowserBridge.hpp"

#include <system_error>

#include "NelvaCore/Calls/SHA256.hpp"
#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Base64.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::BrowserBridge {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view productExtensionID = "hnpadlgmcokbfejiphlnadmgbkocjfei";
constexpr std::string_view description =
    "Quennavale: hands call captions to the Quennavale app on this Mac";

fs::path manifestFile(const fs::path& browserFolder) {
  return browserFolder / "NativeMessagingHosts" / (std::string(hostName) + ".json");
}

}  // namespace

std::string_view extensionID() { return productExtensionID; }

std::string hostManifest(std::string_view hostPath) {
  try {
    Json manifest = Json::object();
    manifest["name"] = std::string(hostName);
    manifest["description"] = std::string(description);
    manifest["path"] = std::string(hostPath);
    manifest["type"] = "stdio";
    manifest["allowed_origins"] =
        Json::array({"chrome-extension://" + std::string(productExtensionID) + "/"});
    // Assigning the strings above does not check their encoding. A hostPath that is not UTF-8 is
    // refused only here, when the tree becomes text, and the catch turns that into the empty
    // result install tests for.
    return JsonFields::pretty(manifest);
  } catch (const Json::exception&) {
    return {};
  }
}

std::vector<std::pair<std::string, fs::path>> hostManifestURLs(const fs::path& configFolder) {
  std::vector<std::pair<std::string, fs::path>> result;
  for (const auto& browser : browsers) {
    if (!browser.root) continue;
    const fs::path folder = configFolder / *browser.root;
    // Only a folder is a browser's: a stray file of that name would make every install fail.
    std::error_code error;
    // With the error_code overload a missing or unreadable folder gives false instead of throwing,
    // so that browser is left out.
    if (fs::is_directory(folder, error)) {
      result.emplace_back(std::string(browser.name), manifestFile(folder));
    }
  }
  return result;
}

std::vector<std::string> install(std::string_view hostPath, const fs::path& configFolder) {
  const std::string manifest = hostManifest(hostPath);
  // An empty file would leave the browser without a usable host while reporting it installed.
  if (manifest.empty()) {
    throw JsonEncodingError("the host manifest cannot be written: the bridge path is not UTF-8");
  }
  std::vector<std::string> written;
  for (const auto& [name, file] : hostManifestURLs(configFolder)) {
    fs::create_directories(file.parent_path());
    writeFileAtomically(file, manifest);
    written.push_back(name);
  }
  return written;
}

std::vector<std::string> installed(std::string_view hostPath, const fs::path& configFolder) {
  std::vector<std::string> result;
  for (const auto& [name, file] : hostManifestURLs(configFolder)) {
    // The try is inside the loop so that one bad file skips its own browser only.
    try {
      const Json manifest = JsonFields::parse(readWholeFile(file));
      if (!manifest.is_object()) continue;
      auto path = manifest.find("path");
      if (path == manifest.end() || !path->is_string()) continue;
      if (path->get_ref<const std::string&>() == hostPath) result.push_back(name);
    } catch (const std::exception&) {
      // Missing, unreadable or not JSON: this browser has no manifest of ours.
    }
  }
  return result;
}

std::optional<std::string> extensionID(std::string_view publicKeyBase64) {
  const auto key = Base64::decode(publicKeyBase64);
  if (!key) return std::nullopt;
  const std::string hex = SHA256::hex(std::span<const std::uint8_t>(*key));
  std::string id;
  id.reserve(32);
  // The first 32 hex digits are the first 16 bytes of the hash. Each digit's value 0 to 15 becomes
  // a letter from a to p: a byte 0x3f gives "3f", then "dp". The arithmetic needs lower-case hex
  // digits.
  for (std::size_t i = 0; i < 32; ++i) {
    const char digit = hex[i];
    const int value = digit <= '9' ? digit - '0' : digit - 'a' + 10;
    id.push_back(static_cast<char>('a' + value));
  }
  return id;
}

}  // namespace nelva::BrowserBridge
