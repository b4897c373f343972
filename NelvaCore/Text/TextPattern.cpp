/*
 * Compiles ICU regular expressions and runs them over UTF-8 text without converting it to UTF-16
 * first. Both ways of making a pattern go through build, and the compiled result is held by shared
 * pointer and not changed afterwards. Each search opens its own text wrapper and matcher, so
 * searches share no matching state. Finding, counting and replacing are all visitors on
 * forEachMatch; only the whole-text test asks the matcher directly.
 */
#include "NelvaCore/Text/TextPattern.hpp"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cctype>
#include <mutex>

namespace nelva {

struct TextPattern::Compiled {
  std::string source;
  std::unique_ptr<icu::RegexPattern> regex;
};

namespace {

// Owns a UText over UTF-8 bytes for the life of one search.
class UTF8Text {
 public:
  // The UText refers to the caller's bytes and does not copy them, so they must outlive this
  // object.
  explicit UTF8Text(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    utext_openUTF8(&utext_, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) {
      throw std::runtime_error(std::string("ICU utext_openUTF8 failed: ") + u_errorName(status));
    }
  }
  ~UTF8Text() { utext_close(&utext_); }
  // A copy would close the same UText state a second time.
  UTF8Text(const UTF8Text&) = delete;
  UTF8Text& operator=(const UTF8Text&) = delete;
  UText* get() { return &utext_; }

 private:
  UText utext_ = UTEXT_INITIALIZER;
};

std::unique_ptr<icu::RegexMatcher> makeMatcher(const icu::RegexPattern& regex, UTF8Text& input) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(regex.matcher(status));
  if (U_FAILURE(status) || !matcher) {
    throw std::runtime_error(std::string("ICU regex matcher failed: ") + u_errorName(status));
  }
  // The matcher is created without input, so this must come before any search. It reads through
  // the wrapper and the pattern, and both must outlive it; callers declare the wrapper before the
  // matcher, so it is destroyed after it.
  matcher->reset(input.get());
  return matcher;
}

}  // namespace

// Returns null for a pattern ICU rejects and describes the error when problem is given. The
// constructor turns null into an exception, and compile turns it into an empty optional.
std::shared_ptr<const TextPattern::Compiled> TextPattern::build(std::string_view pattern,
                                                                Options options,
                                                                std::string* problem) {
  uint32_t flags = 0;
  if (options.caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options.multiline) flags |= UREGEX_MULTILINE;
  if (options.dotMatchesLineBreaks) flags |= UREGEX_DOTALL;
  UTF8Text source(pattern);
  UParseError where{};
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexPattern> regex;
  {
    // ICU builds its shared character sets (\w, \p{...}, case closures) on first use behind
    // once-flags that ThreadSanitizer cannot see, ICU not being instrumented. Compiling one pattern
    // at a time makes every such first use visibly ordered before any later pattern; compiling is
    // rare next to matching.
    static std::mutex compiling;
    std::lock_guard lock(compiling);
    regex.reset(icu::RegexPattern::compile(source.get(), flags, where, status));
  }
  if (U_FAILURE(status) || !regex) {
    if (problem) {
      *problem = std::string(u_errorName(status)) + " at offset " + std::to_string(where.offset);
    }
    return nullptr;
  }
  auto compiled = std::make_shared<Compiled>();
  compiled->source = std::string(pattern);
  compiled->regex = std::move(regex);
  return compiled;
}

TextPattern::TextPattern(std::string_view pattern, Options options) {
  std::string problem;
  compiled_ = build(pattern, options, &problem);
  if (!compiled_) {
    throw TextPatternError("invalid pattern \"" + std::string(pattern) + "\": " + problem);
  }
}

std::optional<TextPattern> TextPattern::compile(std::string_view pattern, Options options) {
  auto compiled = build(pattern, options, nullptr);
  if (!compiled) return std::nullopt;
  return TextPattern(std::move(compiled));
}

std::string TextPattern::escaped(std::string_view literal) {
  std::string result;
  result.reserve(literal.size() * 2);
  for (char c : literal) {
    // The unsigned value is needed because bytes of non-ASCII text may be negative as char, which
    // std::isalnum does not accept. As an example, "a.b" becomes "a\.b".
    auto byte = static_cast<unsigned char>(c);
    // Every ASCII sign is quoted; letters, digits and non-ASCII text are literal in ICU syntax,
    // and a backslash before a letter or digit would make it a class or a back reference.
    bool sign = byte >= 0x21 && byte <= 0x7E && !std::isalnum(byte);
    if (sign) result.push_back('\\');
    result.push_back(c);
  }
  return result;
}

const std::string& TextPattern::pattern() const { return compiled_->source; }

void TextPattern::forEachMatch(std::string_view text,
                               const std::function<bool(const Match&)>& visit) const {
  UTF8Text input(text);
  auto matcher = makeMatcher(*compiled_->regex, input);
  UErrorCode status = U_ZERO_ERROR;
  const int32_t groupCount = matcher->groupCount();
  // ICU continues after the previous match and steps forward by itself after an empty one, so
  // matches do not overlap and the loop ends.
  while (matcher->find(status) && U_SUCCESS(status)) {
    Match match;
    // Over a UTF-8 UText, ICU's positions are byte offsets, so they index text directly: in "আ1"
    // the digit is found at offset 3, after the three bytes of the letter.
    auto start = static_cast<std::size_t>(matcher->start64(status));
    auto end = static_cast<std::size_t>(matcher->end64(status));
    match.offset = start;
    match.text = text.substr(start, end - start);
    match.groups.reserve(static_cast<std::size_t>(groupCount));
    for (int32_t group = 1; group <= groupCount; ++group) {
      int64_t groupStart = matcher->start64(group, status);
      int64_t groupEnd = matcher->end64(group, status);
      // ICU reports -1 for a group that took no part, which is kept apart from a group that
      // matched empty text. For "(a)|(b)" on "b", groups[0] is empty of value and groups[1] holds
      // "b".
      if (groupStart < 0 || groupEnd < groupStart) {
        match.groups.emplace_back(std::nullopt);
      } else {
        match.groups.emplace_back(text.substr(static_cast<std::size_t>(groupStart),
                                              static_cast<std::size_t>(groupEnd - groupStart)));
      }
    }
    // A search only fails on ICU's own resource limits (its backtracking stack); the text after
    // that point then counts as unmatched.
    if (U_FAILURE(status) || !visit(match)) return;
  }
}

std::optional<TextPattern::Match> TextPattern::firstMatch(std::string_view text) const {
  std::optional<Match> first;
  forEachMatch(text, [&](const Match& match) {
    first = match;
    // Returning false ends the search, so the rest of the text is not scanned.
    return false;
  });
  return first;
}

std::vector<TextPattern::Match> TextPattern::allMatches(std::string_view text) const {
  std::vector<Match> matches;
  forEachMatch(text, [&](const Match& match) {
    matches.push_back(match);
    return true;
  });
  return matches;
}

bool TextPattern::found(std::string_view text) const { return firstMatch(text).has_value(); }

// Overlapping occurrences count once: "aa" is found twice in "aaaa", not three times.
std::size_t TextPattern::count(std::string_view text) const {
  std::size_t n = 0;
  forEachMatch(text, [&](const Match&) {
    ++n;
    return true;
  });
  return n;
}

// This is not the same as comparing the first match with the text: "a|ab" on "ab" first finds "a",
// but here ICU goes on to the alternative that reaches the end. A failed search answers false.
bool TextPattern::matchesWhole(std::string_view text) const {
  UTF8Text input(text);
  auto matcher = makeMatcher(*compiled_->regex, input);
  UErrorCode status = U_ZERO_ERROR;
  bool whole = matcher->matches(status);
  return U_SUCCESS(status) && whole;
}

std::string TextPattern::replacingAll(std::string_view text, std::string_view replacement) const {
  // The replacement goes in literally; "$1" is not expanded to a group.
  return replacingAll(text, [&](const Match&) { return std::string(replacement); });
}

std::string TextPattern::replacingAll(
    std::string_view text, const std::function<std::string(const Match&)>& replace) const {
  std::string result;
  result.reserve(text.size());
  // Everything in text before this offset is already in the result, replaced or copied. Replacing
  // "b" by "X" in "abc" copies "a", adds "X", sets this to 2 and leaves "c" for the final append.
  std::size_t copied = 0;
  forEachMatch(text, [&](const Match& match) {
    result.append(text, copied, match.offset - copied);
    result += replace(match);
    copied = match.offset + match.text.size();
    return true;
  });
  // Adds the tail after the last match, which is the whole text when nothing matched and the
  // unsearched rest when ICU stopped early.
  result.append(text, copied, std::string_view::npos);
  return result;
}

}  // namespace nelva
