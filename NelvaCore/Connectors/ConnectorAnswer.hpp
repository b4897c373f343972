#pragma once

// Lenient reading of web API answers. A service's answer is not ours to validate: a member that
// is missing or of another JSON type reads as none (or an empty list) rather than failing, so a
// parser can skip the one item or leave the one field empty. Pure functions; the pointers point
// into the JSON passed in.
//
//   for (const Json* item : ConnectorAnswer::objects(answer, "items")) {
//     auto id = ConnectorAnswer::text(*item, "id");          // none unless a JSON string
//     if (ConnectorAnswer::flag(*item, "deleted") == true) continue;
//   }

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::ConnectorAnswer {

// The member of an object; none when the value is no object or has no such member.
const Json* member(const Json& object, std::string_view key);
// The member when it is a JSON string.
std::optional<std::string> text(const Json& object, std::string_view key);
// The member when it is a JSON boolean.
std::optional<bool> flag(const Json& object, std::string_view key);
// The member when it is a JSON object.
const Json* object(const Json& object, std::string_view key);
// The elements of the member that are objects, in order, when the member is a list; empty
// otherwise.
std::vector<const Json*> objects(const Json& object, std::string_view key);
// A text that is wholly a finite decimal number ("1712345678.123456", "1741686600000"); none for
// no text or anything else.
std::optional<double> decimal(const std::optional<std::string>& text);
// A member path of objects ("start", "dateTime") read as a text.
std::optional<std::string> text(const Json& object, std::string_view key, std::string_view inner);

}  // namespace nelva::ConnectorAnswer
