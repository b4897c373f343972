/*
 * Ranks background items by the keywords and people they share with a meeting and turns the best
 * into prompt text. select scores each distinct item, sorts the survivors, then measures them with
 * line, the same function promptBlock writes them with, so the character budget counts what the
 * prompt will hold. That budget leaves out promptBlock's header and the line feeds between lines.
 */
#include "NelvaCore/Connectors/MeetingContextSelector.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "NelvaCore/Connectors/ConnectorCatalog.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::MeetingContextSelector {

namespace {

constexpr double linkedScore = 10;
constexpr double keywordWeight = 1.5;
constexpr double peopleCap = 3;
constexpr double staleAfterSeconds = 1'209'600;  // 14 days
constexpr double weakMatchFactor = 0.4;
constexpr std::size_t bodyCharacters = 400;
constexpr std::string_view header =
    "Background from the user's own Slack, Gmail and Notion, picked for this meeting. Use it only "
    "to spell names and understand references; do not add anything to the notes that was not "
    "said in the meeting:";

std::string firstCharacters(std::string_view text, std::size_t count) {
  std::string cut;
  std::size_t taken = 0;
  Unicode::forEachGrapheme(text, [&](std::string_view character) {
    // The check comes before the append, so a count of 0 gives empty text and a grapheme is never
    // split.
    if (taken == count) return false;
    cut.append(character);
    ++taken;
    return true;
  });
  return cut;
}

}  // namespace

double score(const ContextItem& item, const ContextQuery& query) {
  if (item.linked) return linkedScore;
  const auto words =
      ContextQuery::words(item.title + " " + item.text + " " + item.author.value_or(""));
  const std::set<std::string> wordSet(words.begin(), words.end());

  const auto keywordHits = static_cast<double>(std::ranges::count_if(
      query.keywords, [&](const std::string& keyword) { return wordSet.contains(keyword); }));
  std::set<std::string> people;
  for (const auto& person : item.people) people.insert(Unicode::lowercased(person));
  double peopleHits = 0;
  for (const auto& email : query.emails) {
    if (people.contains(Unicode::lowercased(email))) peopleHits += 1;
  }
  // Just the first word of a name is looked up, so "Nadia Berg" counts when the item says "nadia";
  // a blank name counts nothing.
  for (const auto& name : query.names) {
    const auto parts = Unicode::splitAtWhitespace(name);
    const auto first =
        std::ranges::find_if(parts, [](std::string_view part) { return !part.empty(); });
    if (first != parts.end() && wordSet.contains(Unicode::lowercased(*first))) peopleHits += 1;
  }
  if (keywordHits + peopleHits < 1) return 0;

  // Two keywords and four people give 1.5 * 2 + min(4, 3) = 6, or 3 when the item is stale; an
  // undated item is never halved.
  double result = keywordWeight * keywordHits + std::min(peopleHits, peopleCap);
  if (item.date && query.start - *item.date > staleAfterSeconds) result /= 2;
  // A single keyword out of several is weak evidence: 1.5 * 0.4 = 0.6 falls below minScore, so
  // select drops the item.
  if (item.source != ConnectorID::gmail && keywordHits <= 1 && peopleHits == 0 &&
      query.keywords.size() >= 2) {
    result *= weakMatchFactor;
  }
  return result;
}

std::vector<ContextItem> select(const std::vector<ContextItem>& items, const ContextQuery& query,
                                std::size_t limit, std::size_t maxChars) {
  struct Scored {
    const ContextItem* item;
    double score;
  };
  std::set<std::string> seen;
  std::vector<Scored> scored;
  for (const auto& item : items) {
    // The key is marked before scoring, so a later repeat is dropped even when the first one
    // scored too low; the source in it keeps equal ids of two services apart.
    if (!seen.insert(std::string(toString(item.source)) + ":" + item.id).second) continue;
    const double value = score(item, query);
    if (value >= minScore) scored.push_back({&item, value});
  }
  std::ranges::stable_sort(scored, [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (a.item->date && b.item->date) return *a.item->date > *b.item->date;
    return a.item->date.has_value() && !b.item->date.has_value();
  });
  std::vector<ContextItem> taken;
  std::size_t characters = 0;
  for (const auto& entry : scored) {
    if (taken.size() >= limit) break;
    const std::size_t length = Unicode::graphemeCount(line(*entry.item));
    // Skipping rather than stopping lets a shorter, lower-ranked line fill the gap: with maxChars
    // 100, lengths 70, 50 and 30 take the first and third.
    if (characters + length > maxChars) continue;
    characters += length;
    taken.push_back(*entry.item);
  }
  return taken;
}

std::string line(const ContextItem& item) {
  std::string text = "- [" + std::string(title(item.source)) + "] " + item.title;
  if (item.author) text += " from " + *item.author;
  std::string body = item.text;
  std::ranges::replace(body, '\n', ' ');
  const std::string_view trimmed = Unicode::trimSpacesAndTabs(body);
  if (!trimmed.empty()) text += ": " + firstCharacters(trimmed, bodyCharacters);
  return text;
}

std::optional<std::string> promptBlock(const std::vector<ContextItem>& items) {
  if (items.empty()) return std::nullopt;
  std::string block(header);
  for (const auto& item : items) {
    block += '\n';
    block += line(item);
  }
  return block;
}

}  // namespace nelva::MeetingContextSelector
