/*
 * Counts words by matching a Unicode pattern and keeps running totals that saturate. Adding a text
 * compares the word total before and after it to choose a milestone, which can then be worded in
 * English or Bangla. The totals go to and from JSON as two integers.
 */
#include "NelvaCore/Dictation/DictationTally.hpp"

#include "NelvaCore/Dictation/BanglaNumerals.hpp"
#include "NelvaCore/Dictation/SaturatingCount.hpp"
#include "NelvaCore/Text/LocaleNumbers.hpp"
#include "NelvaCore/Text/TextPattern.hpp"

namespace nelva {

namespace {

// A number with separators that no letter, mark or digit follows, or a word of letters, digits,
// marks and zero-width (non-)joiners, joined across ' ’ - ‐ ‑.
constexpr std::string_view wordPattern =
    R"(\p{Nd}+(?:[.,]\p{Nd}+)+(?![\p{L}\p{M}\p{N}])|[\p{L}\p{N}][\p{L}\p{N}\p{M}\u200C\u200D]*)"
    R"((?:['’\-‐‑][\p{L}\p{N}][\p{L}\p{N}\p{M}\u200C\u200D]*)*)";
// An edit that changes the pattern's length in bytes must change this number too.
static_assert(wordPattern.size() == 148, "the word pattern is 148 bytes of UTF-8");

}  // namespace

std::string Milestone::english() const { return english(LocaleNumbers::currentLocale()); }

std::string Milestone::english(std::string_view localeID) const {
  if (const auto* reached = std::get_if<Words>(&value)) {
    return LocaleNumbers::grouped(reached->mark, localeID) + " words dictated";
  }
  return "Your first dictation";
}

std::string Milestone::bangla() const {
  if (const auto* reached = std::get_if<Words>(&value)) {
    return BanglaNumerals::format(reached->mark) + " শব্দ!";
  }
  return "প্রথম কথা!";
}

std::int64_t DictationTally::wordCount(std::string_view text) {
  // Compiled once, on the first call; if that fails, every text counts as 0 words, though add
  // still counts the dictation.
  static const std::optional<TextPattern> pattern = TextPattern::compile(wordPattern);
  if (!pattern) return 0;
  return static_cast<std::int64_t>(pattern->count(text));
}

std::optional<Milestone> DictationTally::add(std::string_view text) {
  const std::int64_t before = dictations;
  dictations = saturatingAdd(dictations, 1);
  const std::int64_t wordsBefore = words;
  words = saturatingAdd(words, wordCount(text));
  if (before == 0) return Milestone::firstDictation();
  // Largest mark first, so a jump from 900 to 5,200 words yields 5,000 and not 1,000. Landing
  // exactly on a mark reaches it, and the strict test on the old total keeps it from being
  // reported again.
  for (auto mark = wordMilestones.rbegin(); mark != wordMilestones.rend(); ++mark) {
    if (wordsBefore < *mark && words >= *mark) return Milestone::words(*mark);
  }
  return std::nullopt;
}

void to_json(Json& json, const DictationTally& tally) {
  json = Json::object();
  JsonFields::set<std::int64_t>(json, "dictations", tally.dictations);
  JsonFields::set<std::int64_t>(json, "words", tally.words);
}

void from_json(const Json& json, DictationTally& tally) {
  // Decoded aside and assigned last, so a throw on either key leaves the caller's tally as it was.
  DictationTally decoded;
  decoded.dictations = JsonFields::required<std::int64_t>(json, "dictations");
  decoded.words = JsonFields::required<std::int64_t>(json, "words");
  tally = decoded;
}

namespace DictationWords {
std::int64_t count(std::string_view text) { return DictationTally::wordCount(text); }
}  // namespace DictationWords

}  // namespace nelva
