#pragma once

// One table of value <-> text per enumeration; the text form, parsing, the JSON form and the list
// of all values are derived from it, so an enumeration never carries a hand-written switch.
//
//   enum class MeetingTrack { me, them };
//   template <>
//   struct EnumTextTable<MeetingTrack> {
//     static constexpr std::string_view name = "meeting track";
//     static constexpr std::array<EnumTextEntry<MeetingTrack>, 2> entries{
//         {{MeetingTrack::me, "me"}, {MeetingTrack::them, "them"}}};
//   };
//
//   toString(MeetingTrack::them);           // "them"
//   parseEnum<MeetingTrack>("me");          // MeetingTrack::me
//   allValues<MeetingTrack>();              // {me, them}, in table order
//   Json j = MeetingTrack::me;              // "me"; reading "you" throws JsonDecodingError
//
// The table order is the order of allValues(); the first entry for a value is its text (a later
// entry for the same value is an extra spelling that parsing accepts).

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace nelva {

template <class E>
struct EnumTextEntry {
  E value;
  std::string_view text;
};

// Specialised once per enumeration, next to it: `name` (for error texts, "meeting track") and
// `entries` (a std::array of EnumTextEntry).
template <class E>
struct EnumTextTable;

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
  EnumTextTable<E>::entries;
  { EnumTextTable<E>::name } -> std::convertible_to<std::string_view>;
};

// The text of a value; empty for a value outside the table (a cast integer).
template <TextEnum E>
constexpr std::string_view toString(E value) {
  for (const auto& entry : EnumTextTable<E>::entries) {
    if (entry.value == value) return entry.text;
  }
  return {};
}

// The value of a text, compared byte for byte; none for a text outside the table.
template <TextEnum E>
constexpr std::optional<E> parseEnum(std::string_view text) {
  for (const auto& entry : EnumTextTable<E>::entries) {
    if (entry.text == text) return entry.value;
  }
  return std::nullopt;
}

namespace EnumTextDetail {
template <TextEnum E>
constexpr std::size_t distinctCount() {
  const auto& entries = EnumTextTable<E>::entries;
  std::size_t count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) seen = seen || entries[j].value == entries[i].value;
    if (!seen) ++count;
  }
  return count;
}

// Throws the one decoding error for a text outside an enumeration's table.
[[noreturn]] void unknownText(std::string_view enumName, std::string_view text);
// Throws the decoding error for a value that is not a string.
[[noreturn]] void notAText(std::string_view enumName, const nlohmann::json& value);
}  // namespace EnumTextDetail

// Every value once, in table order.
template <TextEnum E>
constexpr auto allValues() {
  std::array<E, EnumTextDetail::distinctCount<E>()> values{};
  const auto& entries = EnumTextTable<E>::entries;
  std::size_t count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool seen = false;
    for (std::size_t j = 0; j < i; ++j) seen = seen || entries[j].value == entries[i].value;
    if (!seen) values[count++] = entries[i].value;
  }
  return values;
}

// The strict JSON form: a string from the table. Anything else is a JsonDecodingError
// ("is not a known meeting track: \"you\"").
template <TextEnum E>
E enumFromJson(const nlohmann::json& json) {
  if (!json.is_string()) EnumTextDetail::notAText(EnumTextTable<E>::name, json);
  const auto& text = json.get_ref<const std::string&>();
  if (auto value = parseEnum<E>(text)) return *value;
  EnumTextDetail::unknownText(EnumTextTable<E>::name, text);
}

}  // namespace nelva

// nlohmann-json reads and writes every enumeration with a text table through it, whatever
// namespace or class the enumeration is declared in.
namespace nlohmann {
template <nelva::TextEnum E>
struct adl_serializer<E, void> {
  static void to_json(json& target, E value) { target = std::string(nelva::toString(value)); }
  static void from_json(const json& source, E& value) { value = nelva::enumFromJson<E>(source); }
};
}  // namespace nlohmann
