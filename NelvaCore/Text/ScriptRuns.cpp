/*
 * Classes each character by its first scalar and builds counts, runs and a Bengali test on that
 * one decision. The scalar tests come first, script wraps them for whole characters, and the text
 * functions walk the text character by character. A neutral character has no script, so it never
 * counts and never starts a new run after another.
 */
#include "NelvaCore/Text/ScriptRuns.hpp"

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::ScriptRuns {

namespace {

bool isBengaliScalar(char32_t c) {
  return (c >= 0x0980 && c <= 0x09FF) || c == 0x0964 || c == 0x0965;
}

}  // namespace

bool isNeutral(char32_t scalar) {
  // This test must come first: the dandas are punctuation by category and would otherwise be
  // neutral.
  if (isBengaliScalar(scalar)) return false;
  if (scalar >= U'0' && scalar <= U'9') return true;
  // Covers the line and paragraph separators, whose categories are absent from the set below.
  if (Unicode::isWhiteSpace(scalar)) return true;
  using Unicode::GeneralCategory;
  static const Unicode::ScalarSet neutralCategories{
      GeneralCategory::Pc, GeneralCategory::Pd, GeneralCategory::Ps, GeneralCategory::Pe,
      GeneralCategory::Pi, GeneralCategory::Pf, GeneralCategory::Po, GeneralCategory::Sm,
      GeneralCategory::Sc, GeneralCategory::Sk, GeneralCategory::So, GeneralCategory::Zs,
      GeneralCategory::Cc, GeneralCategory::Cf};
  return neutralCategories.contains(scalar);
}

namespace {

std::optional<Script> scriptOfScalar(char32_t scalar) {
  if (isBengaliScalar(scalar)) return Script::bengali;
  if (isNeutral(scalar)) return std::nullopt;
  return Script::latin;
}

}  // namespace

std::optional<Script> script(std::string_view character) {
  auto first = Unicode::firstScalar(character);
  if (!first) return std::nullopt;
  return scriptOfScalar(*first);
}

Script dominantScript(std::string_view text) {
  std::size_t bengali = 0;
  std::size_t latin = 0;
  Unicode::forEachGrapheme(text, [&](std::string_view character) {
    auto kind = script(character);
    if (kind == Script::bengali) ++bengali;
    if (kind == Script::latin) ++latin;
    return true;
  });
  return latin >= bengali ? Script::latin : Script::bengali;
}

std::vector<ScriptRun> split(std::string_view text) {
  std::vector<ScriptRun> runs;
  // Holds leading neutral characters until a script is known: "(আমি) ok" gives the Bengali run
  // "(আমি) " and the Latin run "ok". Joined in order, the runs give back the text.
  std::string pending;
  for (std::string_view character : Unicode::graphemes(text)) {
    auto kind = script(character);
    if (!kind) {
      if (runs.empty()) {
        pending += character;
      } else {
        runs.back().text += character;
      }
    } else if (runs.empty()) {
      runs.push_back(ScriptRun{*kind, pending + std::string(character)});
      pending.clear();
    } else if (runs.back().script == *kind) {
      runs.back().text += character;
    } else {
      runs.push_back(ScriptRun{*kind, std::string(character)});
    }
  }
  if (runs.empty() && !pending.empty()) runs.push_back(ScriptRun{Script::latin, pending});
  return runs;
}

bool containsBengali(std::string_view text) {
  // Most texts hold no Bengali scalar at all; only those need to be cut into characters.
  bool anyBengaliScalar = false;
  for (Unicode::Scalar s : Unicode::Scalars(text)) {
    if (isBengaliScalar(s.value)) {
      anyBengaliScalar = true;
      break;
    }
  }
  if (!anyBengaliScalar) return false;
  // A Bengali scalar alone does not settle it: a Bengali sign attached to a Latin letter belongs
  // to a character classed as Latin. The walk stops at the first Bengali character.
  bool found = false;
  Unicode::forEachGrapheme(text, [&](std::string_view character) {
    found = script(character) == Script::bengali;
    return !found;
  });
  return found;
}

}  // namespace nelva::ScriptRuns
