#pragma once

// The application's information dictionary as the host hands it over: the version texts and
// the analytics configuration of the build ("CFBundleShortVersionString", "CFBundleVersion",
// "PostHogHost", "PostHogToken"), values of any settings kind.
//
//   InfoDictionary info{{"CFBundleShortVersionString", std::string("1.4")}};
//   infoText(info, "CFBundleShortVersionString");   // "1.4"; "" for a missing or non-text value

#include <map>
#include <optional>
#include <string>

#include "NelvaCore/Platform/Settings/SettingsStore.hpp"

namespace nelva {

using InfoDictionary = std::map<std::string, SettingValue>;

// The text under the key, none when it is missing or not a text.
inline std::optional<std::string> infoValue(const InfoDictionary& info, const std::string& key) {
  const auto found = info.find(key);
  if (found == info.end()) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(&found->second)) return *text;
  return std::nullopt;
}

// The text under the key with white space at both ends removed; empty when missing or not text.
inline std::string infoText(const InfoDictionary& info, const std::string& key) {
  std::string text = infoValue(info, key).value_or("");
  const char* space = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace nelva
