#pragma once

// What the user told onboarding: the uses they picked, their sector (a profession pack id or
// "other"), the specialties inside it or their own name for their profession, and the tools and
// products they work with. Kept as profile.json under the data root.
//
//   UserProfile profile{.uses = {NelvaUse::dictation}, .sector = "legal",
//                       .specialties = {"contracts"}, .otherProfession = "", .stack = "Word;
//                       Zoom"};
//   profile.save(UserProfile::defaultURL());          // atomically; throws on failure
//   auto back = UserProfile::load(UserProfile::defaultURL());   // none when unreadable
//   if (back && back->isComplete()) { ... back->stackTerms() ... }
//
// Thread contract: a plain value; load and save do blocking file work on the caller's thread.
// Cached, shared access goes through ProfileStore.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

// What a user can pick the application for, in display order.
enum class NelvaUse { meetings, dictation, notes };

template <>
struct EnumTextTable<NelvaUse> {
  static constexpr std::string_view name = "use";
  static constexpr std::array<EnumTextEntry<NelvaUse>, 3> entries{
      {{NelvaUse::meetings, "meetings"},
       {NelvaUse::dictation, "dictation"},
       {NelvaUse::notes, "notes"}}};
};

// The display title: "Meeting notes", "Typing by voice", "Voice notes".
std::string_view title(NelvaUse use);

struct UserProfile {
  std::vector<NelvaUse> uses;            // in the order stored
  std::string sector;                    // a pack id, "other", or empty when nothing is chosen
  std::vector<std::string> specialties;  // chosen specialty ids (ignored for "other")
  std::string otherProfession;           // the user's own words, used for "other"
  std::string stack;  // tools and products, separated by commas, semicolons or line breaks

  bool operator==(const UserProfile&) const = default;

  // The sector value of a profession outside the packs.
  static constexpr std::string_view otherSector = "other";
  // The most stack terms kept, and the most characters one may have.
  static constexpr std::size_t stackTermLimit = 30;
  static constexpr std::size_t stackTermCharacterLimit = 40;

  // NelvaFolders::root() / "profile.json", taken from the environment at each call.
  static std::filesystem::path defaultURL();

  // The profile in the file; none when it cannot be read or decoded (a missing key, a wrong
  // type or an unknown use makes the whole file unreadable). Nothing is reported to the caller; a
  // file that exists but cannot be read or decoded is passed to Diagnostics.
  static std::optional<UserProfile> load(const std::filesystem::path& url);

  // Creates the file's folder with its parents, then replaces the file atomically with the
  // profile as pretty JSON with sorted keys. Throws std::filesystem::filesystem_error or
  // std::system_error unchanged (the earlier file stays as it was), or nlohmann's type_error for
  // a text that is not valid UTF-8 (nothing is written then).
  void save(const std::filesystem::path& url) const;

  // Uses picked, a sector chosen, and for "other" a profession that is not blank, else at least
  // one specialty.
  bool isComplete() const;
  // The stack cut at commas, semicolons and line breaks, each piece trimmed of blanks and tabs;
  // empty pieces, pieces of more than 40 characters and later repeats (ignoring case) are
  // dropped; at most the first 30, each in its own casing.
  std::vector<std::string> stackTerms() const;
  bool isOther() const;
};

// All five keys are required when reading; other keys are ignored.
void to_json(Json& json, const UserProfile& profile);
void from_json(const Json& json, UserProfile& profile);

}  // namespace nelva
