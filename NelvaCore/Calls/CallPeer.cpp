/*
 * Extracts the other party's name from a call window title. A title is trimmed and length-checked,
 * then tried against the patterns. The first capture, or without a match the text before the
 * platform's application name, goes through clean(), which strips separators and suffixes and
 * rejects what cannot be a name. best() works apart from that path, on counts the host has
 * gathered over a call. The word set, the separator set and the patterns are built on first use
 * and only read afterwards.
 */
#include "NelvaCore/Calls/CallPeer.hpp"

#include <array>

#include "NelvaCore/Calls/CanonicalAffixes.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::CallPeer {

namespace {

constexpr std::size_t longestTitle = 99;  // characters
constexpr std::size_t longestName = 60;   // characters

// Looked up with the whole lowercased candidate, so entries must be lower case: "Zoom" is
// rejected, "Zoom Smith" is kept.
const Unicode::CanonicalTextSet& notNames() {
  static const Unicode::CanonicalTextSet set = {
      "whatsapp",   "facetime", "discord", "webex",      "slack",
      "zoom",       "teams",    "huddle",  "call",       "voice call",
      "video call", "calling",  "ringing", "connecting", "reconnecting",
      "group call", "unknown",  "you",     "me",         "no answer",
      "call ended", "on hold",  "speaker", "mute",       "camera",
  };
  return set;
}

// Removed by clean() in this order, each at most once. The first, third and sixth use an en dash.
constexpr std::array<std::string_view, 6> applicationSuffixes = {
    " \u2013 WhatsApp", " - WhatsApp", " \u2013 FaceTime",
    " - Discord",       " | Discord",  " \u2013 Webex",
};

// Separators tried before an application name when no pattern matches.
constexpr std::array<std::string_view, 4> applicationSeparators = {" \u2013 ", " - ", " \u2014 ",
                                                                   " | "};

// For the platforms that give none here, name() can find a name only through a pattern.
std::optional<std::string_view> applicationName(MeetingPlatform platform) {
  switch (platform) {
    case MeetingPlatform::slack: return "Slack";
    case MeetingPlatform::webex: return "Webex";
    case MeetingPlatform::discord: return "Discord";
    case MeetingPlatform::whatsApp: return "WhatsApp";
    case MeetingPlatform::faceTime: return "FaceTime";
    case MeetingPlatform::googleMeet:
    case MeetingPlatform::teams:
    case MeetingPlatform::zoom: return std::nullopt;
  }
  return std::nullopt;
}

// Trims whole characters whose every scalar is one of the separators or a blank (Zs or tab, not
// a line break), so a mark is never cut from the letter before it.
std::string_view trimSeparators(std::string_view text) {
  static const Unicode::ScalarSet separators(
      {Unicode::GeneralCategory::Zs},
      {U'\t', U'.', U'\u2026', U',', U':', U';', U'-', U'\u2013', U'\u2014', U'|'});
  const auto characters = Unicode::graphemes(text);
  std::size_t first = 0;
  while (first < characters.size() && separators.containsEvery(characters[first])) ++first;
  std::size_t last = characters.size();
  while (last > first && separators.containsEvery(characters[last - 1])) --last;
  // Empty text or nothing but separators: characters[first] and characters[last - 1] below would
  // be out of range.
  if (first == last) return text.substr(0, 0);
  const std::size_t begin = static_cast<std::size_t>(characters[first].data() - text.data());
  const std::size_t end = static_cast<std::size_t>(characters[last - 1].data() - text.data()) +
                          characters[last - 1].size();
  return text.substr(begin, end - begin);
}

// Exactly half is enough, counted in scalars with blanks and signs included: "Ana123" (3 of 6) is
// rejected, "Anna123" (3 of 7) passes.
bool mostlyDigits(std::string_view text) {
  std::size_t digits = 0;
  std::size_t all = 0;
  for (Unicode::Scalar s : Unicode::Scalars(text)) {
    ++all;
    if (Unicode::generalCategory(s.value) == Unicode::GeneralCategory::Nd) ++digits;
  }
  return 2 * digits >= all;
}

}  // namespace

// The order matters: "Calling with Ana" must meet the first pattern, which captures "Ana", before
// the third, which would capture "with Ana".
const std::vector<TextPattern>& patterns() {
  static const std::vector<TextPattern> compiled = [] {
    const TextPattern::Options options{.caseInsensitive = true};
    return std::vector<TextPattern>{
        TextPattern(
            R"(^(?:(?:voice|video|audio|facetime(?: audio| video)?)\s+)?call(?:ing)?\s+with\s+(.+)$)",
            options),
        TextPattern(R"(^(?:facetime|huddle)\s+with\s+(.+)$)", options),
        TextPattern(R"(^calling\s+(.+?)(?:…|\.\.\.)?$)", options),
        TextPattern(
            R"(^(.+?)\s*[-–—|,]\s*(?:voice|video|audio|facetime(?: audio| video)?)\s+call$)",
            options),
        TextPattern(R"(^(?:in\s+)?call\s*[-–—:]\s*(.+)$)", options),
        TextPattern(R"(^(?:discord\s*\|\s*)?@(.+?)(?:\s*[-–—|]\s*discord)?$)", options),
    };
  }();
  return compiled;
}

std::optional<std::string> name(std::string_view title, std::optional<MeetingPlatform> platform) {
  const std::string_view t = Unicode::trimWhitespace(title);
  if (t.empty() || Unicode::graphemeCount(t) > longestTitle) return std::nullopt;

  for (const auto& pattern : patterns()) {
    if (auto match = pattern.firstMatch(t)) {
      // The first pattern that matches decides, even when its candidate is not a name.
      return clean(match->groups.at(0).value_or(std::string_view{}));
    }
  }

  if (!platform) return std::nullopt;
  const auto app = applicationName(*platform);
  if (!app) return std::nullopt;
  // "Ana - WhatsApp" on whatsApp is cut at byte 3, leaving "Ana". The comparison is
  // case-sensitive, so "Ana - whatsapp" gives none.
  for (std::string_view separator : applicationSeparators) {
    const std::string suffix = std::string(separator) + std::string(*app);
    if (auto cut = canonicalSuffixStart(t, suffix)) return clean(t.substr(0, *cut));
  }
  return std::nullopt;
}

std::optional<std::string> clean(std::string_view candidate) {
  // Trimmed before the suffixes are tried, so a trailing mark cannot hide one: "Ana - WhatsApp."
  // still gives "Ana". A bare " - WhatsApp" shrinks to "WhatsApp", which the word set then
  // rejects.
  std::string_view text = trimSeparators(candidate);
  // One pass in list order: "Ana - Discord - WhatsApp" loses both suffixes, but "Ana - WhatsApp -
  // Discord" keeps " - WhatsApp", whose turn has passed.
  for (std::string_view suffix : applicationSuffixes) {
    if (auto cut = canonicalSuffixStart(text, suffix)) text = text.substr(0, *cut);
  }
  if (text.empty() || Unicode::graphemeCount(text) > longestName) return std::nullopt;
  if (notNames().contains(Unicode::lowercased(text))) return std::nullopt;
  if (canonicallyStartsWith(text, "#")) return std::nullopt;  // a channel
  if (mostlyDigits(text)) return std::nullopt;                // a phone number or a code
  return std::string(text);
}

std::optional<std::string> best(const std::map<std::string, int>& counts) {
  struct Tally {
    long long count = 0;
    std::string spelling;
  };
  // Keyed by canonical form, whose byte order is code-point order.
  std::map<std::string, Tally> tallies;
  for (const auto& [name, count] : counts) {
    // try_emplace leaves an existing tally alone, so the first spelling stays while later ones
    // only add their counts: two spellings of "José" seen 2 and 1 times total 3 and beat a "Ben"
    // seen twice.
    auto [it, inserted] = tallies.try_emplace(Unicode::canonicalKey(name), Tally{0, name});
    it->second.count += count;
  }
  const Tally* winner = nullptr;
  for (const auto& [key, tally] : tallies) {
    // Strictly greater, so on a tie the earlier key stays: "Ana" 2 and "Ben" 2 give "Ana".
    if (!winner || tally.count > winner->count) winner = &tally;
  }
  if (!winner) return std::nullopt;
  return winner->spelling;
}

}  // namespace nelva::CallPeer
