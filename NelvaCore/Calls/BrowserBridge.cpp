#include "NelvaCore/Calls/BrowserBridge.hpp"

#include <system_error>

#include "NelvaCore/Calls/SHA256.hpp"
#include "NelvaCore/Foundation/AtomicFile.hpp"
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

// The value of one Base64 letter; -1 for anything else.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64: the RFC 4648 alphabet, "=" padding, a length that is a multiple of 4.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=') {
        // Padding only in the last group, at its end, and at most two.
        if (!last || j < 2) return std::nullopt;
        ++padding;
        values[j] = 0;
        continue;
      }
      if (padding > 0) return std::nullopt;
      values[j] = base64Value(c);
      if (values[j] < 0) return std::nullopt;
    }
    const std::uint32_t group = (std::uint32_t(values[0]) << 18) |
                                (std::uint32_t(values[1]) << 12) | (std::uint32_t(values[2]) << 6) |
                                std::uint32_t(values[3]);
    bytes.push_back(static_cast<char>(group >> 16));
    if (padding < 2) bytes.push_back(static_cast<char>(group >> 8));
    if (padding < 1) bytes.push_back(static_cast<char>(group));
  }
  return bytes;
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
  const auto key = decodeBase64(publicKeyBase64);
  if (!key) return std::nullopt;
  const std::string hex = SHA256::hex(*key);
  std::string id;
  id.reserve(32);
  for (std::size_t i = 0; i < 32; ++i) {
    const char digit = hex[i];
    const int value = digit <= '9' ? digit - '0' : digit - 'a' + 10;
    id.push_back(static_cast<char>('a' + value));
  }
  return id;
}

}  // namespace nelva::BrowserBridge
