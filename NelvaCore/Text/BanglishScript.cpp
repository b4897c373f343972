#include "NelvaCore/Text/BanglishScript.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

// The English part of a lexicon line without its rule suffix, and the first of its spellings;
// none for a line that parse() skips too.
struct ReverseLine {
  std::string english;
  std::string bangla;
};

std::optional<ReverseLine> reverseLine(std::string_view line) {
  const std::string_view separator = " = ";
  const std::size_t at = line.find(separator);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view spellings = line.substr(at + separator.size());
  if (spellings.find(separator) != std::string_view::npos) return std::nullopt;
  std::string_view english = line.substr(0, at);
  if (std::size_t rule = english.find(" ~"); rule != std::string_view::npos) {
    english = english.substr(0, rule);
  }
  const std::string_view first = spellings.substr(0, spellings.find(','));
  return ReverseLine{std::string(Unicode::trimSpacesAndTabs(english)),
                     std::string(Unicode::trimSpacesAndTabs(first))};
}

std::string englishKey(std::string_view english) {
  return Unicode::canonicalKey(Unicode::lowercased(english));
}

bool isBlank(std::string_view text) { return Unicode::trimWhitespace(text).empty(); }

}  // namespace

BanglishScript::BanglishScript(Output output, const std::map<std::string, std::string>& extra)
    : output(output), toLatin_(BanglishLexicon::entries()) {
  std::string_view table = BanglishLexicon::table();
  while (!table.empty()) {
    const std::size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view() : table.substr(end + 1);
    if (auto reverse = reverseLine(line)) {
      toBangla_.try_emplace(englishKey(reverse->english), std::move(reverse->bangla));
    }
  }

  // A pair with an empty spelling would turn every word of punctuation alone into the term, and
  // one with a blank term would make words vanish; neither can be what the vocabulary meant.
  std::unordered_set<std::string> spellingsTaken;
  std::unordered_set<std::string> termsTaken;
  for (const auto& [bangla, term] : extra) {
    std::string spelling = Unicode::nfc(bangla);
    if (spelling.empty() || isBlank(term)) continue;
    if (spellingsTaken.insert(spelling).second) {
      toLatin_.insert_or_assign(std::move(spelling),
                                BanglishLexicon::Entry{term, BanglishLexicon::Rule::always});
    }
    std::string key = englishKey(term);
    if (termsTaken.insert(key).second) toBangla_.insert_or_assign(std::move(key), bangla);
  }
  // A phrase key of n words, or a stem of n words with an ending, has n - 1 blanks; a run of more
  // words than any key can never be found.
  for (const auto& [spelling, entry] : toLatin_) {
    longestPhrase_ = std::max<std::size_t>(
        longestPhrase_,
        1 + static_cast<std::size_t>(std::count(spelling.begin(), spelling.end(), ' ')));
  }
}

std::string BanglishScript::apply(std::string_view text) const {
  const std::vector<std::string> words = TextTokens::words(text);
  if (output == Output::englishInLatin) return TextTokens::joinWithSpaces(toEnglish(words));
  return TextTokens::joinWithSpaces(toBanglaWords(words));
}

std::optional<std::string> BanglishScript::latin(std::string_view key,
                                                 std::optional<std::string_view> next,
                                                 bool alone) const {
  using BanglishLexicon::Rule;
  if (auto found = toLatin_.find(key); found != toLatin_.end()) {
    const BanglishLexicon::Entry& entry = found->second;
    switch (entry.rule) {
      case Rule::always:
      case Rule::bare: return entry.english;
      case Rule::kor:
        if (next && BanglishLexicon::isKorVerb(*next)) return entry.english;
        return std::nullopt;
      case Rule::whole:
        if (alone) return entry.english;
        return std::nullopt;
    }
    return std::nullopt;
  }
  // A key is in canonical composition, and so is every attached ending, which begins with a
  // lead byte: a byte suffix of the key is then exactly a suffix of its scalars.
  std::optional<std::size_t> keyScalars;  // counted once an ending fits, which is rare
  for (const BanglishLexicon::Ending& ending : BanglishLexicon::endings()) {
    if (!key.ends_with(ending.attached)) continue;
    if (!keyScalars) keyScalars = Unicode::scalarCount(key);
    if (*keyScalars < Unicode::scalarCount(ending.attached) + 2) continue;
    const std::string_view stem = key.substr(0, key.size() - ending.attached.size());
    auto found = toLatin_.find(stem);
    if (found == toLatin_.end() || found->second.rule != Rule::always) continue;
    return found->second.english + "-" + ending.written;
  }
  return std::nullopt;
}

std::vector<std::string> BanglishScript::toEnglish(std::span<const std::string> words) const {
  struct Piece {
    TextTokens::SplitToken token;
    std::string key;
  };
  std::vector<Piece> pieces;
  pieces.reserve(words.size());
  for (const std::string& word : words) {
    TextTokens::SplitToken token = TextTokens::splitTrailingPunctuation(word);
    std::string key = Unicode::nfc(token.core);
    pieces.push_back(Piece{std::move(token), std::move(key)});
  }

  std::vector<std::string> converted;
  converted.reserve(words.size());
  const std::size_t count = pieces.size();
  std::size_t i = 0;
  while (i < count) {
    if (longestPhrase_ >= 3 && i + 2 < count && pieces[i].token.trailing.empty() &&
        pieces[i + 1].token.trailing.empty()) {
      const std::string phrase = pieces[i].key + " " + pieces[i + 1].key + " " + pieces[i + 2].key;
      if (auto english = latin(phrase, std::nullopt, false)) {
        converted.push_back(*english + pieces[i + 2].token.trailing);
        i += 3;
        continue;
      }
    }
    if (longestPhrase_ >= 2 && i + 1 < count && pieces[i].token.trailing.empty()) {
      const std::string phrase = pieces[i].key + " " + pieces[i + 1].key;
      if (auto english = latin(phrase, std::nullopt, false)) {
        converted.push_back(*english + pieces[i + 1].token.trailing);
        i += 2;
        continue;
      }
    }
    std::optional<std::string_view> next;
    if (i + 1 < count) next = pieces[i + 1].key;
    auto english = latin(pieces[i].key, next, count == 1);
    converted.push_back((english ? *english : pieces[i].token.core) + pieces[i].token.trailing);
    ++i;
  }
  return converted;
}

std::vector<std::string> BanglishScript::toBanglaWords(std::span<const std::string> words) const {
  std::vector<std::string> converted;
  converted.reserve(words.size());
  for (const std::string& word : words) {
    TextTokens::SplitToken token = TextTokens::splitTrailingPunctuation(word);
    auto found = toBangla_.find(englishKey(token.core));
    converted.push_back(found == toBangla_.end() ? word : found->second + token.trailing);
  }
  return converted;
}

}  // namespace nelva
