#pragma once

// The built-in loanword lexicon of Banglish: English office words as Bangla recognisers spell
// them (মিটিং, অফিস, কল), each with the rule that says when the Bangla spelling may turn back
// into the English word, and the Bangla case and number endings that may follow such a word.
// Everything here is a constant built once, on first use, safely for concurrent first callers;
// any thread.
//
//   std::string_view text = BanglishLexicon::table();        // the lexicon as one text
//   auto it = BanglishLexicon::entries().find(Unicode::canonicalKey("মিটিং"));
//   if (it != BanglishLexicon::entries().end()) use(it->second.english);  // "meeting", always
//   for (const auto& ending : BanglishLexicon::endings()) { ... }  // longest-first table order
//   BanglishLexicon::isKorVerb("করছি");                        // true
//
// Keys of every spelling map are in canonical composition (Unicode::canonicalKey); look them up
// with a key in that form. BanglishScript.hpp does the conversion itself.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nelva::BanglishLexicon {

// When a Bangla spelling may turn back into its English word.
enum class Rule {
  always,  // wherever it is found, also with an ending attached
  kor,     // only before a form of করা or হওয়া; never with an ending
  bare,    // wherever it is found as it stands; never with an ending
  whole,   // only when it is the whole (one-word) text; never with an ending
};

struct Entry {
  std::string english;
  Rule rule = Rule::always;

  bool operator==(const Entry&) const = default;
};

// One Bangla ending: as heard, joined to the word (in canonical composition), and as written
// after the English word and a hyphen.
struct Ending {
  std::string attached;
  std::string written;
};

struct SpellingHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Bangla spelling (canonical composition) to its entry; find() takes a std::string_view.
using SpellingMap = std::unordered_map<std::string, Entry, SpellingHash, std::equal_to<>>;

// The lexicon as one text of lines "english[ ~rule] = spelling, spelling, ...", separated by "\n"
// with none after the last line.
std::string_view table();
// The lexicon parsed once from table().
const SpellingMap& entries();
// The endings in the order they are tried (longer endings before the shorter ones they end in).
std::span<const Ending> endings();

// Lines split at " = " (lines without exactly one are skipped); the English part trimmed of
// spaces and tabs with an optional "~kor", "~bare" or "~whole" rule cut off its end; every
// comma-separated spelling with its blanks collapsed, in canonical composition. A spelling keeps
// the first entry it was given.
SpellingMap parse(std::string_view text);

// Whether a word is a form of করা (to do: every word beginning with ক and র) or of হওয়া (to
// become: হয়েছে, হয়ে, হইছে, হইসে), in either composition.
bool isKorVerb(std::string_view word);

}  // namespace nelva::BanglishLexicon
