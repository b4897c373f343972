#pragma once

// The items of meeting notes and the notes written chunk by chunk (or section by section) while a
// meeting runs. JSON keys equal the field names; "owner", "due" and "time" are left out when
// absent.
//
//   NoteItem item{.id = makeUUID(), .kind = NoteKind::action, .text = "Send the quote",
//                 .owner = "Rahim", .due = "Friday", .time = 312.5};
//   ChunkNotes notes{.chunk = 4, .start = 100, .end = 130, .items = {item}, .ms = 850};

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

enum class NoteKind { summary, decision, action, question };

template <>
struct EnumTextTable<NoteKind> {
  static constexpr std::string_view name = "note kind";
  static constexpr std::array<EnumTextEntry<NoteKind>, 4> entries{
      {{NoteKind::summary, "summary"},
       {NoteKind::decision, "decision"},
       {NoteKind::action, "action"},
       {NoteKind::question, "question"}}};
};

struct NoteItem {
  std::string id;  // UUID, upper case
  NoteKind kind = NoteKind::summary;
  std::string text;
  std::optional<std::string> owner;  // who is to act (actions)
  std::optional<std::string> due;    // when, as words (actions)
  std::optional<double> time;        // the meeting second the item refers to
  bool done = false;                 // the action has been done

  bool operator==(const NoteItem&) const = default;
};

// The notes of one chunk, or of one section of consecutive chunks (then `chunk` is the section's
// index).
struct ChunkNotes {
  std::int64_t chunk = 0;
  double start = 0;  // meeting seconds
  double end = 0;    // meeting seconds
  std::vector<NoteItem> items;
  double ms = 0;  // how long writing them took

  bool operator==(const ChunkNotes&) const = default;
};

// Encoding throws JsonEncodingError for an id that is not a UUID or a number that is not finite;
// decoding throws JsonDecodingError naming the key.
void to_json(Json& json, const NoteItem& item);
void from_json(const Json& json, NoteItem& item);
void to_json(Json& json, const ChunkNotes& notes);
void from_json(const Json& json, ChunkNotes& notes);

}  // namespace nelva

template <>
struct std::hash<nelva::NoteItem> {
  std::size_t operator()(const nelva::NoteItem& item) const noexcept;
};
