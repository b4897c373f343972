/*
 * Turns dictionary entries into hotword lines and writes them to disk. Each written form passes
 * through normalize, then a script check, then a set of texts already taken, and only then gets
 * the score suffix. The file is built whole in memory before the single atomic write.
 */
#include "NelvaCore/Text/HotwordExporter.hpp"

#include <algorithm>
#include <charconv>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Text/BanglaNormalization.hpp"
#include "NelvaCore/Text/ScriptRuns.hpp"
#include "NelvaCore/Text/TextTokens.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::HotwordExporter {

namespace {

// "%.1f" without the C library's locale: to_chars with a precision formats as printf does in
// the "C" locale (a float widens to double exactly, so the rounding is the same).
std::string oneDecimal(float score) {
  // The largest float in fixed notation needs 39 digits, a sign, a point and one decimal, 42
  // characters, so 64 cannot run out and the error code needs no check.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(score),
                                    std::chars_format::fixed, 1);
  return std::string(buffer, result.ptr);
}

// No runs at all also passes, so lines turns empty text away itself.
bool allBengali(std::string_view text) {
  const auto runs = ScriptRuns::split(text);
  return std::all_of(runs.begin(), runs.end(),
                     [](const ScriptRun& run) { return run.script == Script::bengali; });
}

}  // namespace

std::string normalize(std::string_view text) {
  return BanglaNormalization::precomposeNukta(
      TextTokens::joinWithSpaces(Unicode::splitAtWhitespace(text)));
}

std::vector<std::string> lines(const std::vector<DictionaryEntry>& entries,
                               std::optional<float> score) {
  const std::string scoreText = score ? " :" + oneDecimal(*score) : std::string();
  std::vector<std::string> result;
  Unicode::CanonicalTextSet taken;
  for (const DictionaryEntry& entry : entries) {
    if (!entry.enabled || entry.language == EntryLanguage::english) continue;
    std::string text = normalize(entry.written);
    if (text.empty() || !allBengali(text)) continue;
    // The set must see the text before the move below empties it; a repeat is dropped, so the
    // earliest entry's spelling stays.
    if (!taken.insert(text)) continue;
    result.push_back(std::move(text) + scoreText);
  }
  return result;
}

void write(std::span<const std::string> lines, const std::filesystem::path& path) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text.push_back('\n');
  }
  writeFileAtomically(path, text);
}

}  // namespace nelva::HotwordExporter
