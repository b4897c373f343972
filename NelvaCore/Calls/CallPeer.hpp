#pragma once

// The other party's name read from the title of a desktop call window ("Video call with Ana",
// "Calling Ana…", "@ana – Discord"). Titles are noisy, so every candidate is cleaned and checked
// against words that are never names; because one title can be wrong, the host counts the names
// it gets over a call and takes the most frequent with best(). Pure; the patterns are compiled
// once and shared by every thread.
//
//   auto name = CallPeer::name("Video call with Ana Ruiz", std::nullopt);   // "Ana Ruiz"
//   auto same = CallPeer::name("Ana – WhatsApp", MeetingPlatform::whatsApp); // "Ana"
//   counts[*name] += 1;  ...  auto peer = CallPeer::best(counts);

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Calls/MeetingPlatform.hpp"
#include "NelvaCore/Text/TextPattern.hpp"

namespace nelva::CallPeer {

// The title patterns in the order they are tried; each captures the name in group 1.
const std::vector<TextPattern>& patterns();

// The other party's name in a window title, or none. The first pattern that matches decides;
// without a match, a title ending in a separator and the platform's application name (for the
// platforms that have one) gives the text before them.
std::optional<std::string> name(std::string_view title, std::optional<MeetingPlatform> platform);

// A candidate cleaned of separators, blanks and application suffixes; none when what is left is
// empty, longer than 60 characters, a word that is never a name, a channel ("#…") or mostly
// digits.
std::optional<std::string> clean(std::string_view candidate);

// The most frequent name; on a tie the first in code-point order of the canonical forms. Names
// that are canonically equal count as one, shown in the spelling that comes first in the map.
// None for an empty map.
std::optional<std::string> best(const std::map<std::string, int>& counts);

}  // namespace nelva::CallPeer
