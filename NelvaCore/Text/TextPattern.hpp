#pragma once

// Regular expressions for every text rule, in ICU syntax and with ICU's Unicode-aware classes
// (\w, \b, \s and \p{...} know every script, which the standard library's ASCII-only classes do
// not; no other regex engine is used in this library). A compiled pattern is immutable and may be
// used from any number of threads at once; each search makes its own matcher.
//
// Constant patterns are compiled once, on first use, into a function-local static (C++ makes its
// initialisation safe for concurrent first callers); a fault in such a pattern is a programming
// error and throws TextPatternError. Patterns built at run time from outside text use compile(),
// which gives none instead, and escaped() to take a text literally.
//
//   bool mentionsMeeting(std::string_view text) {
//     static const TextPattern link(R"(https?://meet\.example\.com/[a-z-]+)",
//                                   {.caseInsensitive = true});
//     return link.found(text);
//   }
//
//   auto word = TextPattern::compile("(?<![\\p{L}\\p{M}\\p{N}])" + TextPattern::escaped(heard) +
//                                    "(?![\\p{L}\\p{M}\\p{N}])", {.caseInsensitive = true});
//   if (word) text = word->replacingAll(text, written);            // `written` taken literally
//   if (auto m = word->firstMatch(text)) use(m->offset, m->text);  // byte offset, matched view
//
// Offsets are byte offsets into the UTF-8 text searched; they order matches exactly as UTF-16
// offsets would.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nelva {

class TextPatternError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct TextPatternOptions {
  bool caseInsensitive = false;
  // "^" and "$" also match at line breaks inside the text.
  bool multiline = false;
  // "." also matches line breaks.
  bool dotMatchesLineBreaks = false;
};

class TextPattern {
 public:
  using Options = TextPatternOptions;

  struct Match {
    std::size_t offset = 0;  // byte offset of the match in the searched text
    std::string_view text;   // the matched part of the searched text
    // Capture groups 1, 2, ...: none for a group that took no part in the match.
    std::vector<std::optional<std::string_view>> groups;
  };

  // Compiles a constant pattern; throws TextPatternError when it is not a valid pattern.
  explicit TextPattern(std::string_view pattern, Options options = {});
  // Compiles a pattern made at run time; none when it is not a valid pattern.
  static std::optional<TextPattern> compile(std::string_view pattern, Options options = {});
  // A pattern that matches the text literally.
  static std::string escaped(std::string_view literal);

  // The leftmost match; none when there is none.
  std::optional<Match> firstMatch(std::string_view text) const;
  // Every match, left to right, not overlapping.
  std::vector<Match> allMatches(std::string_view text) const;
  bool found(std::string_view text) const;
  std::size_t count(std::string_view text) const;
  // True when the pattern matches the whole text.
  bool matchesWhole(std::string_view text) const;
  // Every match replaced by `replacement`, taken literally ("$1" stays "$1").
  std::string replacingAll(std::string_view text, std::string_view replacement) const;
  // Every match replaced by what `replace` makes of it.
  std::string replacingAll(std::string_view text,
                           const std::function<std::string(const Match&)>& replace) const;

  // The pattern text as compiled.
  const std::string& pattern() const;

 private:
  struct Compiled;
  explicit TextPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  static std::shared_ptr<const Compiled> build(std::string_view pattern, Options options,
                                               std::string* problem);
  // Calls visit for each match until it returns false.
  void forEachMatch(std::string_view text, const std::function<bool(const Match&)>& visit) const;

  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace nelva
