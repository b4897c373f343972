#pragma once

// Personal dictionaries and dictations of realistic size for the benchmarks of the text rules
// and the dictation pipeline: 500 or 5,000 entries of names, places and brands, and a 200-word
// mixed Bangla/English dictation with a near miss of a dictionary word every tenth word.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/DictionaryEntry.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::benchmarks {

// Names, places and brands made of syllables as the users' dictionaries hold them: a Latin
// written form, most with a Bangla-script hearing and some with a Latin one; a few entries are
// Bangla-only words written in Bangla script, a few English-only, a few switched off.
inline const char* const latinSyllables[] = {
    "ra", "him", "ka",  "rim", "sha", "han", "mo",  "ti",  "jheel", "gul", "ban", "na",
    "da", "raz", "tan", "vir", "bo",  "ri",  "sal", "ma",  "nu",    "zi",  "fa",  "kir",
    "lo", "pen", "dur", "gao", "mir", "pur", "cha", "tto", "gram",  "sen"};
inline const char* const bengaliSyllables[] = {
    "র",  "হি", "ম",  "কা", "রি", "শা", "হা", "ন",  "মো", "তি",  "ঝি",  "ল",
    "গু",  "বা", "না", "দা", "রা", "জ",  "তা", "বি", "বো", "সা",  "মা",  "নু",
    "ফা", "কি", "লো", "পে", "দু",  "গাঁ", "মি", "পু",  "চা", "ট্টো", "গ্রা", "সে"};

inline std::string syllables(std::mt19937& random, const char* const* table, std::size_t size,
                             std::size_t count) {
  std::string word;
  for (std::size_t i = 0; i < count; ++i) {
    word += table[std::uniform_int_distribution<std::size_t>(0, size - 1)(random)];
  }
  return word;
}

inline std::vector<DictionaryEntry> makeDictionary(std::size_t count) {
  std::mt19937 random(static_cast<unsigned>(count));
  auto between = [&](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  std::vector<DictionaryEntry> entries;
  entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t parts = between(2, 4);
    DictionaryEntry entry{
        .id = makeUUID(),
        .written = syllables(random, latinSyllables, std::size(latinSyllables), parts),
        .soundsLike = {},
        .language = EntryLanguage::both,
        .source = EntrySource::user,
        .enabled = i % 37 != 0};
    entry.written[0] = static_cast<char>(entry.written[0] - 'a' + 'A');
    if (i % 10 < 7) {
      entry.soundsLike.push_back(
          syllables(random, bengaliSyllables, std::size(bengaliSyllables), parts));
    }
    if (i % 10 == 7) entry.soundsLike.push_back(Unicode::lowercased(entry.written) + "h");
    if (i % 10 == 8) {
      entry.written = syllables(random, bengaliSyllables, std::size(bengaliSyllables), parts);
      entry.language = EntryLanguage::bangla;
    }
    if (i % 23 == 0) entry.language = EntryLanguage::english;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Twenty-word sentences of ordinary Bangla and English; every tenth word is replaced by a near
// miss of a dictionary word (a letter dropped, a hearing in Bangla script, a Latin stem with a
// Bangla suffix).
inline const char* const sentences[] = {
    "আজকে আমাদের meeting-এ project-এর deadline নিয়ে কথা হবে, আর team-এর সবাই তিনটায় office-এ "
    "আসবে।",
    "তারপর আমরা client-এর সাথে call করব, ওদের feedback নিয়ে design আবার review করতে হবে ভাই।",
    "Please send the report to the manager before five, and update the dashboard with the new "
    "numbers today.",
    "আমি কাল ঢাকায় যাব, তারপর দুই ঘণ্টা থাকব, তারপর সবাই মিলে আবার নতুন জায়গায় যাব ঠিক আছে।",
    "The budget for this quarter is fixed, and we need approval from finance by Friday morning "
    "at ten.",
    "সবাই যেন নিজের task গুলো Jira-তে update করে, আর bug থাকলে ticket খুলে দেয়, ঠিক আছে?",
    "Call the vendor about the server migration next week please, and ask them for the signed "
    "contract copy.",
    "আমাদের sprint শেষ হবে পনেরো তারিখে, তাই testing আর release plan এখনই ঠিক করতে হবে সবাইকে।",
    "I think the API integration is almost done, but the frontend still has seven open issues "
    "to fix.",
    "শেষে সবাইকে ধন্যবাদ, meeting notes আমি email করে দেব, আর কোনো প্রশ্ন থাকলে Slack-এ জানাবেন "
    "প্লিজ।",
};

inline std::string nearMiss(const DictionaryEntry& entry, std::size_t variant) {
  switch (variant % 3) {
    case 0: {
      std::string word = entry.written;
      if (word.size() > 5 && Unicode::isASCII(word)) word.erase(word.size() / 2, 1);
      return word + ",";
    }
    case 1: return entry.soundsLike.empty() ? entry.written : entry.soundsLike.front();
    default: return Unicode::lowercased(entry.written) + "-এ";
  }
}

inline std::string makeDictation(const std::vector<DictionaryEntry>& entries) {
  std::vector<std::string> words;
  for (const char* sentence : sentences) {
    for (std::string& word : TextTokens::words(sentence)) words.push_back(std::move(word));
  }
  words.resize(200, "ঠিক");
  for (std::size_t i = 9; i < words.size(); i += 10) {
    words[i] = nearMiss(entries[(i * 7919) % entries.size()], i / 10);
  }
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

}  // namespace nelva::benchmarks
