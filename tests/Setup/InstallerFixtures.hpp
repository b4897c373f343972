#pragma once

// Small manifests and files for the installer's tests: packs whose digests are those of bytes
// the test writes or serves, and a recorder of the states the installer reports.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "NelvaCore/Setup/SetupInstaller.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::installer_fixtures {

inline std::string sha256Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string text;
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

inline std::string bodyOf(std::size_t size, int seed = 0) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    body[i] = static_cast<char>((i * 7919 + 13 + static_cast<std::size_t>(seed)) % 251);
  }
  return body;
}

inline SetupManifest::File fileOf(const std::string& path, const std::string& content,
                                  const std::string& url = "https://huggingface.co/o/m/x") {
  return {.path = path,
          .url = url,
          .bytes = static_cast<std::int64_t>(content.size()),
          .sha256 = sha256Of(content)};
}

inline SetupManifest::ModelPack packOf(const std::string& id,
                                       std::vector<SetupManifest::File> files) {
  SetupManifest::ModelPack pack{.id = id,
                                .title = id,
                                .about = "",
                                .license = "MIT",
                                .folder = id + "-folder",
                                .runtime = "runtime-core",
                                .files = std::move(files)};
  pack.source.repos = {"o/m"};
  pack.source.revision = "r1";
  return pack;
}

// Every state reported, in order, with its id.
class Reports {
 public:
  SetupInstaller::OnChange callback() {
    return [this](const std::string& id, const SetupInstaller::State& state) {
      std::lock_guard guard(lock_);
      all_.emplace_back(id, state);
    };
  }
  // The kinds reported for one id, repeated downloading reports folded into one.
  std::vector<SetupInstaller::State::Kind> kinds(const std::string& id) const {
    std::lock_guard guard(lock_);
    std::vector<SetupInstaller::State::Kind> kinds;
    for (const auto& [of, state] : all_) {
      if (of != id) continue;
      if (!kinds.empty() && kinds.back() == state.kind &&
          state.kind == SetupInstaller::State::Kind::downloading) {
        continue;
      }
      kinds.push_back(state.kind);
    }
    return kinds;
  }
  std::vector<SetupInstaller::State> states(const std::string& id) const {
    std::lock_guard guard(lock_);
    std::vector<SetupInstaller::State> states;
    for (const auto& [of, state] : all_) {
      if (of == id) states.push_back(state);
    }
    return states;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, SetupInstaller::State>> all_;
};

using Kind = SetupInstaller::State::Kind;

}  // namespace nelva::installer_fixtures

namespace nelva {
inline void PrintTo(const SetupInstaller::State& state, std::ostream* out) {
  *out << toString(state.kind) << " " << state.done << "/" << state.total << " \"" << state.text
       << "\"";
}
}  // namespace nelva
