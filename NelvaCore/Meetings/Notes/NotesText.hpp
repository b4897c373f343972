#pragma once

// Character and text rules shared by the notes writer's files: what counts as a letter, a
// number and an uppercase character, trimming, blank-separated words, canonical substring
// replacement, the placeholder words of replies and members of reply objects. Pure; any thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Records/NoteItem.hpp"

namespace nelva::NotesText {

// A character (grapheme) is a letter when its first scalar is Alphabetic, a number when its
// first scalar has a numeric type.
bool isLetter(std::string_view character);
bool isNumber(std::string_view character);
// A single scalar with the Uppercase property; otherwise a character that upper-casing leaves
// unchanged and that is cased (a cased single scalar, or one that lower-casing changes).
bool isUppercase(std::string_view character);

// Without white space and line breaks at both ends.
std::string trimmed(std::string_view text);
// The pieces between single blanks (" "), empty pieces dropped.
std::vector<std::string_view> blankSeparated(std::string_view text);
// Lower case and canonical (NFC) form: the form in which texts are compared.
std::string lowerKey(std::string_view text);
// Every occurrence of `part` replaced by `replacement`, compared canonically; the result is in
// NFC form.
std::string replacingAll(std::string_view text, std::string_view part,
                         std::string_view replacement);
// True for the words a model writes for "nothing" ("none", "n/a", ...), any letter case; the
// text must be trimmed already.
bool isPlaceholder(std::string_view text);

// The member of a reply object; null when it is missing.
Json member(const Json& object, std::string_view key);
// True when the member is an array whose elements are all objects.
bool isArrayOfObjects(const Json& value);

// The name a speaker-name map gives a label (labels compared canonically), else the label.
std::string speakerName(const std::map<std::string, std::string>& names, const std::string& label);

// A note's time for ordering: a missing time (and one that is not a number) counts as 0.
double orderTime(const std::optional<double>& time);
// Every item of every chunk notes value, chunk by chunk.
std::vector<NoteItem> flattened(const std::vector<ChunkNotes>& chunks);

}  // namespace nelva::NotesText
