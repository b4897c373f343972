/*
 * Turns a text into strings that a voice can render one by one, works out when playback may begin,
 * and tells which language the text reads as. Text passes through pieces in stages: lines,
 * sentences, cleaned sentences, parts within the limit, then short parts joined onward.
 * readingPieces sends the opening pieces through the same stages again and then applies a finer
 * limit. safeStart and measuredSlowdown turn piece lengths into seconds, so they need the pieces
 * that are really rendered. Substring positions are bytes, while limits are compared with grapheme
 * counts.
 */
#include "NelvaCore/ReadAloud/ReadAloudText.hpp"

#include <algorithm>
#include <unordered_set>

#include "NelvaCore/ReadAloud/ReadAloudLines.hpp"
#include "NelvaCore/Text/TextLines.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::ReadAloudText {

namespace {

using Characters = std::vector<std::string_view>;

char32_t firstOf(std::string_view character) { return Unicode::firstScalar(character).value_or(0); }
bool isLetter(std::string_view character) { return Unicode::isAlphabetic(firstOf(character)); }
bool isNumber(std::string_view character) { return Unicode::hasNumericType(firstOf(character)); }
bool isWhitespace(std::string_view character) { return Unicode::isWhiteSpace(firstOf(character)); }
bool isSpaceOrTab(std::string_view character) {
  const char32_t first = firstOf(character);
  return first == U'\t' ||
         (!character.empty() && Unicode::generalCategory(first) == Unicode::GeneralCategory::Zs);
}
bool isSentenceEnder(std::string_view character) {
  return character == "\u0964" || character == "?" || character == "!";
}

std::size_t length(std::string_view text) { return Unicode::graphemeCount(text); }

// Empty parts are kept, so "a,,b" gives "a", "" and "b", and callers skip them. The parts are
// views into text, which must outlive them.
std::vector<std::string_view> cutAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::size_t wordCount(std::string_view text) {
  std::size_t count = 0;
  for (std::string_view part : cutAt(text, ' ')) count += !part.empty();
  return count;
}

std::string joined(const std::vector<std::string_view>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

// List marks dropped, runs of spaces and tabs made one space; line breaks stay.
std::string clean(std::string_view sentence) {
  std::string unmarked;
  for (const Unicode::Scalar& scalar : Unicode::Scalars(sentence)) {
    switch (scalar.value) {
      case U'\u2022':
      case U'\u2610':
      case U'\u2611':
      case U'*':
      case U'#': continue;
      default: unmarked.append(sentence.substr(scalar.offset, scalar.size));
    }
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::size_t at = 0;
  const std::string_view text = unmarked;
  for (std::string_view character : Unicode::graphemes(text)) {
    if (isSpaceOrTab(character)) {
      // At a second blank in a row, at equals start and nothing is added. For "a  b", "a" is added
      // at byte 1, start moves to 2 and then 3, and "b" is added after the loop.
      if (at > start) parts.push_back(text.substr(start, at - start));
      start = at + character.size();
    }
    at += character.size();
  }
  if (text.size() > start) parts.push_back(text.substr(start));
  return joined(parts, " ");
}

// A text cut into parts of at most maxLength characters where commas and then spaces allow.
std::vector<std::string> split(std::string_view text, int maxLength) {
  // A negative maxLength counts as 0; cast directly, it would become a huge limit that every text
  // fits.
  const auto fits = [maxLength](std::string_view candidate) {
    return length(candidate) <= static_cast<std::size_t>(std::max(maxLength, 0));
  };
  if (fits(text)) return {std::string(text)};

  std::vector<std::string> groups;
  std::string group;
  for (std::string_view part : cutAt(text, ',')) {
    if (part.empty()) continue;
    part = Unicode::trimSpacesAndTabs(part);
    std::string candidate = group.empty() ? std::string(part) : group + ", " + std::string(part);
    if (!fits(candidate)) {
      // The closing comma is added after the length test, so a full group can pass the limit by
      // one, and the second pass then cuts it. With a limit of 5, "aa bb, cc" gives the groups "aa
      // bb," and "cc", and the first, 6 characters long, becomes "aa" and "bb,".
      if (!group.empty()) groups.push_back(group + ",");
      group = std::string(part);
    } else {
      group = std::move(candidate);
    }
  }
  if (!group.empty()) groups.push_back(group);

  std::vector<std::string> result;
  for (const std::string& emitted : groups) {
    if (fits(emitted)) {
      result.push_back(emitted);
      continue;
    }
    std::vector<std::string_view> line;
    for (std::string_view word : cutAt(emitted, ' ')) {
      if (word.empty()) continue;
      if (!line.empty()) {
        std::vector<std::string_view> longer = line;
        longer.push_back(word);
        if (!fits(joined(longer, " "))) {
          result.push_back(joined(line, " "));
          line.clear();
        }
      }
      line.push_back(word);
    }
    if (!line.empty()) result.push_back(joined(line, " "));
  }
  return result;
}

// The sentences of one line; the last one is added even when empty.
std::vector<std::string> sentencesOf(std::string_view line) {
  const Characters characters = Unicode::graphemes(line);
  std::vector<std::string> sentences;
  std::string current;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view c = characters[i];
    const std::string_view next = i + 1 < characters.size() ? characters[i + 1] : " ";
    current += c;
    // In "What?! Yes" the "?" is followed by another ender and waits, so both marks stay with
    // "What". In "3.5 kg" the point is followed by a digit and cuts nothing.
    if ((isSentenceEnder(c) && !isSentenceEnder(next)) || (c == "." && isWhitespace(next))) {
      sentences.push_back(std::move(current));
      current.clear();
    }
  }
  sentences.push_back(std::move(current));
  return sentences;
}

const std::unordered_set<std::string_view>& banglishWords() {
  static const std::unordered_set<std::string_view> words{
      "ami",     "amra",   "amar",   "amader",  "tumi",      "tomar",  "tomra",  "apni",
      "apnar",   "apnara", "se",     "tar",     "ora",       "ache",   "achhe",  "ase",
      "asi",     "achi",   "acho",   "achen",   "nai",       "nei",    "na",     "ki",
      "keno",    "nelvay", "kobe",   "kemon",   "ekhon",     "akhon",  "tokhon", "kal",
      "kalke",   "aj",     "aaj",    "ajke",    "porshu",    "theke",  "jonno",  "shathe",
      "sathe",   "songe",  "kore",   "korbo",   "korte",     "korchi", "korsi",  "koro",
      "koren",   "korben", "korlam", "korechi", "koreche",   "hobe",   "hoy",    "hoye",
      "hoyeche", "hoise",  "hoiche", "holo",    "hole",      "jabo",   "jaben",  "jao",
      "jete",    "ashbo",  "asbo",   "ashen",   "dao",       "dite",   "diben",  "nite",
      "niben",   "bolo",   "bolchi", "bolse",   "bolechen",  "nelva",  "shob",   "sob",
      "onek",    "ektu",   "lagbe",  "dorkar",  "chai",      "pari",   "parbo",  "parben",
      "jodi",    "tahole", "kintu",  "mane",    "abar",      "ar",     "aro",    "eta",
      "ota",     "oita",   "eita",   "ei",      "oi",        "keu",    "kichu",  "kono",
      "bhalo",   "valo",   "bhai",   "apu",     "dhonnobad", "thik",   "accha",  "acha",
      "hmm",     "haan",   "ha",     "je",      "jei",       "shei",   "sei",    "moddhe",
      "modhe",   "pore",   "age",    "por",     "din",       "rat",    "sokal",  "bikal",
      "dupur",   "shondha"};
  return words;
}

constexpr std::string_view banglaDigits[] = {"\u09E6", "\u09E7", "\u09E8", "\u09E9", "\u09EA",
                                             "\u09EB", "\u09EC", "\u09ED", "\u09EE", "\u09EF"};
constexpr std::string_view decimalWord = " \u09A6\u09B6\u09AE\u09BF\u0995 ";

}  // namespace

std::vector<std::string> pieces(std::string_view text, int maxLength) {
  std::vector<std::string> cut;
  for (std::string_view line : TextLines::split(text)) {
    for (const std::string& sentence : sentencesOf(line)) {
      const std::string cleaned = clean(sentence);
      // A line of bare list marks cleans to nothing. split would return that as one empty part,
      // and an empty piece would enter the merge.
      if (cleaned.empty()) continue;
      for (std::string& part : split(cleaned, maxLength)) cut.push_back(std::move(part));
    }
  }

  // Short pieces ride along with the next one, so that no voice renders a lone "Hi."; a piece
  // equal to the last one closes what is pending whatever its length.
  std::vector<std::string> merged;
  std::string pending;
  for (const std::string& piece : cut) {
    std::string candidate = pending.empty() ? piece : pending + " " + piece;
    // For "No. Maybe. No." the first piece equals the last and goes out alone; "Maybe." then waits
    // and goes out as "Maybe. No.".
    if (wordCount(candidate) >= 3 || piece == cut.back()) {
      merged.push_back(std::move(candidate));
      pending.clear();
    } else {
      pending = std::move(candidate);
    }
  }
  if (!pending.empty()) merged.push_back(std::move(pending));
  return merged;
}

std::vector<std::string> readingPieces(std::string_view text, int frontChars, int frontLength) {
  const std::vector<std::string> whole = pieces(text, maxPieceLength);
  const int width = std::max(frontLength, 1);
  std::vector<std::string> result;
  std::size_t offset = 0;
  for (const std::string& piece : whole) {
    const std::size_t characters = length(piece);
    // frontChars is compared with 0 before the cast, which would turn a negative one into a huge
    // window. Only a piece's start counts: with frontChars 120, a long piece starting at 119 is
    // cut again over its whole length.
    if (frontChars > 0 && offset < static_cast<std::size_t>(frontChars) &&
        characters > static_cast<std::size_t>(std::max(frontLength, 0))) {
      std::string clauses;
      const std::string_view rest = piece;
      std::size_t start = 0;
      for (std::size_t at = rest.find(", "); at != std::string_view::npos;
           at = rest.find(", ", start)) {
        // The line break makes pieces treat each clause as a line of its own, so a clause of three
        // words or more can stand alone while a shorter one waits for the next. "If it rains, stay
        // in, we can wait" gives "If it rains," and "stay in, we can wait".
        clauses.append(rest.substr(start, at - start)).append(",\n");
        start = at + 2;
      }
      clauses.append(rest.substr(start));
      for (const std::string& clause : pieces(clauses, maxPieceLength)) {
        for (std::string& part : split(clause, width)) result.push_back(std::move(part));
      }
    } else {
      result.push_back(piece);
    }
    offset += characters;
  }
  return result;
}

double safeStart(const std::vector<std::string>& pieces, double rate, double slowdown,
                 double charsPerSecond, bool sequential) {
  double wait = 0;
  double before = 0;  // seconds of audio ahead of the current piece
  for (const std::string& piece : pieces) {
    const double own = static_cast<double>(length(piece)) / charsPerSecond;
    const double ready = slowdown * (sequential ? before + own : own);
    // The piece begins playing at wait + before / rate, which must not come earlier than ready.
    // Take two pieces of 28 characters at 14 per second, slowdown 1.5, rate 1, made in sequence:
    // the first needs 3 - 0 = 3, the second 1.5 × 4 - 2 = 4, so the wait is 4 seconds. rate and
    // charsPerSecond must be above 0, as both are divisors.
    wait = std::max(wait, ready - before / rate);
    before += own;
  }
  return wait;
}

double measuredSlowdown(const std::vector<std::string>& pieces, std::size_t done, double elapsed,
                        double charsPerSecond) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < std::min(done, pieces.size()); ++i) characters += length(pieces[i]);
  // Guards the division. 140 characters at 14 per second are 10 seconds of audio, so 5 seconds
  // elapsed give 5 × 1.15 / 10 = 0.575.
  if (characters < 1) return 0;
  return elapsed * 1.15 / (static_cast<double>(characters) / charsPerSecond);
}

bool hasBangla(std::string_view text) {
  for (const Unicode::Scalar& scalar : Unicode::Scalars(text)) {
    // The danda U+0964 lies outside this block, so a text whose only such sign is a danda does not
    // count as Bangla.
    if (scalar.value >= 0x0980 && scalar.value <= 0x09FF) return true;
  }
  return false;
}

bool looksBanglish(std::string_view text) {
  const std::string lower = Unicode::lowercased(text);
  std::vector<std::string> latinWords;
  std::string word;
  const auto endWord = [&] {
    // A word with any non-ASCII letter is dropped altogether: "café" neither counts as a hit nor
    // adds to the number of Latin words tested below.
    if (!word.empty() && Unicode::isASCII(word)) latinWords.push_back(word);
    word.clear();
  };
  for (std::string_view character : Unicode::graphemes(lower)) {
    if (isLetter(character)) {
      word += character;
    } else {
      endWord();
    }
  }
  endWord();

  std::size_t hits = 0;
  for (const std::string& each : latinWords) hits += banglishWords().contains(each);
  if (hits >= 2) return true;
  if (hits == 1) {
    // A lone hit counts only in a short text, and not when the text opens with an English
    // one-letter word ("I am here na").
    return latinWords.size() < 5 && latinWords.front() != "a" && latinWords.front() != "i";
  }
  return false;
}

bool isEnglish(std::string_view text) {
  if (hasBangla(text)) return false;
  bool anyLetter = false;
  // The callback returns false at the first letter, which ends the walk with anyLetter still true.
  // Digits and punctuation alone leave it false.
  Unicode::forEachGrapheme(text, [&](std::string_view character) {
    anyLetter = isLetter(character);
    return !anyLetter;
  });
  if (!anyLetter) return false;
  // Each line is judged alone: hits on different lines are not added up, but one Banglish line in
  // a long English text is enough to refuse it.
  for (std::string_view line : ReadAloudLines::splitAtEveryBreak(text)) {
    if (looksBanglish(line)) return false;
  }
  return true;
}

std::string forVoice(std::string_view text) {
  if (!hasBangla(text)) return std::string(text);
  const Characters characters = Unicode::graphemes(text);
  std::string spoken;
  spoken.reserve(text.size());
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view c = characters[i];
    if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
      spoken += banglaDigits[c[0] - '0'];
    } else if (c == "." && i > 0 && i + 1 < characters.size() && isNumber(characters[i - 1]) &&
               isNumber(characters[i + 1])) {
      // Neighbours are read from the original characters, so a digit already replaced in spoken
      // still counts. In "1.2.3" both points are spelled.
      spoken += decimalWord;
    } else {
      spoken += c;
    }
  }
  return spoken;
}

}  // namespace nelva::ReadAloudText
