/*
 * Character tests, text splitting, canonical comparison and small lookups, each a pure function
 * that takes its input and returns a result without keeping state. Case and letter questions go to
 * the Unicode helpers rather than to byte tests, so Bengali and accented text follow the same path
 * as ASCII. Texts that may be encoded in different but equivalent ways are brought to one form
 * before they are compared.
 */
#include "NelvaCore/Meetings/Notes/NotesText.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::NotesText {

bool isLetter(std::string_view character) {
  const auto first = Unicode::firstScalar(character);
  return first && Unicode::isAlphabetic(*first);
}

bool isNumber(std::string_view character) {
  const auto first = Unicode::firstScalar(character);
  return first && Unicode::hasNumericType(*first);
}

// The case conversions cover characters of several scalars: "E" plus a combining accent is
// unchanged by upper-casing but changed by lower-casing, so it counts. "7" changes in neither
// direction and is not cased, so it doesn't.
bool isUppercase(std::string_view character) {
  if (character.empty()) return false;
  const auto first = Unicode::decodeScalar(character, 0);
  const bool single = first.size == character.size();
  if (single && Unicode::isUppercase(first.value)) return true;
  if (Unicode::uppercased(character) != character) return false;
  return (single && Unicode::isCased(first.value)) || Unicode::lowercased(character) != character;
}

std::string trimmed(std::string_view text) { return std::string(Unicode::trimWhitespace(text)); }

// The pieces are views into `text`, which must outlive them. "a  b" gives "a" and "b"; a tab does
// not separate.
std::vector<std::string_view> blankSeparated(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t blank = text.find(' ', from);
    const std::size_t end = blank == std::string_view::npos ? text.size() : blank;
    if (end > from) pieces.push_back(text.substr(from, end - from));
    if (blank == std::string_view::npos) break;
    from = blank + 1;
  }
  return pieces;
}

std::string lowerKey(std::string_view text) {
  return Unicode::canonicalKey(Unicode::lowercased(text));
}

std::string replacingAll(std::string_view text, std::string_view part,
                         std::string_view replacement) {
  std::string result = Unicode::nfc(text);
  const std::string needle = Unicode::nfc(part);
  // An empty needle matches at every position, so the loop below would never end.
  if (needle.empty()) return result;
  // UTF-8 finds a well-formed needle only at scalar boundaries, so a byte search of the NFC
  // forms is a canonical scalar-by-scalar search.
  std::size_t at = 0;
  while ((at = result.find(needle, at)) != std::string::npos) {
    result.replace(at, needle.size(), replacement);
    // Continues behind the inserted text, so replacing "a" with "aa" doesn't match its own output.
    at += replacement.size();
  }
  return result;
}

bool isPlaceholder(std::string_view text) {
  static constexpr std::array<std::string_view, 7> placeholders = {
      "none", "n/a", "unknown", "null", "-", "not specified", "unspecified"};
  const std::string lower = Unicode::lowercased(text);
  for (std::string_view word : placeholders) {
    if (lower == word) return true;
  }
  return false;
}

Json member(const Json& object, std::string_view key) {
  if (!object.is_object()) return Json();
  const auto found = object.find(key);
  return found == object.end() ? Json() : *found;
}

// An empty array passes too.
bool isArrayOfObjects(const Json& value) {
  return value.is_array() &&
         std::all_of(value.begin(), value.end(), [](const Json& e) { return e.is_object(); });
}

std::string speakerName(const std::map<std::string, std::string>& names, const std::string& label) {
  if (const auto exact = names.find(label); exact != names.end()) return exact->second;
  // Reached when the bytes differ, as with a composed and a decomposed accent; the first
  // equivalent key in map order wins.
  for (const auto& [key, name] : names) {
    if (Unicode::canonicallyEqual(key, label)) return name;
  }
  return label;
}

// NaN compares false with everything, which would break the strict ordering a sort relies on.
double orderTime(const std::optional<double>& time) {
  return time && !std::isnan(*time) ? *time : 0.0;
}

std::vector<NoteItem> flattened(const std::vector<ChunkNotes>& chunks) {
  std::vector<NoteItem> items;
  for (const auto& chunk : chunks)
    items.insert(items.end(), chunk.items.begin(), chunk.items.end());
  return items;
}

}  // namespace nelva::NotesText
