#pragma once

// Random UUIDs in the canonical upper-case text form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").

#include <optional>
#include <string>
#include <string_view>

namespace nelva {

std::string makeUUID();

// The canonical upper-case form of a UUID text in any case; none when it is not a UUID.
std::optional<std::string> canonicalUUID(std::string_view text);

}  // namespace nelva
