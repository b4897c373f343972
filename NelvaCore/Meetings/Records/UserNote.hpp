#pragma once

// A note the user typed during a meeting, at a meeting second, with an optional mark. The marks
// are written as capitalised words, and `personal` as "Private": such a note is private.
//
//   UserNote note{.time = 95, .text = "ask about the budget", .mark = UserNote::Mark::personal};
//   note.isPrivate();   // true
//   Json json = note;   // {"mark":"Private","text":"ask about the budget","time":95.0}

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct UserNote {
  enum class Mark { important, decision, action, question, personal };

  double time = 0;   // meeting seconds
  std::string text;  // may be empty
  std::optional<Mark> mark;

  bool isPrivate() const { return mark == Mark::personal; }

  bool operator==(const UserNote&) const = default;
};

// The raw value is a capitalised word; parsing takes exactly one of them ("personal" and
// "private" are not).
template <>
struct EnumTextTable<UserNote::Mark> {
  static constexpr std::string_view name = "note mark";
  static constexpr std::array<EnumTextEntry<UserNote::Mark>, 5> entries{
      {{UserNote::Mark::important, "Important"},
       {UserNote::Mark::decision, "Decision"},
       {UserNote::Mark::action, "Action"},
       {UserNote::Mark::question, "Question"},
       {UserNote::Mark::personal, "Private"}}};
};

// Encoding throws JsonEncodingError for a time that is not finite.
void to_json(Json& json, const UserNote& note);
void from_json(const Json& json, UserNote& note);

}  // namespace nelva

template <>
struct std::hash<nelva::UserNote> {
  std::size_t operator()(const nelva::UserNote& note) const noexcept;
};
