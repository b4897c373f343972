#pragma once

// The command line of the nelva host: `nelva dictate FILE [--language english|bangla|auto]
// [--level verbatim|clean|polished] [--report]`, options before or after the file. A command
// line that cannot run is a UsageError whose text is the one line the user sees.
//
//   DictateRequest request = parseCommandLine({"dictate", "talk.wav", "--report"});
//   request.language;   // LanguageChoice::english unless asked otherwise
//
// Pure: reads no file and no environment.

#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "NelvaCore/Dictation/LanguageChoice.hpp"
#include "NelvaCore/Text/RuleCleaner.hpp"

namespace nelva::host {

struct DictateRequest {
  std::filesystem::path file;
  LanguageChoice language = LanguageChoice::english;
  CleanupLevel level = CleanupLevel::clean;
  // Print the pipeline's report of the dictation as JSON after the text.
  bool report = false;
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name.
DictateRequest parseCommandLine(std::span<const std::string_view> arguments);

// The synopsis, for the end of a usage message.
std::string_view usage();

}  // namespace nelva::host
