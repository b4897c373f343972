#pragma once

// The command line of the nelva host: `nelva dictate FILE [--language english|bangla|auto]
// [--level verbatim|clean|polished] [--report]`, `nelva phone serve [--address ADDRESS]
// [--port PORT]` and `nelva phone dictate LINK FILE [--language english|bangla|auto]
// [--report]`, options before or after the other arguments. A command line that cannot run is a
// UsageError whose text is the one line the user sees.
//
//   DictateRequest request = parseCommandLine({"dictate", "talk.wav", "--report"});
//   request.language;   // LanguageChoice::english unless asked otherwise
//   HostCommand command = parseCommand({"phone", "serve", "--port", "52000"});
//
// Pure: reads no file and no environment.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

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

// Serve phones as the Mac: listen (on every address, or the one given; on the port given, or a
// free one), advertise, and print the pairing link of a new phone.
struct PhoneServeRequest {
  std::string address;     // empty: every address
  std::uint16_t port = 0;  // 0: a free one
};

// Be the phone: pair from the link, stream the file as one dictation, print the text.
struct PhoneDictateRequest {
  std::string link;
  std::filesystem::path file;
  LanguageChoice language = LanguageChoice::english;
  // Print the dictation's timing report as JSON after the text.
  bool report = false;
};

using HostCommand = std::variant<DictateRequest, PhoneServeRequest, PhoneDictateRequest>;

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name.
DictateRequest parseCommandLine(std::span<const std::string_view> arguments);

// Any of the commands.
HostCommand parseCommand(std::span<const std::string_view> arguments);

// The synopsis, for the end of a usage message.
std::string_view usage();

}  // namespace nelva::host
