/*
 * Removes sentences from a model's line that repeat the prompt instead of the user's input. The
 * clean function splits the line into sentences, strips leading labels, and drops a sentence that
 * holds a marker phrase or four consecutive words found in the prompt but not in the inputs. What
 * is left must still share enough words with the inputs, measured by overlap with the tolerant
 * word match of close, or the whole line becomes empty. Comparisons run on lowercased text, while
 * the kept text retains its case.
 */
#include "NelvaCore/Text/PromptLeakGuard.hpp"

#include <algorithm>
#include <cstddef>

#include "NelvaCore/Text/EditDistance.hpp"
#include "NelvaCore/Text/TextLines.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::PromptLeakGuard {

namespace {

// Takes one grapheme. Marks outside this set, such as the hyphen, stay inside a token, so
// \"e-mail\" is one word.
bool isSeparator(std::string_view character) {
  static const Unicode::ScalarSet punctuation(
      {}, {U'\u0964', U',', U'.', U'?', U'!', U';', U':', U'"', U'\'', U'\u201C', U'\u201D',
           U'\u2018', U'\u2019', U'(', U')', U'[', U']'});
  if (punctuation.containsEvery(character)) return true;
  for (Unicode::Scalar scalar : Unicode::Scalars(character)) {
    if (!Unicode::isWhiteSpace(scalar.value)) return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string result;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) result += ' ';
    result += texts[i];
  }
  return result;
}

// Every run of four consecutive tokens, joined by single blanks.
std::vector<std::string> fourGrams(std::string_view text) {
  std::vector<std::string> grams;
  const auto pieces = tokens(text);
  // Adding to i instead of subtracting from the size avoids unsigned wraparound for short texts:
  // five tokens give two runs, three give none.
  for (std::size_t i = 0; i + 4 <= pieces.size(); ++i) {
    grams.push_back(pieces[i] + ' ' + pieces[i + 1] + ' ' + pieces[i + 2] + ' ' + pieces[i + 3]);
  }
  return grams;
}

// Every occurrence of `part` in `text` replaced by one blank, both taken in canonical
// composition so that spellings of one text in two forms still match.
std::string withoutOccurrences(std::string_view text, std::string_view part) {
  const std::string source = Unicode::nfc(text);
  const std::string needle = Unicode::nfc(part);
  // An empty needle is found at every position without moving forward, so the loop below would
  // never end.
  if (needle.empty()) return source;
  std::string result;
  std::size_t from = 0;
  for (std::size_t at = source.find(needle); at != std::string::npos;
       at = source.find(needle, from)) {
    result.append(source, from, at - from);
    // The blank keeps the words on either side of the cut from fusing into one token.
    result += ' ';
    from = at + needle.size();
  }
  result.append(source, from);
  return result;
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> pieces;
  std::string current;
  for (std::string_view character : Unicode::graphemes(text)) {
    if (isSeparator(character)) {
      // The clear after the move puts the string back into a known empty state before the next
      // token.
      if (!current.empty()) pieces.push_back(std::move(current));
      current.clear();
    } else {
      current += character;
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::vector<std::string> sentences(std::string_view text) {
  std::vector<std::string> result;
  std::string current;
  auto end = [&] {
    std::string_view trimmed = Unicode::trimSpacesAndTabs(current);
    if (!trimmed.empty()) result.emplace_back(trimmed);
    current.clear();
  };
  const auto characters = Unicode::graphemes(text);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view character = characters[i];
    if (TextLines::isLineBreak(character)) {
      end();
      continue;
    }
    current += character;
    if (character == "\u0964" || character == "?" || character == "!") {
      // A full stop ends the sentence only when no other follows, so \"Wait... yes\" gives
      // \"Wait...\" and \"yes\" rather than a sentence for each dot.
      end();
    } else if (character == "." && (i + 1 == characters.size() || characters[i + 1] != ".")) {
      end();
    }
  }
  end();
  return result;
}

std::string stripLabel(std::string_view sentence) {
  struct Label {
    std::string_view text;
    std::size_t characters;
  };
  static const std::vector<Label> table = [] {
    std::vector<Label> built;
    for (std::string_view label : labels) built.push_back({label, Unicode::graphemeCount(label)});
    return built;
  }();

  std::string_view text = Unicode::trimSpacesAndTabs(sentence);
  bool removedAny = true;
  // Passes repeat until none removes a label, so stacked labels go in whatever order they stand.
  // Each removal must shorten the text: an empty label in the table would match forever.
  while (removedAny) {
    removedAny = false;
    for (const Label& label : table) {
      // Measures how many bytes of the original text the label's graphemes span. The cut is made
      // in the original because lowercasing or another composition can change the byte length.
      std::size_t seen = 0;
      std::size_t bytes = 0;
      Unicode::forEachGrapheme(text, [&](std::string_view character) {
        if (seen == label.characters) return false;
        ++seen;
        bytes += character.size();
        return true;
      });
      if (seen < label.characters) continue;
      if (!Unicode::canonicallyEqual(Unicode::lowercased(text.substr(0, bytes)), label.text)) {
        continue;
      }
      text = Unicode::trimSpacesAndTabs(text.substr(bytes));
      removedAny = true;
    }
  }
  return std::string(text);
}

bool close(std::string_view a, std::string_view b) {
  const std::size_t lengthA = Unicode::scalarCount(a);
  const std::size_t lengthB = Unicode::scalarCount(b);
  // Words under three scalars match only exactly, through the vocabulary lookup in overlap; a
  // single edit would change too much of them.
  if (lengthA < 3 || lengthB < 3) return false;
  const std::size_t longer = std::max(lengthA, lengthB);
  const std::size_t difference = longer - std::min(lengthA, lengthB);
  // The edit distance is at least the difference in length, so hopeless pairs skip the costly
  // computation. For a longer length of 7 the bound is 14 / 5 = 2, and a difference of 3 is
  // rejected.
  if (difference > 2 * longer / 5) return false;
  // d <= 0.4 L, kept in whole numbers.
  return 5 * EditDistance::scalars(a, b) <= 2 * longer;
}

double overlap(std::string_view text, const std::vector<std::string>& inputs) {
  const auto pieces = tokens(Unicode::lowercased(text));
  // Without this a text of punctuation only would divide zero by zero.
  if (pieces.empty()) return 0.0;
  Unicode::CanonicalTextSet vocabulary;
  std::vector<std::string> words;
  for (const auto& input : inputs) {
    for (auto& token : tokens(Unicode::lowercased(input))) {
      // The set answers exact matches quickly; the list holds the same distinct words for the
      // tolerant scan. The token may be moved only after the set has taken it.
      if (vocabulary.insert(token)) words.push_back(std::move(token));
    }
  }
  std::size_t counted = 0;
  for (const auto& token : pieces) {
    // The scan over all words runs only when the exact lookup fails. Repeated tokens count each
    // time: three matches among four tokens give 0.75.
    if (vocabulary.contains(token) ||
        std::any_of(words.begin(), words.end(),
                    [&](const std::string& word) { return close(token, word); })) {
      ++counted;
    }
  }
  return static_cast<double>(counted) / static_cast<double>(pieces.size());
}

std::string clean(std::string_view line, const std::vector<std::string>& inputs,
                  const std::vector<std::string>& prompt) {
  const std::string inputsJoined = joined(inputs);
  const std::string inputText = Unicode::lowercased(inputsJoined);
  // The prompt may quote the inputs, and a line that repeats them is no leak, so an unbroken copy
  // is cut out first. Inputs that stand apart in the prompt are covered by the filter on shared
  // runs below.
  const std::string promptText =
      Unicode::lowercased(withoutOccurrences(joined(prompt), inputsJoined));

  // Runs of four words that the inputs share with the prompt are no evidence of a leak.
  Unicode::CanonicalTextSet inputGrams;
  for (const auto& gram : fourGrams(inputText)) inputGrams.insert(gram);
  Unicode::CanonicalTextSet promptGrams;
  for (const auto& gram : fourGrams(promptText)) {
    if (!inputGrams.contains(gram)) promptGrams.insert(gram);
  }

  std::string kept;
  for (const auto& sentence : sentences(line)) {
    std::string stripped = stripLabel(sentence);
    if (stripped.empty()) continue;
    const std::string lowered = Unicode::lowercased(stripped);
    // The sentence is lowercased and the markers are not, so a marker must be written in lowercase
    // to match. One that the user's own input contains does not count.
    const bool leaksMarker = std::any_of(markers.begin(), markers.end(), [&](auto marker) {
      return Unicode::canonicallyContains(lowered, marker) &&
             !Unicode::canonicallyContains(inputText, marker);
    });
    if (leaksMarker) continue;
    // A sentence of fewer than four tokens has no runs, so only the marker test and the final
    // overlap can stop it.
    const auto grams = fourGrams(lowered);
    if (std::any_of(grams.begin(), grams.end(),
                    [&](const std::string& gram) { return promptGrams.contains(gram); })) {
      continue;
    }
    if (!kept.empty()) kept += ' ';
    kept += stripped;
  }
  std::string result(Unicode::trimSpacesAndTabs(kept));
  // The overlap is judged over all kept sentences together, so a sentence with few input words can
  // be carried by the others; a value equal to the minimum passes.
  if (result.empty() || overlap(result, inputs) < minimumOverlap) return {};
  return result;
}

}  // namespace nelva::PromptLeakGuard
