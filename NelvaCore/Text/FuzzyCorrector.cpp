#include "NelvaCore/Text/FuzzyCorrector.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <span>

#include "NelvaCore/Text/EditDistance.hpp"
#include "NelvaCore/Text/TextTokens.hpp"

namespace nelva {

namespace {

constexpr std::size_t shortestCorrected = 4;

std::size_t scriptIndex(Script script) { return script == Script::bengali ? 1 : 0; }

std::uint64_t scalarBits(std::span<const char32_t> scalars) {
  std::uint64_t bits = 0;
  for (char32_t scalar : scalars) bits |= std::uint64_t{1} << (scalar & 63);
  return bits;
}

// Whether at most `count` bits are set. Clearing the lowest bit `count` times is cheaper than a
// population count, which the baseline x86-64 target computes in a library call.
bool atMostBits(std::uint64_t bits, std::size_t count) {
  for (std::size_t i = 0; i < count && bits != 0; ++i) bits &= bits - 1;
  return bits == 0;
}

// Every scalar of one text whose bit the other lacks needs an edit of its own, so the number of
// such bits is a lower bound of the distance; most forms fail it without a distance computed.
bool mayBeWithin(std::uint64_t a, std::uint64_t b, std::size_t edits) {
  return atMostBits(a & ~b, edits) && atMostBits(b & ~a, edits);
}

bool allInBengaliBlock(std::string_view text) {
  for (Unicode::Scalar s : Unicode::Scalars(text)) {
    if (s.value < 0x0980 || s.value > 0x09FF) return false;
  }
  return true;
}

// Most forms and words are plain ASCII, which has no Bengali character to outnumber the Latin
// ones, or Bengali-block scalars only, whose characters (each counted by its first scalar) are
// all Bengali; only the others need to be cut into characters.
Script scriptOf(std::string_view text) {
  if (Unicode::isASCII(text)) return Script::latin;
  if (allInBengaliBlock(text)) return Script::bengali;
  return ScriptRuns::dominantScript(text);
}

}  // namespace

std::size_t FuzzyCorrector::threshold(std::size_t length) {
  if (length < 4) return 0;
  if (length < 8) return 1;
  return 2;
}

FuzzyCorrector::FuzzyCorrector(const std::vector<DictionaryEntry>& entries,
                               SpokenLanguage language) {
  Unicode::CanonicalTextMap<std::uint32_t> writtenGroups;
  forms_.reserve(entries.size() * 2);
  for (const DictionaryEntry& entry : entries) {
    if (!entry.enabled || !includes(entry.language, language)) continue;
    if (entry.written.find(' ') != std::string::npos) continue;
    writtenForms_.insert(Unicode::lowercased(entry.written));
    const auto nextGroup = static_cast<std::uint32_t>(writtenGroups.size());
    const std::uint32_t group = writtenGroups.insert(entry.written, nextGroup).first;

    auto take = [&](const std::string& text, bool isSoundsLike) {
      if (text.find(' ') != std::string::npos) return;
      Form form;
      form.form = Unicode::canonicalKey(Unicode::lowercased(text));
      form.scalars = Unicode::scalars(form.form);
      form.written = entry.written;
      form.script = scriptOf(form.form);
      form.isSoundsLike = isSoundsLike;
      const auto index = static_cast<std::uint32_t>(forms_.size());
      if (isSoundsLike) exactSoundsLike_.insert(form.form, index);
      // Latin sounds-like forms only ever match exactly.
      const bool approximate = !isSoundsLike || form.script == Script::bengali;
      if (approximate && form.scalars.size() >= shortestCorrected) {
        auto& buckets = byLength_[scriptIndex(form.script)];
        if (buckets.size() <= form.scalars.size()) buckets.resize(form.scalars.size() + 1);
        Bucket& bucket = buckets[form.scalars.size()];
        const std::uint64_t bits = scalarBits(form.scalars);
        const auto position = static_cast<std::uint32_t>(bucket.candidates.size());
        for (std::uint64_t rest = bits; rest != 0; rest &= rest - 1) {
          bucket.withBit[static_cast<std::size_t>(std::countr_zero(rest))].push_back(
              Posting{bits, position});
        }
        bucket.candidates.push_back(Candidate{bits, index, group});
        bucket.scalars.insert(bucket.scalars.end(), form.scalars.begin(), form.scalars.end());
      }
      forms_.push_back(std::move(form));
    };
    take(entry.written, false);
    for (const std::string& soundsLike : entry.soundsLike) take(soundsLike, true);
  }
}

std::optional<std::string> FuzzyCorrector::correction(std::string_view word) const {
  const std::string key = Unicode::canonicalKey(Unicode::lowercased(word));
  if (key.empty()) return std::nullopt;
  if (writtenForms_.contains(key)) return std::nullopt;
  if (const std::uint32_t* exact = exactSoundsLike_.find(key)) return forms_[*exact].written;

  const std::vector<char32_t> scalars = Unicode::scalars(key);
  const std::size_t length = scalars.size();
  if (length < shortestCorrected) return std::nullopt;
  const auto& buckets = byLength_[scriptIndex(scriptOf(key))];
  if (buckets.empty()) return std::nullopt;
  const std::uint64_t bits = scalarBits(scalars);

  // A longer form may be threshold(length) longer; a shorter one at most two shorter, as no
  // threshold passes two.
  const std::size_t shortest =
      std::max(shortestCorrected, length - std::min<std::size_t>(length, 2));
  const std::size_t longest = std::min(length + threshold(length), buckets.size() - 1);

  std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
  std::uint32_t bestForm = 0;
  std::uint32_t bestGroup = 0;
  bool ambiguous = false;
  // The outcome does not depend on the order candidates are looked at in: the smallest distance
  // wins, two written forms at it are ambiguous, and within one the earliest form spells it.
  const auto consider = [&](const Bucket& bucket, std::size_t formLength, std::uint32_t position,
                            std::size_t allowed) {
    const Candidate& candidate = bucket.candidates[position];
    const std::size_t distance = EditDistance::bounded(
        std::span<const char32_t>(scalars),
        std::span<const char32_t>(bucket.scalars.data() + position * formLength, formLength),
        allowed);
    if (distance > allowed) return;
    if (distance < bestDistance) {
      bestDistance = distance;
      bestForm = candidate.form;
      bestGroup = candidate.writtenGroup;
      ambiguous = false;
    } else if (distance == bestDistance) {
      if (candidate.writtenGroup != bestGroup) {
        ambiguous = true;
      } else {
        bestForm = std::min(bestForm, candidate.form);
      }
    }
  };
  for (std::size_t formLength = shortest; formLength <= longest; ++formLength) {
    const std::size_t allowed = threshold(std::min(length, formLength));
    const std::size_t lengthGap = formLength > length ? formLength - length : length - formLength;
    if (lengthGap > allowed) continue;
    const Bucket& bucket = buckets[formLength];
    if (bucket.candidates.empty()) continue;
    if (atMostBits(bits, allowed)) {
      for (std::uint32_t position = 0; position < bucket.candidates.size(); ++position) {
        if (mayBeWithin(bits, bucket.candidates[position].scalarBits, allowed)) {
          consider(bucket, formLength, position, allowed);
        }
      }
      continue;
    }
    // A form that lacks at most `allowed` of the word's bits has at least one of any
    // allowed + 1 of them, so only the forms with one of the word's rarest bits can be near.
    // Each is looked at once: under the first of the chosen bits it has.
    std::array<std::size_t, 3> rarest{};
    std::size_t chosen = 0;
    for (std::uint64_t rest = bits; rest != 0; rest &= rest - 1) {
      const auto bit = static_cast<std::size_t>(std::countr_zero(rest));
      std::size_t at = std::min(chosen, allowed + 1);
      while (at > 0 && bucket.withBit[bit].size() < bucket.withBit[rarest[at - 1]].size()) {
        if (at < allowed + 1) rarest[at] = rarest[at - 1];
        --at;
      }
      if (at < allowed + 1) rarest[at] = bit;
      chosen = std::min(chosen + 1, allowed + 1);
    }
    std::uint64_t earlier = 0;
    for (std::size_t i = 0; i < chosen; ++i) {
      for (const Posting& posting : bucket.withBit[rarest[i]]) {
        if ((posting.scalarBits & earlier) != 0) continue;
        if (!mayBeWithin(bits, posting.scalarBits, allowed)) continue;
        consider(bucket, formLength, posting.position, allowed);
      }
      earlier |= std::uint64_t{1} << rarest[i];
    }
  }
  if (ambiguous || bestDistance == std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return forms_[bestForm].written;
}

std::string FuzzyCorrector::correct(std::string_view text) const {
  std::vector<std::string> words = TextTokens::words(text);
  for (std::string& word : words) {
    TextTokens::SplitToken token = TextTokens::splitTrailingPunctuation(word);
    if (auto written = correction(token.core)) {
      word = *written + token.trailing;
      continue;
    }
    const std::size_t hyphen = token.core.rfind('-');
    if (hyphen == std::string::npos) continue;
    const std::string_view core(token.core);
    const std::string_view stem = core.substr(0, hyphen);
    const std::string_view suffix = core.substr(hyphen + 1);
    if (suffix.empty() || !allInBengaliBlock(suffix)) continue;
    if (ScriptRuns::dominantScript(stem) != Script::latin) continue;
    if (auto written = correction(stem)) {
      word = *written + "-" + std::string(suffix) + token.trailing;
    }
  }
  return TextTokens::joinWithSpaces(words);
}

}  // namespace nelva
