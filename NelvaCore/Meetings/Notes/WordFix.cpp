#include "NelvaCore/Meetings/Notes/WordFix.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

// Letters, marks and digits, and the zero-width joiner and non-joiner that sit inside Bangla
// words: none of them may stand right before or after a whole word.
constexpr std::string_view before = "(?<![\\p{L}\\p{M}\\p{N}\\x{200C}\\x{200D}])";
constexpr std::string_view after = "(?![\\p{L}\\p{M}\\p{N}\\x{200C}\\x{200D}])";

std::string_view trimmedWord(std::string_view text) {
  return TextTokens::punctuation().trimmed(Unicode::trimWhitespace(text));
}

bool bengaliOnly(std::string_view text) {
  const auto scalars = Unicode::scalars(text);
  return std::all_of(scalars.begin(), scalars.end(),
                     [](char32_t c) { return c >= U'\u0980' && c <= U'\u09FF'; });
}

// Every text of the record that word fixes search and change, in their fixed order; the record
// may be const (to count) or not (to replace).
template <class Record, class Visit>
void forEachText(Record& record, const Visit& visit) {
  visit(record.title);
  for (auto& line : record.lines) visit(line.text);
  const auto items = [&](auto& list) {
    for (auto& item : list) visit(item.text);
  };
  for (auto& notes : record.chunkNotes) items(notes.items);
  if (record.sectionNotes) {
    for (auto& notes : *record.sectionNotes) items(notes.items);
  }
  for (auto& version : record.notes) {
    visit(version.title);
    items(version.summary);
    items(version.decisions);
    items(version.actions);
    items(version.questions);
  }
}

std::size_t countIn(const MeetingRecord& record, const WordFix& fix) {
  std::size_t total = 0;
  forEachText(record, [&](const std::string& text) { total += fix.count(text); });
  return total;
}

}  // namespace

WordFix::WordFix(std::string heard, std::string written)
    : heard_(std::move(heard)), written_(std::move(written)) {
  pattern_ = TextPattern::compile(
      std::string(before) + TextPattern::escaped(Unicode::nfc(heard_)) + std::string(after),
      {.caseInsensitive = true});
}

std::optional<WordFix> WordFix::make(std::string_view heard, std::string_view written) {
  const std::string_view from = trimmedWord(heard);
  const std::string_view to = Unicode::trimWhitespace(written);
  if (from.empty() || to.empty() || from == to) return std::nullopt;
  return WordFix(std::string(from), std::string(to));
}

std::size_t WordFix::count(std::string_view text) const {
  if (!pattern_) return 0;
  return Unicode::isNFC(text) ? pattern_->count(text) : pattern_->count(Unicode::nfc(text));
}

std::string WordFix::apply(std::string_view text) const {
  if (!pattern_) return std::string(text);
  std::string canonical = Unicode::nfc(text);
  if (!pattern_->found(canonical)) return std::string(text);
  return pattern_->replacingAll(canonical, written_);
}

WordFix::DictionaryForms WordFix::dictionaryForms() const {
  const auto heardHyphen = heard_.rfind('-');
  const auto writtenHyphen = written_.rfind('-');
  if (heardHyphen != std::string::npos && writtenHyphen != std::string::npos) {
    const std::string_view heardView(heard_);
    const std::string_view writtenView(written_);
    const auto heardStem = heardView.substr(0, heardHyphen);
    const auto writtenStem = writtenView.substr(0, writtenHyphen);
    const auto heardSuffix = heardView.substr(heardHyphen + 1);
    const auto writtenSuffix = writtenView.substr(writtenHyphen + 1);
    if (!heardSuffix.empty() && Unicode::canonicallyEqual(heardSuffix, writtenSuffix) &&
        bengaliOnly(heardSuffix) && !heardStem.empty() && !writtenStem.empty() &&
        !Unicode::canonicallyEqual(heardStem, writtenStem)) {
      return {std::string(writtenStem), std::string(heardStem)};
    }
  }
  return {written_, heard_};
}

std::size_t occurrences(const MeetingRecord& record, const WordFix& fix) {
  return countIn(record, fix);
}

std::size_t occurrences(const MeetingRecord& record, std::string_view word) {
  const std::string_view heard = trimmedWord(word);
  if (heard.empty()) return 0;
  return countIn(record, WordFix(std::string(heard), {}));
}

bool apply(MeetingRecord& record, const WordFix& fix, std::string_view lineID, std::int64_t token,
           bool everywhere) {
  // Ids are UUIDs: any letter case names the same line.
  const auto wanted = canonicalUUID(lineID);
  if (!wanted) return false;
  auto line = std::find_if(record.lines.begin(), record.lines.end(), [&](const auto& each) {
    return each.id == *wanted || canonicalUUID(each.id) == wanted;
  });
  if (line == record.lines.end()) return false;
  auto tokens = TextTokens::words(line->text);
  if (token < 0 || static_cast<std::uint64_t>(token) >= tokens.size()) return false;
  auto& chosen = tokens[static_cast<std::size_t>(token)];
  if (fix.count(chosen) == 0) return false;
  if (everywhere) {
    forEachText(record, [&](std::string& text) { text = fix.apply(text); });
  } else {
    chosen = fix.apply(chosen);
    line->text = TextTokens::joinWithSpaces(tokens);
  }
  return true;
}

}  // namespace nelva
