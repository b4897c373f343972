/*
 * Moves the onboarding answers between memory and a JSON file, and derives from them whether they
 * suffice and which stack terms they name. Writing goes from save through to_json, reading from
 * load through from_json; both conversions spell the same five keys, so a key changed in one must
 * change in the other. Read and decoding errors end in load as an empty result, while save lets
 * its exceptions reach the caller.
 */
#include "NelvaCore/Text/UserProfile.hpp"

#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Text/TextLines.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

std::string_view title(NelvaUse use) {
  switch (use) {
    case NelvaUse::meetings: return "Meeting notes";
    case NelvaUse::dictation: return "Typing by voice";
    case NelvaUse::notes: return "Voice notes";
  }
  return "Meeting notes";
}

std::filesystem::path UserProfile::defaultURL() { return NelvaFolders::root() / "profile.json"; }

std::optional<UserProfile> UserProfile::load(const std::filesystem::path& url) {
  try {
    return JsonFields::decode<UserProfile>(JsonFields::parse(readWholeFile(url)));
  } catch (const std::system_error& error) {
    // No file yet is the state before onboarding, not a failure.
    if (error.code() != std::errc::no_such_file_or_directory) {
      Diagnostics::report("UserProfile", "profile file could not be read", error.what());
    }
    return std::nullopt;
  } catch (const JsonDecodingError& error) {
    Diagnostics::report("UserProfile", "profile file could not be decoded", error.what());
    return std::nullopt;
  }
}

void UserProfile::save(const std::filesystem::path& url) const {
  // A bare file name has an empty parent path and so no folder to create.
  if (url.has_parent_path()) std::filesystem::create_directories(url.parent_path());
  const Json json = *this;
  // The whole text is built before the write begins, so an encoding error leaves the earlier file
  // alone, though the folder may already have been created.
  writeFileAtomically(url, JsonFields::pretty(json));
}

bool UserProfile::isComplete() const {
  if (uses.empty() || sector.empty()) return false;
  if (isOther()) return !Unicode::trimWhitespace(otherProfession).empty();
  return !specialties.empty();
}

std::vector<std::string> UserProfile::stackTerms() const {
  std::vector<std::string> terms;
  Unicode::CanonicalTextSet seen;
  auto take = [&](std::string_view piece) {
    if (terms.size() == stackTermLimit) return;
    const std::string_view trimmed = Unicode::trimSpacesAndTabs(piece);
    if (trimmed.empty() || Unicode::graphemeCount(trimmed) > stackTermCharacterLimit) return;
    // Only the lowercased form goes into the set, so "Zoom; zoom" yields the single term "Zoom".
    if (seen.insert(Unicode::lowercased(trimmed))) terms.emplace_back(trimmed);
  };
  std::size_t start = 0;
  std::size_t at = 0;
  // Characters, not bytes, are compared, so a comma carrying a combining mark is no separator. The
  // offsets still count bytes: in "Word; Zoom" the semicolon is at 4, giving "Word", and the next
  // piece starts at 5.
  for (std::string_view character : Unicode::graphemes(stack)) {
    if (character == "," || character == ";" || TextLines::isLineBreak(character)) {
      take(std::string_view(stack).substr(start, at - start));
      start = at + character.size();
    }
    at += character.size();
  }
  // The last piece has no separator after it. If the stack ends with one, this piece is empty and
  // is dropped.
  take(std::string_view(stack).substr(start));
  return terms;
}

bool UserProfile::isOther() const { return Unicode::canonicallyEqual(sector, otherSector); }

void to_json(Json& json, const UserProfile& profile) {
  json = Json::object();
  json["uses"] = profile.uses;
  json["sector"] = profile.sector;
  json["specialties"] = profile.specialties;
  json["otherProfession"] = profile.otherProfession;
  json["stack"] = profile.stack;
}

void from_json(const Json& json, UserProfile& profile) {
  // Decoding into a local value leaves the caller's profile untouched when a required key throws.
  UserProfile decoded;
  decoded.uses = JsonFields::required<std::vector<NelvaUse>>(json, "uses");
  decoded.sector = JsonFields::required<std::string>(json, "sector");
  decoded.specialties = JsonFields::required<std::vector<std::string>>(json, "specialties");
  decoded.otherProfession = JsonFields::required<std::string>(json, "otherProfession");
  decoded.stack = JsonFields::required<std::string>(json, "stack");
  profile = std::move(decoded);
}

}  // namespace nelva
