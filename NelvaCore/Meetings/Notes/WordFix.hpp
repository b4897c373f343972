#pragma once

// Correcting a word that speech recognition got wrong, after the meeting: the heard form and the
// written form, the heard form matched as a whole word without regard to letter case, in English
// and Bangla alike (no letter, mark, digit, zero-width joiner or non-joiner right before or
// after it; canonically equal spellings match). The record operations count a heard word in a
// meeting and apply a fix to one token or to the whole meeting; the caller saves the record.
//
//   auto fix = WordFix::make(" teh. ", "the");          // (teh, the)
//   occurrences(record, *fix);                          // in titles, lines and notes
//   apply(record, *fix, line.id, 2, /*everywhere=*/true);
//   auto [written, heard] = fix->dictionaryForms();     // for the personal dictionary
//
// Pure functions and values; a fix may be shared between threads, a record may not.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Text/TextPattern.hpp"

namespace nelva {

class WordFix {
 public:
  struct DictionaryForms {
    std::string written;
    std::string heard;

    bool operator==(const DictionaryForms&) const = default;
  };

  // The heard text trimmed of white space and then of punctuation, the written text trimmed of
  // white space only; none when either is empty or the two are the same text (a fix of letter
  // case alone is a fix).
  static std::optional<WordFix> make(std::string_view heard, std::string_view written);

  const std::string& heard() const { return heard_; }
  const std::string& written() const { return written_; }

  // Non-overlapping whole-word matches of the heard form.
  std::size_t count(std::string_view text) const;
  // Every match replaced by the written form exactly as typed ("$1" stays "$1"). A text with no
  // match comes back as it was; a changed text comes back in canonical (NFC) form.
  std::string apply(std::string_view text) const;
  // The pair for the personal dictionary: the forms without a shared Bangla ending after their
  // last hyphen ("X-এর" → "X"), when both stems are left and differ; else the whole forms.
  DictionaryForms dictionaryForms() const;

  bool operator==(const WordFix& other) const {
    return heard_ == other.heard_ && written_ == other.written_;
  }

 private:
  WordFix(std::string heard, std::string written);
  friend std::size_t occurrences(const MeetingRecord& record, std::string_view word);

  std::string heard_;
  std::string written_;
  // Compiled once per fix; none when the pattern would not compile (then nothing matches).
  std::optional<TextPattern> pattern_;
};

// How often the fix's heard form occurs in the record: its title, the lines' texts, the items of
// the chunk and section notes, and each notes version's title and items. User notes, names,
// calendar data and the extras are not searched.
std::size_t occurrences(const MeetingRecord& record, const WordFix& fix);
// The same for a bare word, trimmed of white space and then of punctuation; 0 when nothing is
// left.
std::size_t occurrences(const MeetingRecord& record, std::string_view word);

// Applies the fix to the token at `token` (from 0) of the line with the id, or with `everywhere`
// to every text occurrences() searches. False, changing nothing, when there is no such line or
// token or the token does not hold the heard form. Applied to the token alone, the line's tokens
// are joined again with single spaces.
bool apply(MeetingRecord& record, const WordFix& fix, std::string_view lineID, std::int64_t token,
           bool everywhere);

}  // namespace nelva
