// nelva: the command-line host of the dictation core. `nelva dictate FILE` plays a sound file
// as the microphone of one dictation, from a hotkey press at its start to a release at its end,
// and writes the text the dictation inserts to standard output; `nelva dictate --mic` does the
// same from the microphone, and `nelva devices` lists the microphones. `nelva phone serve` and
// `nelva phone dictate LINK FILE` are the serving computer's and the phone's ends of the LAN
// offload (PhoneServer.hpp, PhoneClient.hpp). `nelva meeting ME.wav [THEM.wav]` makes a recorded
// call into a meeting with notes and exports, and `nelva meetings` lists the library
// (MeetingHost.hpp); `nelva meeting show|export|resume|delete|merge` act on stored meetings
// (MeetingCommands.hpp), `nelva phone upload` hands a meeting to a serving computer
// (PhoneClient.hpp), `nelva read`, `nelva mascot` and `nelva models` reach read-aloud, the mascot
// and the model plan. `nelva --help` shows how (CommandLine.hpp holds every command's usage beside
// its parser).
//
// Exit status: 0 when text was inserted (or help was shown), 1 when none was (nothing
// recognised, a model missing, the text copied to a clipboard instead), 2 for a command line or
// file it cannot use.

#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "CommandLine.hpp"
#include "DictationHost.hpp"
#include "HostOutput.hpp"
#include "InterruptSignals.hpp"
#include "MascotHost.hpp"
#include "MeetingCommands.hpp"
#include "MeetingHost.hpp"
#include "MicrophoneSource.hpp"
#include "ModelsHost.hpp"
#include "NelvaCore/Dictation/PipelineReport.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Meetings/Capture/ImportFiles.hpp"
#include "NelvaCore/Platform/FileAudioBackend.hpp"
#include "NelvaCore/Platform/PulseAudioBackend.hpp"
#include "PhoneClient.hpp"
#include "PhoneServer.hpp"
#include "ReadAloudHost.hpp"
#include "TerminalView.hpp"

#ifndef NELVA_VERSION
#define NELVA_VERSION "unknown"
#endif

namespace {

using namespace nelva;

using namespace host::exitStatus;

void say(const std::string& line) { host::sayTo(stderr, line); }

// Where the data lives, as this environment makes it: the end of every usage text.
std::string filesSection() {
  return "Files:\n"
         "  data      $XDG_DATA_HOME/Nelva, here " +
         NelvaFolders::root().string() +
         "\n"
         "            (history, meetings, phone pairings, the clipboard file)\n"
         "  settings  $XDG_CONFIG_HOME/Nelva, here " +
         NelvaFolders::settingsRoot().string() +
         "\n"
         "  caches    $XDG_CACHE_HOME/Nelva, here " +
         NelvaFolders::cacheRoot().string() +
         "\n"
         "  models    $NELVA_MODELS_DIR, else the data folder's Models\n";
}

// The source of one dictation (the microphone's released through `stop`); a line for the user
// and none when it cannot be used.
std::optional<DictationSource> dictationSource(
    const host::DictateRequest& request, const host::InterruptSignals* stop,
    host::TerminalView& view, std::optional<MeetingImport::ConvertedAudio>& converted) {
  if (!request.microphone) {
    try {
      return DictationSource::file(MeetingImport::playableFile(request.file, converted));
    } catch (const std::exception& error) {
      say(error.what());
      return std::nullopt;
    }
  }
  auto backend = std::make_shared<PulseAudioBackend>();
  const host::ChosenMicrophone chosen = host::chooseMicrophone(*backend, request.device);
  if (!chosen.connected) {
    view.note("no microphone \"" + request.device + "\" (see nelva devices): using " +
              chosen.title);
  }
  // On a terminal Enter ends the dictation; from a pipe or file its end does, unless a time
  // limit was given: then that input is not the user's word (`< /dev/null` would end at once).
  const bool terminal = isatty(STDIN_FILENO) == 1;
  const host::InterruptSignals::Watch watch{.input = terminal || !request.seconds,
                                            .lines = terminal};
  std::string how = terminal ? "press Enter to finish" : "finishing at the end of standard input";
  if (!terminal && request.seconds) how = "finishing";
  if (request.seconds) {
    char seconds[32];
    const auto end = std::to_chars(seconds, seconds + sizeof seconds, *request.seconds).ptr;
    how += " (or after " + std::string(seconds, end) + " s)";
  }
  view.note("recording from " + chosen.title + ": " + how + ", or Ctrl-C");
  return host::microphoneSource(backend, chosen.device, *stop, watch, request.seconds);
}

int dictate(const host::DictateRequest& request) {
  // The signals that end a recording are taken before any thread starts.
  std::optional<host::InterruptSignals> stop;
  if (request.microphone) stop.emplace();
  host::TerminalView view(stderr, isatty(STDERR_FILENO) == 1);
  std::optional<MeetingImport::ConvertedAudio> converted;
  auto source = dictationSource(request, stop ? &*stop : nullptr, view, converted);
  if (!source) return badInput;
  try {
    host::DictationHost dictation(request, std::move(*source), view, STDOUT_FILENO);
    const bool done = dictation.run();
    if (request.report) {
      if (auto report = dictation.report()) {
        const std::string json = compactJSON(*report) + "\n";
        std::fputs(json.c_str(), stdout);
      } else {
        say("no report: the dictation ended before it was finished");
      }
    }
    std::fflush(stdout);
    return done ? succeeded : failed;
  } catch (const std::exception& error) {
    say(error.what());
    return failed;
  }
}

// What runs each command, chosen by the type of what its row of the command table parsed: a new
// command is one more row there and one more call here (the compiler asks for it).
struct CommandRunner {
  int operator()(const host::HelpRequest& help) const {
    std::fputs(host::usageText(help.command, filesSection()).c_str(), stdout);
    return std::fflush(stdout) == 0 ? succeeded : failed;
  }
  int operator()(const host::VersionRequest&) const {
    std::fputs("nelva " NELVA_VERSION "\n", stdout);
    return std::fflush(stdout) == 0 ? succeeded : failed;
  }
  int operator()(const host::DevicesRequest&) const {
    PulseAudioBackend backend;
    return host::listMicrophones(backend, stdout, stderr);
  }
  int operator()(const host::DictateRequest& request) const { return dictate(request); }
  int operator()(const host::PhoneServeRequest& request) const {
    return host::servePhones(request, stdout, stderr);
  }
  int operator()(const host::PhoneDictateRequest& request) const {
    return host::dictateAsPhone(request, stdout, stderr);
  }
  int operator()(const host::PhoneUploadRequest& request) const {
    return host::uploadAsPhone(request, stdout, stderr);
  }
  int operator()(const host::MeetingRequest& request) const {
    return host::runMeeting(request, stdout, stderr);
  }
  int operator()(const host::MeetingsRequest&) const { return host::listMeetings(stdout, stderr); }
  int operator()(const host::MeetingActionRequest& request) const {
    return host::runMeetingAction(request, stdout, stderr);
  }
  int operator()(const host::ModelsRequest&) const { return host::showModels(stdout, stderr); }
  int operator()(const host::MascotRequest& request) const {
    return host::drawMascot(request, stdout, stderr);
  }
  int operator()(const host::ReadRequest& request) const {
    return host::readAloud(request, stdout, stderr);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // A reader that went away is a missing target, not a reason to die.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  host::HostCommand command;
  try {
    command = host::parseCommand(arguments);
  } catch (const std::exception& error) {
    say(std::string(error.what()) + "; see nelva --help");
    return badInput;
  }
  return std::visit(CommandRunner{}, command);
}
