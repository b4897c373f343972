#pragma once

// The script of text, character by character: Bengali (the Bengali block, digits included, and
// the two dandas), Latin (letters of every other script, other marks and numbers) or neutral
// (blanks, ASCII digits, punctuation, symbols, controls). A character is classed by its first
// scalar alone. Pure functions; any thread.
//
//   ScriptRuns::dominantScript("আমি office");   // Script::latin (2 Bengali against 6 Latin)
//   for (const ScriptRun& run : ScriptRuns::split("hello আমি ok")) { use(run.script, run.text); }
//   if (ScriptRuns::containsBengali(text)) { ... }

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nelva {

enum class Script { bengali, latin };

struct ScriptRun {
  Script script = Script::latin;
  // The run's characters, with the neutral characters that follow them.
  std::string text;

  bool operator==(const ScriptRun&) const = default;
};

namespace ScriptRuns {

// The class of one character (by its first scalar); none for a neutral character or the empty
// text.
std::optional<Script> script(std::string_view character);
// Latin unless the text has more Bengali than Latin characters (so a tie, the empty text and a
// text of neutral characters only are Latin).
Script dominantScript(std::string_view text);
// Runs of one script; neutral characters join the run before them (leading ones the first run).
// A text of neutral characters only is one Latin run; the empty text gives no runs.
std::vector<ScriptRun> split(std::string_view text);
// True when at least one character is Bengali.
bool containsBengali(std::string_view text);
// True when the scalar is neutral: not Bengali, and White_Space, an ASCII digit, or of category
// P*, Sm, Sc, Sk, So, Zs, Cc or Cf.
bool isNeutral(char32_t scalar);

}  // namespace ScriptRuns

}  // namespace nelva
