#include "CommandLine.hpp"

#include <optional>
#include <string>

namespace nelva::host {

namespace {

[[noreturn]] void refuse(const std::string& problem) {
  throw UsageError(problem + " (usage: " + std::string(usage()) + ")");
}

template <class Value, class Parse>
Value optionValue(std::span<const std::string_view> arguments, std::size_t& at,
                  std::string_view option, std::string_view allowed, Parse parse) {
  if (at + 1 >= arguments.size())
    refuse(std::string(option) + " needs a value: " + std::string(allowed));
  const std::string_view text = arguments[++at];
  std::optional<Value> value = parse(text);
  if (!value) {
    refuse("unknown value \"" + std::string(text) + "\" for " + std::string(option) + ": " +
           std::string(allowed));
  }
  return *value;
}

}  // namespace

std::string_view usage() {
  return "nelva dictate FILE [--language english|bangla|auto] [--level verbatim|clean|polished] "
         "[--report]";
}

DictateRequest parseCommandLine(std::span<const std::string_view> arguments) {
  if (arguments.empty()) refuse("no command given");
  if (arguments[0] != "dictate") refuse("unknown command \"" + std::string(arguments[0]) + "\"");
  DictateRequest request;
  bool haveFile = false;
  for (std::size_t at = 1; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--language") {
      request.language = optionValue<LanguageChoice>(
          arguments, at, argument, "english, bangla or auto",
          [](std::string_view text) { return parseEnum<LanguageChoice>(text); });
    } else if (argument == "--level") {
      request.level = optionValue<CleanupLevel>(
          arguments, at, argument, "verbatim, clean or polished",
          [](std::string_view text) { return parseEnum<CleanupLevel>(text); });
    } else if (argument == "--report") {
      request.report = true;
    } else if (argument.starts_with("-")) {
      refuse("unknown option " + std::string(argument));
    } else if (haveFile) {
      refuse("more than one file: " + request.file.string() + " and " + std::string(argument));
    } else {
      request.file = std::filesystem::path(argument);
      haveFile = true;
    }
  }
  if (!haveFile) refuse("no sound file given");
  return request;
}

}  // namespace nelva::host
