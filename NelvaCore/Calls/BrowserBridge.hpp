#pragma once

// Installs the bridge executable's native-messaging host manifest into every Chromium-family
// browser it knows under a caller-given folder, tells which browsers carry a manifest naming a
// given executable, and derives a browser extension's identifier from its public key. On Linux
// the caller passes the user's configuration folder (~/.config), which holds each browser's own
// folder; a browser looks for host manifests in that folder's NativeMessagingHosts. Stateless;
// the operations touch only the files they name and may run from any thread, though two
// installs into the same folder at once each replace the other's file whole.
//
//   const auto config = home / ".config";
//   auto written = BrowserBridge::install(bridgePath, config);   // {"Google Chrome", ...}
//   auto present = BrowserBridge::installed(bridgePath, config);
//   auto id = BrowserBridge::extensionID(publicKeyBase64);        // none: not Base64

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nelva::BrowserBridge {

// The native-messaging host's name; the manifest file is named after it.
inline constexpr std::string_view hostName = "app.nelva.bridge";

// The identifier of the product's browser extension, the only one the manifest lets start the
// host.
std::string_view extensionID();

struct Browser {
  std::string_view name;
  // The browser's folder under the user's configuration folder; none for a browser without a
  // Linux build, which is never found.
  std::optional<std::string_view> root;
};

// The browsers known, in the order every result lists them, each with its folder on Linux.
inline constexpr std::array<Browser, 8> browsers = {{
    {"Google Chrome", "google-chrome"},
    {"Chrome Beta", "google-chrome-beta"},
    {"Chrome Canary", "google-chrome-canary"},
    {"Microsoft Edge", "microsoft-edge"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Arc", std::nullopt},
    {"Vivaldi", "vivaldi"},
    {"Chromium", "chromium"},
}};

// The manifest's bytes: pretty-printed JSON with sorted keys naming hostPath as "path". Empty
// when it cannot be serialised (hostPath is not valid UTF-8).
std::string hostManifest(std::string_view hostPath);

// (browser name, manifest file) for each known browser whose folder exists under
// configFolder (on Linux the user's ~/.config), in table order. Never throws.
std::vector<std::pair<std::string, std::filesystem::path>> hostManifestURLs(
    const std::filesystem::path& configFolder);

// Writes the manifest (atomically, replacing any old one) for every browser hostManifestURLs
// lists, creating NativeMessagingHosts where missing, and returns the names written in table
// order. Throws the first file-system error and stops there (manifests already written stay);
// throws JsonEncodingError, writing nothing, when the manifest cannot be serialised.
std::vector<std::string> install(std::string_view hostPath,
                                 const std::filesystem::path& configFolder);

// The listed browsers whose manifest exists, parses as a JSON object and has a "path" string
// equal byte for byte to hostPath, in table order. Never throws.
std::vector<std::string> installed(std::string_view hostPath,
                                   const std::filesystem::path& configFolder);

// The 32-letter identifier (letters a to p) that Chromium-family browsers derive from an
// extension's public key; none when the text is not standard Base64 with "=" padding (spaces and
// line breaks included).
std::optional<std::string> extensionID(std::string_view publicKeyBase64);

}  // namespace nelva::BrowserBridge
