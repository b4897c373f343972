#include "NelvaCore/Text/Digits.hpp"

#include "NelvaCore/Text/ScriptRuns.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::Digits {

namespace {

constexpr char32_t asciiZero = U'0';
constexpr char32_t bengaliZero = U'\u09E6';

}  // namespace

std::string map(std::string_view text, char32_t from, char32_t to) {
  std::string result;
  result.reserve(text.size() + text.size() / 2);
  for (Unicode::Scalar s : Unicode::Scalars(text)) {
    if (s.value >= from && s.value <= from + 9) {
      Unicode::appendScalar(result, to + (s.value - from));
    } else {
      // Copied as bytes, so that anything unreadable passes through untouched.
      result.append(text.substr(s.offset, s.size));
    }
  }
  return result;
}

std::string toBangla(std::string_view text) { return map(text, asciiZero, bengaliZero); }

std::string toLatin(std::string_view text) { return map(text, bengaliZero, asciiZero); }

std::string apply(std::string_view text, Style style) {
  switch (style) {
    case Style::bangla: return toBangla(text);
    case Style::latin: return toLatin(text);
    case Style::matchScript:
      return ScriptRuns::dominantScript(text) == Script::latin ? toLatin(text) : toBangla(text);
  }
  return std::string(text);
}

}  // namespace nelva::Digits
