#include "DictationHost.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "DesktopClipboard.hpp"
#include "NelvaCore/Dictation/DictationEngines.hpp"
#include "NelvaCore/Engines/ModelPlan.hpp"
#include "NelvaCore/Foundation/Environment.hpp"

namespace nelva::host {

namespace {

PipelineEngines engines(const BanglaStackPaths& paths) {
  return DictationEngines::make(paths, ModelOverrides::fromEnvironment(processEnvironment()));
}

}  // namespace

DictationHost::DictationHost(const DictateRequest& request, DictationSource source,
                             TerminalView& view, int textOutput)
    : view_(view),
      textOutput_(textOutput),
      paths_(BanglaStackPaths::fromEnvironment(processEnvironment())),
      session_({.language = request.language, .cleanup = request.level}, engines(paths_),
               std::move(source), *this) {}

void DictationHost::lockedOn() { view_.note("locked on: the next press ends the dictation"); }

// Standard output is the field the text is typed into, a line per dictation.
bool DictationHost::insert(const std::string& text) {
  const std::string line = text + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(textOutput_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Standard output takes text one way only; there is no other method to remember.
void DictationHost::rememberPasteFor(const std::string& app) {
  view_.note("pasting remembered for " + app);
}

bool DictationHost::copyToDesktopClipboard(const std::string& text) {
  const auto program = DesktopClipboard::find(processEnvironment());
  desktopClipboardFound_ = program.has_value();
  if (!program) return false;
  if (DesktopClipboard::copy(*program, text)) {
    view_.clipboardIs("in the desktop clipboard");
    view_.note("copied to the desktop clipboard (" + program->name + ")");
    return true;
  }
  view_.note(program->name + " did not take the text: copying to the clipboard file instead");
  return false;
}

void DictationHost::copiedToFile(const std::filesystem::path& file) {
  view_.clipboardIs("in the clipboard file");
  view_.note("copied to the clipboard file " + file.string() +
             (desktopClipboardFound_ ? "" : " (no desktop clipboard found)"));
}

void DictationHost::notCopied(const std::filesystem::path& file, const std::string& why) {
  view_.clipboardIs("not copied anywhere");
  view_.note("could not copy to the clipboard file " + file.string() + ": " + why);
}

void DictationHost::historySaved(const std::filesystem::path& file) {
  view_.note("saved in the history " + file.string());
}

void DictationHost::historyNotSaved(const std::filesystem::path& file, const std::string& why) {
  view_.note("could not save the history " + file.string() + ": " + why);
}

}  // namespace nelva::host
