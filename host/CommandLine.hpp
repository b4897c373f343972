#pragma once

// The command line of the nelva host: a table of commands (`dictate`, `devices`, `meeting`,
// `meetings`, the stored meetings' commands, `phone serve`, `phone dictate`, `phone upload`,
// `read`, `mascot`, `models`), each with its usage text beside its parser, plus `help [COMMAND]`,
// `-h`/`--help` (before or after a command's name) and `--version`. Options go before or after
// the other arguments. A command line that cannot run is a UsageError whose text names the
// problem in one line; the caller adds the hint to the help.
//
//   HostCommand command = parseCommand({"dictate", "talk.wav", "--report"});
//   std::get<DictateRequest>(command).language;   // LanguageChoice::english unless asked
//   parseCommand({"phone", "serve", "--help"});     // HelpRequest{"phone serve"}
//   std::string text = usageText("dictate", filesSection);
//
// Pure: reads no file and no environment.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/LanguageChoice.hpp"
#include "NelvaCore/Meetings/Processing/MeetingLanguage.hpp"
#include "NelvaCore/Meetings/Records/MeetingExportFiles.hpp"
#include "NelvaCore/Meetings/Records/MeetingListHelpers.hpp"
#include "NelvaCore/Text/RuleCleaner.hpp"

namespace nelva {

namespace host {

// The meeting's language and the documents written from it: the library's.
using nelva::MeetingExportKind;
using nelva::MeetingLanguage;

}  // namespace host

}  // namespace nelva

namespace nelva {

namespace host {

// The language a text is read aloud in.
enum class ReadLanguage { english, bangla };

}  // namespace host

template <>
struct EnumTextTable<host::ReadLanguage> {
  static constexpr std::string_view name = "read language";
  static constexpr std::array<EnumTextEntry<host::ReadLanguage>, 2> entries{
      {{host::ReadLanguage::english, "english"}, {host::ReadLanguage::bangla, "bangla"}}};
};

}  // namespace nelva

namespace nelva::host {

// A sound file, or the microphone from the press at the start to the release (Enter, the end of
// standard input, SIGINT or the time limit).
struct DictateRequest {
  std::filesystem::path file;  // empty with the microphone
  bool microphone = false;
  std::string device;             // the microphone's name or uid; empty: the default
  std::optional<double> seconds;  // the longest the microphone is held open
  LanguageChoice language = LanguageChoice::english;
  CleanupLevel level = CleanupLevel::clean;
  // Print the pipeline's report of the dictation as JSON after the text.
  bool report = false;
};

// Serve phones from this computer: listen (on every address, or the one given; on the port given,
// or a free one), advertise, and print the pairing link of a new phone.
struct PhoneServeRequest {
  std::string address;     // empty: every address
  std::uint16_t port = 0;  // 0: a free one
};

// Where the phone takes its pairing link from. The link holds the pairing key, and the command
// line of a running program is visible to every user of the machine, so the other ways are the
// safe ones.
struct LinkSource {
  enum class Kind { argument, standardInput, file, environment };
  Kind kind = Kind::argument;
  std::string value;  // the link itself, the file's path or the variable's name
};

// Be the phone: pair from the link, stream the file as one dictation, print the text.
struct PhoneDictateRequest {
  LinkSource link;
  std::filesystem::path file;
  LanguageChoice language = LanguageChoice::english;
  // Print the dictation's timing report as JSON after the text.
  bool report = false;
};

// Be the phone that recorded a meeting: cut the files into chunks, upload them to the computer of
// the link and wait until it has finished the meeting.
struct PhoneUploadRequest {
  LinkSource link;
  std::vector<std::filesystem::path> files;  // one or two: ME, then THEM
  LanguageChoice language = LanguageChoice::english;
};

// A recorded call made into a meeting: one file per track (me, then them), or one file whose
// channels become the tracks.
struct MeetingRequest {
  std::vector<std::filesystem::path> files;  // one or two
  std::string title;                         // empty: the notes give one, else "Meeting"
  MeetingLanguage language = MeetingLanguage::english;
  // --notes-language; none: the notes follow the spoken language.
  std::optional<NotesLanguageChoice> notesLanguage;
  std::vector<MeetingExportKind> exports;  // each once, in the order asked
  std::filesystem::path out = ".";
  // Name the library's component in each of its diagnostic lines.
  bool verbose = false;
};

// The meetings in the library, newest first.
struct MeetingsRequest {};

// One stored meeting acted on: `nelva meeting show|delete ID`, `nelva meeting export ID
// --export KIND... [--out DIR]`, `nelva meeting resume ID [--language ...] [--notes-language
// ...] [--export KIND]... [--out DIR]`, `nelva meeting merge ID ID... [--prefer ID]`.
enum class MeetingAction { show, export_, delete_, resume, merge };
struct MeetingActionRequest {
  MeetingAction action = MeetingAction::show;
  std::vector<std::string> ids;  // one; two or more for merge
  std::string prefer;            // merge: the recording whose title and notes win; empty: the first
  std::vector<MeetingExportKind> exports;
  std::filesystem::path out = ".";
  MeetingLanguage language = MeetingLanguage::english;
  std::optional<NotesLanguageChoice> notesLanguage;
};

// A text read aloud into a WAV file: the text given, a file's text, or a meeting's notes.
struct ReadRequest {
  std::string text;
  std::filesystem::path file;
  std::string meeting;
  std::string voice;                     // empty: the system voice of the language
  std::optional<ReadLanguage> language;  // none: as the text reads
  std::filesystem::path out;
};

// The mascot drawn into a PNG: the contact sheet of every character and mood, or one picture.
struct MascotRequest {
  std::filesystem::path out;
  std::string character;  // empty: every character
  std::string mood;       // empty: every mood
};

// The model plan of this machine and the model folders that are missing.
struct ModelsRequest {};

// The microphones as the picker shows them.
struct DevicesRequest {};

// The usage text of the whole tool (command empty) or of one command.
struct HelpRequest {
  std::string command;
};

struct VersionRequest {};

using HostCommand =
    std::variant<DictateRequest, PhoneServeRequest, PhoneDictateRequest, MeetingRequest,
                 MeetingsRequest, MeetingActionRequest, PhoneUploadRequest, ReadRequest,
                 MascotRequest, ModelsRequest, DevicesRequest, HelpRequest, VersionRequest>;

// One command of the tool: its words, its usage and its parser, which takes the arguments after
// the command's words. A new command is one more row of commands().
struct CommandDefinition {
  std::string_view name;      // "dictate", "phone serve"
  std::string_view synopsis;  // the arguments after the name
  std::string_view summary;   // one line for the overview
  std::string_view details;   // the arguments and options, a line each, indented by two
  HostCommand (*parse)(std::span<const std::string_view> arguments);
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every command, in the order the overview lists them.
std::span<const CommandDefinition> commands();

// The arguments after the program name.
HostCommand parseCommand(std::span<const std::string_view> arguments);

// The usage text of the tool (command empty) or of one command of commands(), ending with the
// files section the caller gives (where the data lives, which depends on the environment).
std::string usageText(std::string_view command, std::string_view files);

}  // namespace nelva::host
