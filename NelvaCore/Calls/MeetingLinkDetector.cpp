#include "NelvaCore/Calls/MeetingLinkDetector.hpp"

#include <string>

#include "NelvaCore/Calls/CanonicalAffixes.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::MeetingLinkDetector {

namespace {

// One source per platform, in the platforms' order.
std::vector<std::string> patternSources() {
  // Under case-insensitive matching ICU widens [a-z] to every letter that folds to one (the
  // Kelvin sign, the long s); the link alphabet is ASCII, so its classes are matched with case
  // folding turned off and both cases spelt out.
  const std::string alnum = "(?-i:[A-Za-z0-9])";
  const std::string label = "(?-i:[A-Za-z0-9-])";
  // Anything but white space (line breaks too), the angle brackets and the double quote.
  const std::string link = "[^\\s<>\"]";
  return {
      // Google Meet: the meeting code and nothing after it.
      "https?://meet\\.google\\.com/" + alnum + "+(?:-" + alnum + "+)*",
      // Teams: the business and the consumer meeting hosts.
      "https?://teams\\.(?:microsoft|live)\\.com/(?:l/meetup-join|meet|v2)/" + link + "+",
      // Zoom, with an optional account host, or the desktop client's own scheme.
      "(?:https?://(?:" + label + "+\\.)?(?:zoom\\.us|zoomgov\\.com)/(?:j|my|w|s|wc)/" + link +
          "+|zoommtg://" + link + "+)",
      "https?://(?:app|" + label + "+)\\.slack\\.com/huddle/" + alnum + "+/" + alnum + "+" + link +
          "*",
      "https?://(?:" + label + "+\\.)*webex\\.com/(?:" + label +
          "+/)?(?:j\\.php|meet/|join/|wbxmjs/|webappng/)" + link + "*",
      // Discord: the channel address only; \d takes the digits of every script.
      "https?://(?:(?:ptb|canary)\\.)?(?:discord\\.com|discordapp\\.com)/channels/\\d+/\\d+",
      "https?://call\\.whatsapp\\.com/(?:voice|video)/(?-i:[A-Za-z0-9_-])+",
      "https?://facetime\\.apple\\.com/join" + link + "*",
  };
}

// Removes trailing characters a sentence puts after a link ("(see https://…)." loses both).
std::string_view withoutTrailingPunctuation(std::string_view link) {
  static constexpr std::string_view trailing = ".,;)>]";
  while (!link.empty()) {
    const std::string_view last = Unicode::lastGrapheme(link);
    if (last.size() != 1 || trailing.find(last.front()) == std::string_view::npos) break;
    link.remove_suffix(1);
  }
  return link;
}

std::optional<MeetingLink> linkIn(std::string_view text) {
  std::optional<TextPattern::Match> best;
  MeetingPlatform bestPlatform = MeetingPlatform::googleMeet;
  for (const auto& [platform, pattern] : patterns()) {
    auto match = pattern.firstMatch(text);
    // A later platform wins only by starting strictly earlier.
    if (match && (!best || match->offset < best->offset)) {
      best = std::move(match);
      bestPlatform = platform;
    }
  }
  if (!best) return std::nullopt;
  return MeetingLink{bestPlatform, std::string(withoutTrailingPunctuation(best->text))};
}

}  // namespace

const std::vector<std::pair<MeetingPlatform, TextPattern>>& patterns() {
  static const std::vector<std::pair<MeetingPlatform, TextPattern>> compiled = [] {
    std::vector<std::pair<MeetingPlatform, TextPattern>> list;
    const auto sources = patternSources();
    constexpr auto platforms = allValues<MeetingPlatform>();
    for (std::size_t i = 0; i < platforms.size(); ++i) {
      list.emplace_back(platforms[i], TextPattern(sources[i], {.caseInsensitive = true}));
    }
    return list;
  }();
  return compiled;
}

std::optional<MeetingLink> find(const std::vector<std::optional<std::string>>& texts) {
  for (const auto& text : texts) {
    if (!text || text->empty()) continue;
    if (auto link = linkIn(*text)) return link;
  }
  return std::nullopt;
}

std::optional<MeetingPlatform> platform(std::string_view bundleID) {
  for (MeetingPlatform candidate : allValues<MeetingPlatform>()) {
    for (std::string_view prefix : bundlePrefixes(candidate)) {
      if (canonicallyStartsWith(bundleID, prefix)) return candidate;
    }
  }
  return std::nullopt;
}

std::optional<MeetingPlatform> platform(std::string_view tabTitle,
                                        std::optional<std::string_view> url) {
  if (url && !url->empty()) {
    if (auto link = linkIn(*url)) return link->platform;
  }
  const std::string_view t = Unicode::trimSpacesAndTabs(tabTitle);
  if (canonicallyStartsWith(t, "Meet - ") || canonicallyStartsWith(t, "Meet \u2013 ")) {
    return MeetingPlatform::googleMeet;
  }
  if (Unicode::canonicallyContains(t, "meet.google.com")) return MeetingPlatform::googleMeet;
  if (Unicode::canonicallyContains(t, "Microsoft Teams") || canonicallyEndsWith(t, "| Teams")) {
    return MeetingPlatform::teams;
  }
  if (Unicode::canonicallyContains(t, "Zoom Meeting") ||
      Unicode::canonicallyContains(t, "Zoom Workplace") || canonicallyEndsWith(t, "- Zoom")) {
    return MeetingPlatform::zoom;
  }
  const std::string l = Unicode::lowercased(t);
  if (Unicode::canonicallyContains(l, "huddle") && Unicode::canonicallyContains(l, "slack")) {
    return MeetingPlatform::slack;
  }
  if (Unicode::canonicallyContains(l, "webex")) return MeetingPlatform::webex;
  if (canonicallyStartsWith(l, "facetime")) return MeetingPlatform::faceTime;
  return std::nullopt;
}

}  // namespace nelva::MeetingLinkDetector
