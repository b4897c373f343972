#pragma once

// Hotword lines for the streaming Bangla recogniser, which biases its beam search towards them:
// the Bangla-script written forms of the enabled dictionary entries that are not English-only,
// each on its own line, optionally followed by " :" and a score with one decimal. Lines keep the
// precomposed nukta letters (য়, ড়, ঢ়) the recogniser's vocabulary uses, so the written text is
// never brought to canonical composition (which would take them apart again). Pure functions;
// any thread.
//
//   auto lines = HotwordExporter::lines(dictionary.entries, 1.5f);   // "গুলশান :1.5", ...
//   HotwordExporter::write(lines, paths.hotwordsFile);               // atomic; throws

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/DictionaryEntry.hpp"

namespace nelva::HotwordExporter {

// The hotword spelling of a text: its words joined with single spaces, nukta letters
// precomposed.
std::string normalize(std::string_view text);

// One line per enabled, not English-only entry whose normalized written form is all Bengali
// (blanks, digits and punctuation aside), in entry order, each text once. A score is written as
// "%.1f" writes it, whatever the locale.
std::vector<std::string> lines(const std::vector<DictionaryEntry>& entries,
                               std::optional<float> score = std::nullopt);

// The lines joined by "\n" with one after the last (an empty list gives an empty file), written
// atomically. Throws std::system_error, leaving an earlier file whole.
void write(std::span<const std::string> lines, const std::filesystem::path& path);

}  // namespace nelva::HotwordExporter
