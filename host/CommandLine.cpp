#include "CommandLine.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace nelva::host {

namespace {

[[noreturn]] void refuse(const std::string& problem) { throw UsageError(problem); }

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

// An option's text that must not be empty.
std::optional<std::string> nonEmpty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::optional<std::uint16_t> portNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A positive number of seconds, "90" or "2.5", read the same in every locale.
std::optional<double> positiveSeconds(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

LanguageChoice dictationLanguage(std::span<const std::string_view> arguments, std::size_t& at) {
  return optionValue<LanguageChoice>(
      arguments, at, arguments[at], "english, bangla or auto",
      [](std::string_view text) { return parseEnum<LanguageChoice>(text); });
}

HostCommand parseDictate(std::span<const std::string_view> arguments) {
  DictateRequest request;
  bool haveFile = false;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--language") {
      request.language = dictationLanguage(arguments, at);
    } else if (argument == "--level") {
      request.level = optionValue<CleanupLevel>(
          arguments, at, argument, "verbatim, clean or polished",
          [](std::string_view text) { return parseEnum<CleanupLevel>(text); });
    } else if (argument == "--report") {
      request.report = true;
    } else if (argument == "--mic") {
      request.microphone = true;
    } else if (argument == "--device") {
      request.device = optionValue<std::string>(arguments, at, argument,
                                                "a microphone of nelva devices", nonEmpty);
    } else if (argument == "--seconds") {
      request.seconds = optionValue<double>(arguments, at, argument, "a number of seconds above 0",
                                            positiveSeconds);
    } else if (argument.starts_with("-")) {
      refuse("unknown option " + std::string(argument));
    } else if (haveFile) {
      refuse("more than one file: " + request.file.string() + " and " + std::string(argument));
    } else {
      request.file = std::filesystem::path(argument);
      haveFile = true;
    }
  }
  if (request.microphone && haveFile) {
    refuse("dictate takes a sound file or --mic, not both: " + request.file.string());
  }
  if (!request.microphone && !request.device.empty()) refuse("--device is for --mic only");
  if (!request.microphone && request.seconds) refuse("--seconds is for --mic only");
  if (!request.microphone && !haveFile) refuse("no sound file given (or --mic for the microphone)");
  return request;
}

HostCommand parseDevices(std::span<const std::string_view> arguments) {
  if (!arguments.empty()) refuse("unexpected argument " + std::string(arguments[0]));
  return DevicesRequest{};
}

HostCommand parseServe(std::span<const std::string_view> arguments) {
  PhoneServeRequest request;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--address") {
      request.address = optionValue<std::string>(arguments, at, argument,
                                                 "a local address such as 127.0.0.1", nonEmpty);
    } else if (argument == "--port") {
      request.port = optionValue<std::uint16_t>(arguments, at, argument, "0 to 65535", portNumber);
    } else {
      refuse("unexpected argument " + std::string(argument) + " for phone serve");
    }
  }
  return request;
}

// The pairing link of a phone command: an argument, "-" for standard input, --link-file FILE or
// --link-env NAME. An option it does not know is left to the command (returns false).
struct LinkArguments {
  std::optional<LinkSource> named;  // --link-file or --link-env
  std::vector<std::string_view> positional;

  bool take(std::span<const std::string_view> arguments, std::size_t& at) {
    const std::string_view argument = arguments[at];
    if (argument != "--link-file" && argument != "--link-env") {
      if (argument.starts_with("--")) return false;
      positional.push_back(argument);
      return true;
    }
    if (named) refuse("one pairing link only: --link-file or --link-env, once");
    const bool file = argument == "--link-file";
    named =
        LinkSource{.kind = file ? LinkSource::Kind::file : LinkSource::Kind::environment,
                   .value = optionValue<std::string>(
                       arguments, at, argument,
                       file ? "a file holding the link" : "the name of a variable holding the link",
                       nonEmpty)};
    return true;
  }

  // The link, and the sound files that follow it (between one and most of them).
  std::pair<LinkSource, std::vector<std::filesystem::path>> finish(std::string_view command,
                                                                   std::size_t most) const {
    std::span<const std::string_view> files(positional);
    LinkSource link;
    if (named) {
      link = *named;
    } else if (!files.empty()) {
      link = files[0] == "-"
                 ? LinkSource{.kind = LinkSource::Kind::standardInput}
                 : LinkSource{.kind = LinkSource::Kind::argument, .value = std::string(files[0])};
      files = files.subspan(1);
    }
    if ((!named && positional.empty()) || files.empty() || files.size() > most) {
      const std::string what = most == 1 ? "a sound file" : "one or two sound files";
      refuse(std::string(command) +
             (named ? " needs " + what + " after the link option"
                    : " needs a pairing link (or - to read it from standard input) and " + what));
    }
    return {link, std::vector<std::filesystem::path>(files.begin(), files.end())};
  }
};

HostCommand parsePhoneDictate(std::span<const std::string_view> arguments) {
  PhoneDictateRequest request;
  LinkArguments link;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--language") {
      request.language = dictationLanguage(arguments, at);
    } else if (argument == "--report") {
      request.report = true;
    } else if (!link.take(arguments, at)) {
      refuse("unknown option " + std::string(argument));
    }
  }
  auto [source, files] = link.finish("phone dictate", 1);
  request.link = source;
  request.file = files.front();
  return request;
}

HostCommand parsePhoneUpload(std::span<const std::string_view> arguments) {
  PhoneUploadRequest request;
  LinkArguments link;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--language") {
      request.language = dictationLanguage(arguments, at);
    } else if (!link.take(arguments, at)) {
      refuse("unknown option " + std::string(argument));
    }
  }
  std::tie(request.link, request.files) = link.finish("phone upload", 2);
  return request;
}

HostCommand parseRead(std::span<const std::string_view> arguments) {
  ReadRequest request;
  std::vector<std::string_view> positional;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--file") {
      request.file = std::filesystem::path(
          optionValue<std::string>(arguments, at, argument, "a text file", nonEmpty));
    } else if (argument == "--meeting") {
      request.meeting = optionValue<std::string>(arguments, at, argument, "a meeting ID", nonEmpty);
    } else if (argument == "--voice") {
      request.voice = optionValue<std::string>(arguments, at, argument, "a voice name", nonEmpty);
    } else if (argument == "--language") {
      request.language = optionValue<ReadLanguage>(
          arguments, at, argument, "english or bangla",
          [](std::string_view text) { return parseEnum<ReadLanguage>(text); });
    } else if (argument == "--out") {
      request.out = std::filesystem::path(
          optionValue<std::string>(arguments, at, argument, "a WAV file", nonEmpty));
    } else if (argument.starts_with("--")) {
      refuse("unknown option " + std::string(argument));
    } else {
      positional.push_back(argument);
    }
  }
  const int sources =
      int(!positional.empty()) + int(!request.file.empty()) + int(!request.meeting.empty());
  if (sources != 1) refuse("read needs one of: a text, --file FILE or --meeting ID");
  if (positional.size() > 1) refuse("read takes the text as one argument (quote it)");
  if (!positional.empty()) request.text = std::string(positional[0]);
  if (request.out.empty()) refuse("read needs --out OUT.wav");
  return request;
}

HostCommand parseMascot(std::span<const std::string_view> arguments) {
  MascotRequest request;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--character") {
      request.character =
          optionValue<std::string>(arguments, at, argument, "a character ID", nonEmpty);
    } else if (argument == "--mood") {
      request.mood = optionValue<std::string>(arguments, at, argument, "a mood", nonEmpty);
    } else if (argument.starts_with("--")) {
      refuse("unknown option " + std::string(argument));
    } else if (!request.out.empty()) {
      refuse("mascot takes one output file");
    } else {
      request.out = std::filesystem::path(argument);
    }
  }
  if (request.out.empty()) refuse("mascot needs an output file OUT.png");
  return request;
}

// --notes-language: the notes' own language, apart from the spoken one.
std::optional<NotesLanguageChoice> notesLanguageChoice(std::string_view text) {
  if (text == "roman") return NotesLanguageChoice::romanBanglish;
  if (text == "sameAsMeeting" || text == "romanBanglish") return std::nullopt;
  return parseEnum<NotesLanguageChoice>(text);
}

constexpr std::string_view notesLanguages = "english, bangla, banglish or roman";

void addExport(std::vector<MeetingExportKind>& exports, std::span<const std::string_view> arguments,
               std::size_t& at) {
  const auto kind = optionValue<MeetingExportKind>(
      arguments, at, arguments[at], "md, txt, pdf, json or mail",
      [](std::string_view text) { return parseEnum<MeetingExportKind>(text); });
  if (std::find(exports.begin(), exports.end(), kind) == exports.end()) exports.push_back(kind);
}

MeetingActionRequest parseMeetingAction(MeetingAction action, std::string_view name,
                                        std::span<const std::string_view> arguments) {
  MeetingActionRequest request{.action = action};
  const bool exports = action == MeetingAction::export_ || action == MeetingAction::resume;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--export" && exports) {
      addExport(request.exports, arguments, at);
    } else if (argument == "--out" && exports) {
      request.out = std::filesystem::path(
          optionValue<std::string>(arguments, at, argument, "a folder", nonEmpty));
    } else if (argument == "--language" && action == MeetingAction::resume) {
      request.language = optionValue<MeetingLanguage>(
          arguments, at, argument, "english, bangla or banglish",
          [](std::string_view text) { return parseEnum<MeetingLanguage>(text); });
    } else if (argument == "--notes-language" && action == MeetingAction::resume) {
      request.notesLanguage = optionValue<NotesLanguageChoice>(arguments, at, argument,
                                                               notesLanguages, notesLanguageChoice);
    } else if (argument == "--prefer" && action == MeetingAction::merge) {
      request.prefer = optionValue<std::string>(arguments, at, argument, "a meeting ID", nonEmpty);
    } else if (argument.starts_with("-")) {
      refuse("unknown option " + std::string(argument) + " for meeting " + std::string(name));
    } else {
      request.ids.emplace_back(argument);
    }
  }
  if (action == MeetingAction::merge) {
    if (request.ids.size() < 2) refuse("meeting merge needs two meeting IDs or more");
  } else if (request.ids.size() != 1) {
    refuse("meeting " + std::string(name) + " needs one meeting ID");
  }
  if (action == MeetingAction::export_ && request.exports.empty()) {
    refuse("meeting export needs --export md|txt|pdf|json|mail");
  }
  return request;
}

template <MeetingAction action>
HostCommand parseMeetingActionOf(std::span<const std::string_view> arguments) {
  constexpr std::string_view names[] = {"show", "export", "delete", "resume", "merge"};
  return parseMeetingAction(action, names[static_cast<int>(action)], arguments);
}

HostCommand parseModels(std::span<const std::string_view> arguments) {
  if (!arguments.empty()) refuse("unexpected argument " + std::string(arguments[0]));
  return ModelsRequest{};
}

HostCommand parseMeeting(std::span<const std::string_view> arguments) {
  MeetingRequest request;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const std::string_view argument = arguments[at];
    if (argument == "--title") {
      request.title = optionValue<std::string>(arguments, at, argument, "a title", nonEmpty);
    } else if (argument == "--language") {
      request.language = optionValue<MeetingLanguage>(
          arguments, at, argument, "english, bangla or banglish",
          [](std::string_view text) { return parseEnum<MeetingLanguage>(text); });
    } else if (argument == "--notes-language") {
      request.notesLanguage = optionValue<NotesLanguageChoice>(arguments, at, argument,
                                                               notesLanguages, notesLanguageChoice);
    } else if (argument == "--export") {
      addExport(request.exports, arguments, at);
    } else if (argument == "--out") {
      request.out = std::filesystem::path(
          optionValue<std::string>(arguments, at, argument, "a folder", nonEmpty));
    } else if (argument == "--verbose") {
      request.verbose = true;
    } else if (argument.starts_with("-")) {
      refuse("unknown option " + std::string(argument));
    } else {
      request.files.emplace_back(argument);
    }
  }
  if (request.files.empty()) refuse("meeting needs a sound file");
  if (request.files.size() > 2) refuse("meeting takes at most two sound files: ME and THEM");
  return request;
}

HostCommand parseMeetings(std::span<const std::string_view> arguments) {
  if (!arguments.empty()) refuse("unexpected argument " + std::string(arguments[0]));
  return MeetingsRequest{};
}

constexpr CommandDefinition commandTable[] = {
    {.name = "dictate",
     .synopsis = "FILE|--mic [--device NAME] [--seconds N] [--language english|bangla|auto] "
                 "[--level verbatim|clean|polished] [--report]",
     .summary = "dictate a sound file or the microphone; the text goes to standard output",
     .details =
         "  FILE              a sound file (WAV, FLAC, ...) played as the microphone\n"
         "  --mic             the microphone instead: speak, then press Enter (or end standard\n"
         "                    input, or Ctrl-C) to finish\n"
         "  --device NAME     the microphone to use (see nelva devices); the default one else\n"
         "  --seconds N       stop listening after N seconds at the latest\n"
         "  --language L      english (the default), bangla, or auto: the language of the\n"
         "                    last dictation, Bangla the first time (Bangla needs its model:\n"
         "                    see nelva models)\n"
         "  --level L         how much the text is cleaned up: verbatim, clean (the default) or\n"
         "                    polished\n"
         "  --report          print the dictation's report as JSON after the text\n"
         "\nWhen standard output takes nothing, the text goes to the desktop clipboard (wl-copy,\n"
         "xclip or xsel) or else to the clipboard file, and the exit status is 1.\n",
     .parse = parseDictate},
    {.name = "devices",
     .synopsis = "",
     .summary = "list the microphones, as names for dictate --device",
     .details = "",
     .parse = parseDevices},
    {.name = "meeting",
     .synopsis = "ME.wav [THEM.wav] [--title TITLE] [--language english|bangla|banglish] "
                 "[--notes-language english|bangla|banglish|roman] "
                 "[--export md|txt|pdf|json|mail]... [--out DIR] [--verbose]",
     .summary = "make a recorded call into a meeting with a transcript and notes",
     .details =
         "  ME.wav [THEM.wav] one file per voice, or one file whose left channel is you and\n"
         "                    whose right channel is the others\n"
         "  --title TITLE     the meeting's title (else the notes give one)\n"
         "  --language L      english (the default), bangla, or banglish for a mix\n"
         "  --notes-language L  the notes' language: english, bangla, banglish or roman\n"
         "                    (romanised Banglish); the spoken language by default\n"
         "  --export KIND     also write the meeting as md, txt, pdf, json or mail (repeatable)\n"
         "  --out DIR         where the exports go (the current folder by default)\n"
         "  --verbose         name the library's part in each of its warnings, and give a\n"
         "                    text model that did not answer in the transfer's own words\n",
     .parse = parseMeeting},
    {.name = "meetings",
     .synopsis = "",
     .summary = "list the meetings: identifier, start, length, title and state",
     .details = "",
     .parse = parseMeetings},
    {.name = "meeting show",
     .synopsis = "ID",
     .summary = "show a stored meeting: title, speakers, notes and transcript",
     .details = "  ID                the meeting's identifier (see nelva meetings)\n",
     .parse = parseMeetingActionOf<MeetingAction::show>},
    {.name = "meeting export",
     .synopsis = "ID --export md|txt|pdf|json|mail... [--out DIR]",
     .summary = "write a stored meeting's exports again",
     .details = "  --export KIND     md, txt, pdf, json or mail (repeatable)\n"
                "  --out DIR         where the files go (the current folder by default); their\n"
                "                    names carry the meeting's date, title and identifier\n",
     .parse = parseMeetingActionOf<MeetingAction::export_>},
    {.name = "meeting resume",
     .synopsis = "ID [--language english|bangla|banglish] "
                 "[--notes-language english|bangla|banglish|roman] [--export KIND]... [--out DIR]",
     .summary = "finish an interrupted meeting from the audio it stored",
     .details = "  --language L      the spoken language, as for nelva meeting\n"
                "  --notes-language L  the notes' language, as for nelva meeting\n"
                "  --export KIND     write the finished meeting as md, txt, pdf, json or mail\n"
                "  --out DIR         where the exports go (the current folder by default)\n",
     .parse = parseMeetingActionOf<MeetingAction::resume>},
    {.name = "meeting delete",
     .synopsis = "ID",
     .summary = "delete a stored meeting and its audio",
     .details = "",
     .parse = parseMeetingActionOf<MeetingAction::delete_>},
    {.name = "meeting merge",
     .synopsis = "ID ID... [--prefer ID]",
     .summary = "merge recordings of one call into one meeting",
     .details =
         "  --prefer ID       the recording whose title and notes win (the first by default)\n",
     .parse = parseMeetingActionOf<MeetingAction::merge>},
    {.name = "phone serve",
     .synopsis = "[--address ADDRESS] [--port PORT]",
     .summary = "serve phones on the local network and print a pairing link",
     .details = "  --address ADDRESS listen on this address only (every address by default)\n"
                "  --port PORT       listen on this port (a free one by default)\n"
                "\nRuns until standard input ends or Ctrl-C.\n",
     .parse = parseServe},
    {.name = "phone dictate",
     .synopsis = "LINK|-|--link-file FILE|--link-env NAME SOUNDFILE [--language "
                 "english|bangla|auto] [--report]",
     .summary = "dictate a sound file as a paired phone, through a nelva phone serve",
     .details =
         "  LINK              the pairing link that nelva phone serve printed. It holds the\n"
         "                    pairing key, and a command line is visible to every user of this\n"
         "                    machine (ps): prefer one of the three ways below\n"
         "  -                 read the link from standard input\n"
         "  --link-file FILE  read the link from a file\n"
         "  --link-env NAME   read the link from the environment variable NAME\n"
         "  --language L      english (the default), bangla, or auto: the language the\n"
         "                    server dictated last, Bangla the first time\n"
         "  --report          print the dictation's timing report as JSON after the text\n",
     .parse = parsePhoneDictate},
    {.name = "phone upload",
     .synopsis = "LINK|-|--link-file FILE|--link-env NAME ME.wav [THEM.wav] "
                 "[--language english|bangla|auto]",
     .summary = "hand a recorded meeting to a nelva phone serve, as a paired phone",
     .details =
         "  LINK, -, --link-file FILE, --link-env NAME  the pairing link, as for phone\n"
         "                    dictate (an argument is visible to every user: prefer the others)\n"
         "  ME.wav [THEM.wav] one file per voice\n"
         "  --language L      english (the default), bangla, or auto: read as a mix of both\n"
         "                    (banglish)\n",
     .parse = parsePhoneUpload},
    {.name = "read",
     .synopsis = "TEXT|--file FILE|--meeting ID [--voice NAME] [--language english|bangla] "
                 "--out OUT.wav",
     .summary = "read a text, a file or a meeting's notes aloud into a WAV file",
     .details = "  TEXT              the text to read (quoted as one argument)\n"
                "  --file FILE       read the text of a file instead\n"
                "  --meeting ID      read a stored meeting's notes (its transcript without notes)\n"
                "  --voice NAME      the voice to use (the language's own by default)\n"
                "  --language L      english or bangla (as the text reads by default)\n"
                "  --out OUT.wav     the WAV file to write\n",
     .parse = parseRead},
    {.name = "mascot",
     .synopsis = "OUT.png [--character ID] [--mood MOOD]",
     .summary = "draw the mascot: every character and mood, or one picture",
     .details = "  --character ID    one character only\n"
                "  --mood MOOD       one mood only\n",
     .parse = parseMascot},
    {.name = "models",
     .synopsis = "",
     .summary = "show which speech and text models this machine would use, and what is missing",
     .details = "",
     .parse = parseModels},
};

// The words of a command's name ("phone serve": phone, serve).
std::vector<std::string_view> words(std::string_view name) {
  std::vector<std::string_view> result;
  while (!name.empty()) {
    const std::size_t space = name.find(' ');
    result.push_back(name.substr(0, space));
    if (space == std::string_view::npos) break;
    name.remove_prefix(space + 1);
  }
  return result;
}

// The command whose words start the arguments; with none, the refusal names what is wrong.
const CommandDefinition& findCommand(std::span<const std::string_view> arguments) {
  std::vector<std::string_view> next;  // what may follow a known first word
  const CommandDefinition* found = nullptr;
  std::size_t foundWords = 0;
  // "meeting show ID" is the command "meeting show", not "meeting" with a file named show.
  for (const CommandDefinition& command : commandTable) {
    const auto name = words(command.name);
    if (name.front() != arguments.front()) continue;
    if (name.size() <= arguments.size() && name.size() > foundWords &&
        std::equal(name.begin(), name.end(), arguments.begin())) {
      found = &command;
      foundWords = name.size();
    } else if (name.size() > 1) {
      next.push_back(name[1]);
    }
  }
  if (found) return *found;
  if (next.empty()) refuse("unknown command \"" + std::string(arguments.front()) + "\"");
  std::string choices;
  for (std::size_t at = 0; at < next.size(); ++at) {
    choices += (at == 0 ? "" : at + 1 == next.size() ? " or " : ", ") + std::string(next[at]);
  }
  if (arguments.size() < 2) refuse(std::string(arguments.front()) + " needs " + choices);
  refuse("unknown " + std::string(arguments.front()) + " command \"" + std::string(arguments[1]) +
         "\": " + choices);
}

bool asksForHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }

// "Usage: nelva NAME SYNOPSIS", wrapped between its bracketed parts to fit 80 columns, the
// lines after the first indented to stand under the synopsis.
std::string usageLine(std::string_view name, std::string_view synopsis) {
  constexpr std::size_t columns = 80;
  std::string text = "Usage: nelva " + std::string(name);
  const std::size_t indent = text.size() + 1;
  std::size_t lineStart = 0;
  while (!synopsis.empty()) {
    // An option and its value stay together: the synopsis breaks only before a bracket.
    const std::size_t space = synopsis.find(" [");
    const std::string_view word = synopsis.substr(0, space);
    if (text.size() - lineStart + 1 + word.size() > columns && text.size() - lineStart > indent) {
      text += "\n";
      lineStart = text.size();
      text += std::string(indent - 1, ' ');
    }
    text += " " + std::string(word);
    if (space == std::string_view::npos) break;
    synopsis.remove_prefix(space + 1);
  }
  return text + "\n";
}

}  // namespace

std::span<const CommandDefinition> commands() { return commandTable; }

HostCommand parseCommand(std::span<const std::string_view> arguments) {
  if (arguments.empty()) refuse("no command given");
  if (asksForHelp(arguments[0])) return HelpRequest{};
  if (arguments[0] == "--version") return VersionRequest{};
  if (arguments[0] == "help") {
    if (arguments.size() == 1) return HelpRequest{};
    const CommandDefinition& command = findCommand(arguments.subspan(1));
    if (words(command.name).size() + 1 < arguments.size()) {
      refuse("unexpected argument " + std::string(arguments[words(command.name).size() + 1]) +
             " for help");
    }
    return HelpRequest{std::string(command.name)};
  }
  const CommandDefinition& command = findCommand(arguments);
  const auto rest = arguments.subspan(words(command.name).size());
  // Help wins over every other mistake on the line: it is what the user is looking for.
  if (std::any_of(rest.begin(), rest.end(), asksForHelp)) {
    return HelpRequest{std::string(command.name)};
  }
  return command.parse(rest);
}

std::string usageText(std::string_view name, std::string_view files) {
  std::string text;
  if (name.empty()) {
    text += "Usage: nelva COMMAND [ARGUMENTS]\n\n";
    text += "Dictation and meeting notes for English and Bangla.\n\nCommands:\n";
    std::vector<std::pair<std::string_view, std::string_view>> rows;
    for (const CommandDefinition& command : commandTable) {
      rows.emplace_back(command.name, command.summary);
    }
    rows.emplace_back("help [COMMAND]", "this text, or a command's");
    std::size_t width = 0;
    for (const auto& [left, right] : rows) width = std::max(width, left.size());
    for (const auto& [left, right] : rows) {
      text += "  " + std::string(left) + std::string(width + 2 - left.size(), ' ') +
              std::string(right) + "\n";
    }
    text +=
        "\nOptions:\n"
        "  -h, --help        this text; after a command, the command's own\n"
        "  --version         the version\n";
  } else {
    const auto found = std::find_if(std::begin(commandTable), std::end(commandTable),
                                    [&](const CommandDefinition& c) { return c.name == name; });
    if (found == std::end(commandTable)) return usageText("", files);
    text += usageLine(found->name, found->synopsis) + "\n";
    std::string summary(found->summary);
    summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    text += summary + ".\n";
    if (!found->details.empty()) text += "\n" + std::string(found->details);
  }
  text +=
      "\nExit status:\n"
      "  0  done: text inserted, meeting saved, list shown\n"
      "  1  nothing inserted or a step failed (the reason is on standard error)\n"
      "  2  a command line, file or link that cannot be used\n";
  text += "\n" + std::string(files);
  if (name.empty()) text += "\nSee nelva COMMAND --help for a command's arguments.\n";
  return text;
}

}  // namespace nelva::host
