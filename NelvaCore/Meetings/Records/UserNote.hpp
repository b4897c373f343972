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

inline constexpr std::array<UserNote::Mark, 5> allUserNoteMarks = {
    UserNote::Mark::important, UserNote::Mark::decision, UserNote::Mark::action,
    UserNote::Mark::question, UserNote::Mark::personal};

// The raw value: "Important", "Decision", "Action", "Question", "Private".
std::string_view toString(UserNote::Mark mark);
// Exactly one of the raw values ("personal" and "private" are not).
std::optional<UserNote::Mark> parseUserNoteMark(std::string_view text);

void to_json(Json& json, UserNote::Mark mark);
void from_json(const Json& json, UserNote::Mark& mark);
// Encoding throws JsonEncodingError for a time that is not finite.
void to_json(Json& json, const UserNote& note);
void from_json(const Json& json, UserNote& note);

}  // namespace nelva

template <>
struct std::hash<nelva::UserNote> {
  std::size_t operator()(const nelva::UserNote& note) const noexcept;
};
