#pragma once

// Access to the model hub (Hugging Face): which token the downloads use (the user's own, else the
// one the application may ship sealed in its resources as `nelva-hub.bin`), the user's token in
// the secret store (any SecretStore, or the desktop's Secret Service over libsecret), the optional
// model mirror and the rewrite of hub file addresses onto it. The seal routine itself is the one of
// SealedResource.hpp, shared with the connector client table. The token is only chosen here; the
// downloader alone decides which hosts receive it.
//
//   auto [token, source] = HubAccess::token([] { return HuggingFaceToken::read(); },
//                                           [] { return HubAccess::bundledToken(); });
//   auto mirror = HubAccess::mirrorBase(FileSettingsStore(), processEnvironment());
//   auto from = HubAccess::resolve(file.url, mirror);
//
// Nothing here throws, and no text read from a sealed resource or the secret store is ever
// logged. Thread contract: any thread; the secret store serialises its own access, and the
// calls that use the desktop's store block while it answers (see SecretServiceStore).

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/NelvaResources.hpp"
#include "NelvaCore/Platform/Secrets/SecretStore.hpp"
#include "NelvaCore/Platform/Settings/SettingsStore.hpp"
#include "NelvaCore/Setup/SealedResource.hpp"

namespace nelva::HubAccess {

enum class Source { user, bundled, none };

inline constexpr const char* resourceName = "nelva-hub";
inline constexpr const char* resourceExtension = "bin";
// The settings key of the mirror, and the environment variable that overrides it.
inline constexpr const char* mirrorKey = "modelMirrorURL";
inline constexpr const char* mirrorVariable = "NELVA_MODEL_MIRROR";

// The hub's web domain and its short domain.
inline constexpr std::string_view hubDomain = "huggingface.co";
inline constexpr std::string_view hubShortDomain = "hf.co";

struct TokenChoice {
  std::optional<std::string> token;
  Source source = Source::none;

  bool operator==(const TokenChoice&) const = default;
};

using TokenReader = std::function<std::optional<std::string>()>;

// The user's token when it is not empty, else the shipped one when that is not empty (bundled is
// not called otherwise), else none. The texts are given back as the readers give them.
TokenChoice token(const TokenReader& user, const TokenReader& bundled);

// The unsealed text of nelva-hub.bin in the application's own resources (never the library's
// bundle); none when it is missing, unreadable or unseals to empty text.
std::optional<std::string> bundledToken();
// The same over explicit resource roots; only their main resources are looked at.
std::optional<std::string> bundledToken(const NelvaResources::SearchRoots& roots);

// The mirror's base address: NELVA_MODEL_MIRROR when the environment holds it (even empty),
// else the setting "modelMirrorURL"; trimmed of spaces and tabs; none unless it parses as an
// http or https address with a host.
std::optional<std::string> mirrorBase(const SettingsStore& defaults, const Environment& env);

// The address to download from: with a mirror, a file on the hub's web domain (exactly, as
// written) moves onto the mirror with its percent-encoded path and without query or fragment;
// anything else comes back unchanged.
std::string resolve(const std::string& url, const std::optional<std::string>& mirror);

}  // namespace nelva::HubAccess

namespace nelva {

template <>
struct EnumTextTable<HubAccess::Source> {
  static constexpr std::string_view name = "hub token source";
  static constexpr std::array<EnumTextEntry<HubAccess::Source>, 3> entries{
      {{HubAccess::Source::user, "user"},
       {HubAccess::Source::bundled, "bundled"},
       {HubAccess::Source::none, "none"}}};
};

// The user's own hub token, kept in the secret store under the service
// "app.nelva.mac.huggingface" and the key "token" (its UTF-8 bytes). Store failures are not
// passed on: a token that cannot be read is no token, a save that fails leaves the store as it
// was; both are counted in Diagnostics without the token.
namespace HuggingFaceToken {

inline constexpr const char* service = "app.nelva.mac.huggingface";
inline constexpr const char* account = "token";
// Where the user makes a token.
inline constexpr const char* tokensPage = "https://huggingface.co/settings/tokens";

// The stored token, none when absent, empty or unreadable; not trimmed again.
std::optional<std::string> read(SecretStore& store);
// Stores the token trimmed of white space and line breaks; empty text after trimming removes
// the stored one. Leaves at most one item.
void save(SecretStore& store, std::string_view token);

// The same over the desktop's Secret Service.
std::optional<std::string> read();
void save(std::string_view token);

}  // namespace HuggingFaceToken
}  // namespace nelva
