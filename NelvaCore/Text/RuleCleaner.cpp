/*
 * Cuts a text into words, drops hesitation fillers, then carries out spoken self-corrections on
 * what remains. Both steps take a word list and return one that is no longer, judging words by
 * their cores without punctuation. The correction step repeats a find-and-erase: it locates a cue,
 * measures the phrase before it back to the nearest clause boundary, and erases both from the
 * words and from a parallel list of normal forms. The two lists must stay aligned index by index,
 * because cues are matched in one and commas are looked up in the other.
 */
#include "NelvaCore/Text/RuleCleaner.hpp"

#include "NelvaCore/Text/TextTokens.hpp"

namespace nelva {

namespace {

using Words = std::vector<std::string>;

// A word's normal form: punctuation trimmed from both ends, then lowercased; kept canonical so
// that it compares with ==.
std::string normalForm(std::string_view word) {
  return Unicode::canonicalKey(Unicode::lowercased(TextTokens::core(word)));
}

// The empty text has no first scalar and Bangla letters have no case, so this test and the next
// are both false for them and no capital is restored.
bool startsWithUppercase(std::string_view text) {
  auto first = Unicode::firstScalar(text);
  return first && Unicode::isUppercase(*first);
}

bool startsWithLowercase(std::string_view text) {
  auto first = Unicode::firstScalar(text);
  return first && Unicode::isLowercase(*first);
}

}  // namespace

RuleCleaner::RuleCleaner(CleanupLevel level) : options(ruleOptions(level)) {}

const Unicode::CanonicalTextSet& RuleCleaner::englishFillers() {
  static const Unicode::CanonicalTextSet set{"um", "umm", "uh", "uhh", "erm"};
  return set;
}

const Unicode::CanonicalTextSet& RuleCleaner::banglaFillers() {
  static const Unicode::CanonicalTextSet set{
      "\u0989\u09AE",                          // উম
      "\u0989\u09AE\u09AE",                    // উমম
      "\u0989\u09AE\u09CD",                    // উম্
      "\u0986\u09AE\u09CD",                    // আম্
      "\u0985\u09CD\u09AF\u09BE\u09AE\u09CD",  // অ্যাম্
      "\u0987\u09AF\u09BC\u09C7",              // ইয়ে
  };
  return set;
}

const Unicode::CanonicalTextSet& RuleCleaner::repeatedOnlyFillers() {
  static const Unicode::CanonicalTextSet set{"\u09AE\u09BE\u09A8\u09C7"};  // মানে
  return set;
}

// Cue words must be lowercase and without punctuation, because they are compared with normal
// forms; that is also why a spoken "No, wait" matches the first entry.
const std::vector<RuleCleaner::Cue>& RuleCleaner::cues() {
  static const std::vector<Cue> table{
      Cue{{"no", "wait"}, false},
      Cue{{"\u09A8\u09BE", "\u09A8\u09BE"}, false},  // না না
      Cue{{"i", "mean"}, true},
  };
  return table;
}

std::string RuleCleaner::clean(std::string_view text) const {
  Words words = TextTokens::words(text);
  if (words.empty()) return "";
  // Read before anything is dropped, since the word that carries the capital may itself be a
  // filler.
  const bool startedUppercase = startsWithUppercase(words.front());
  // Fillers go first because one can split a cue: "five no um wait six" holds "no wait" only once
  // "um" is gone.
  if (options.removeFillers) words = removeFillers(words);
  if (options.applySelfCorrections) words = applySelfCorrections(words);
  std::string joined = TextTokens::join(words);
  if (startedUppercase && startsWithLowercase(joined)) {
    // Raising the whole first character keeps a combining mark with its letter. The view points
    // into joined, which must stay unchanged until the sum is built.
    std::string_view first = Unicode::firstGrapheme(joined);
    return Unicode::uppercased(first) + joined.substr(first.size());
  }
  return joined;
}

std::vector<std::string> RuleCleaner::removeFillers(std::span<const std::string> words) {
  std::vector<TextTokens::SplitToken> parts;
  parts.reserve(words.size());
  for (const std::string& word : words) parts.push_back(TextTokens::splitTrailingPunctuation(word));

  Words output;
  output.reserve(words.size());
  // True while the word just handled was a filler; it lets a single repeated-only word count as a
  // filler too.
  bool afterFiller = false;
  std::size_t i = 0;
  while (i < words.size()) {
    const std::string& core = parts[i].core;
    bool filler =
        englishFillers().contains(Unicode::lowercased(core)) || banglaFillers().contains(core);
    if (!filler && repeatedOnlyFillers().contains(core)) {
      if (afterFiller) {
        // The flag stays set afterwards, so a run that follows "um" is dropped one word at a time,
        // each passing through the punctuation step below.
        filler = true;
      } else {
        // Cores are compared, so punctuation between the repeats does not break the run. A run of
        // one is an ordinary word and falls through to the output.
        std::size_t run = 1;
        while (i + run < words.size() && Unicode::canonicallyEqual(parts[i + run].core, core)) {
          ++run;
        }
        if (run >= 2) {
          // A repeated word goes whole, its punctuation with it, and says nothing about what
          // comes next.
          i += run;
          continue;
        }
      }
    }
    if (!filler) {
      output.push_back(words[i]);
      afterFiller = false;
      ++i;
      continue;
    }
    const std::string& trailing = parts[i].trailing;
    // With no word kept yet there is nothing to carry the mark, so a leading filler takes its
    // punctuation with it. A mark that does not end a sentence, such as a comma, is dropped as
    // well.
    if (!trailing.empty() && !output.empty()) {
      std::string_view last = Unicode::lastGrapheme(trailing);
      if (TextTokens::sentenceEnders().contains(last)) {
        // "went, um." ends the sentence at "went.".
        output.back() =
            TextTokens::splitTrailingPunctuation(output.back()).core + std::string(last);
      }
    }
    afterFiller = true;
    ++i;
  }
  return output;
}

namespace {

// findCue over words whose normal forms are already known.
std::optional<RuleCleaner::CueMatch> findCueIn(std::span<const std::string> words,
                                               std::span<const std::string> normal) {
  if (words.size() < 2) return std::nullopt;
  auto hasComma = [&](std::size_t index) {
    return TextTokens::splitTrailingPunctuation(words[index]).trailing.find(',') !=
           std::string::npos;
  };
  // Starting at the second word leaves an opening "no wait" in the text, as nothing stands before
  // it to take back, and keeps position - 1 a valid index.
  for (std::size_t position = 1; position < words.size(); ++position) {
    for (const RuleCleaner::Cue& cue : RuleCleaner::cues()) {
      const std::size_t length = cue.words.size();
      if (position + length > words.size()) continue;
      bool fits = true;
      // The cue words are written in canonical form, so == compares canonically here.
      for (std::size_t k = 0; k < length && fits; ++k) fits = normal[position + k] == cue.words[k];
      if (!fits) continue;
      if (cue.needsComma && !hasComma(position - 1) && !hasComma(position + length - 1)) continue;
      return RuleCleaner::CueMatch{position, length};
    }
  }
  return std::nullopt;
}

// How many of the words before a cue stay: a take-back always removes a tail.
std::size_t keptBeforeCue(std::span<const std::string> words) {
  const std::size_t n = words.size();
  // A lone word is taken back whole; returning here also keeps n - 1 from wrapping for an empty
  // list.
  if (n <= 1) return 0;
  // The last word's own punctuation ends the phrase being taken back, so the look starts one
  // word earlier.
  for (std::size_t k = n - 1; k-- > 0;) {
    std::string trailing = TextTokens::splitTrailingPunctuation(words[k]).trailing;
    if (trailing.empty()) continue;
    std::string_view last = Unicode::lastGrapheme(trailing);
    // A correction does not reach back over a sentence end, so only the last word goes.
    if (TextTokens::sentenceEnders().contains(last)) return n - 1;
    if (TextTokens::clauseEnders().contains(last)) {
      // With five words and the clause ending at k = 1, the three words after it are within the
      // limit and 2 stay. With seven words there would be five after it, so 6 stay and only the
      // last word goes.
      return n - 1 - k <= RuleCleaner::maxCorrectedPhrase ? k + 1 : n - 1;
    }
  }
  // Without a boundary the extent of the phrase is unknown, so just one word is taken back.
  return n - 1;
}

}  // namespace

std::optional<RuleCleaner::CueMatch> RuleCleaner::findCue(std::span<const std::string> words) {
  Words normal;
  normal.reserve(words.size());
  for (const std::string& word : words) normal.push_back(normalForm(word));
  return findCueIn(words, normal);
}

std::vector<std::string> RuleCleaner::dropCorrectedPhrase(std::span<const std::string> words) {
  return Words(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(keptBeforeCue(words)));
}

std::vector<std::string> RuleCleaner::applySelfCorrections(std::span<const std::string> words) {
  Words current(words.begin(), words.end());
  Words normal;
  normal.reserve(current.size());
  for (const std::string& word : current) normal.push_back(normalForm(word));
  // Each pass erases at least the cue and one word before it, then searches again from the start,
  // because the erasure moves all later indices.
  for (std::size_t pass = 0; pass < maxCorrectionPasses; ++pass) {
    auto cue = findCueIn(current, normal);
    if (!cue) return current;
    const std::size_t cueEnd = cue->start + cue->length;
    std::size_t kept = keptBeforeCue(std::span<const std::string>(current).first(cue->start));
    // The first two tests guard the indices: kept may be 0, and a cue may end the text with no
    // word after it.
    if (kept > 0 && cueEnd < current.size() && normal[cueEnd] == normal[kept - 1]) {
      // "to Rahim no wait to Karim": the repeated "to" stands once.
      --kept;
    }
    // The words and their normal forms lose the same stretch: the taken-back phrase and the cue.
    auto drop = [&](Words& list) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept),
                 list.begin() + static_cast<std::ptrdiff_t>(cueEnd));
    };
    drop(current);
    drop(normal);
  }
  return current;
}

// Looks at the words as given, fillers included, so a cue split by a filler is not seen here
// although clean would carry it out.
bool RuleCleaner::hasCorrectionCue(std::string_view text) {
  return findCue(TextTokens::words(text)).has_value();
}

RuleCleaner::Options ruleOptions(CleanupLevel level) {
  // Every level other than verbatim switches both rules on, including one added later.
  bool on = level != CleanupLevel::verbatim;
  return RuleCleaner::Options{.removeFillers = on, .applySelfCorrections = on};
}

}  // namespace nelva
