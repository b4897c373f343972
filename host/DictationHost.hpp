#pragma once

// One dictation of a sound file or of the microphone on the command line: the library's
// DictationSession over this machine's engines (chosen by the model plan), shown on the terminal
// (the live words and the pill, messages, toasts and notes on standard error), the inserted text
// written to a file descriptor (standard output), and copied text in the desktop's clipboard
// when there is one (else the session's clipboard file).
//
//   TerminalView view(stderr, isatty(STDERR_FILENO));
//   DictationSource source = DictationSource::file(FileAudioBackend::open(request.file));
//   DictationHost host(request, std::move(source), view, STDOUT_FILENO);
//   bool inserted = host.run();
//   if (auto report = host.report()) ...;
//
// Thread contract: the session's: construction, run, report and destruction on one thread,
// which alone calls the listener and so draws on the terminal; run blocks for the length of the
// dictation (DictationSession.hpp).

#include <filesystem>
#include <optional>
#include <string>

#include "CommandLine.hpp"
#include "NelvaCore/Dictation/DictationSession.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "TerminalView.hpp"

namespace nelva::host {

class DictationHost : private DictationListener {
 public:
  // Builds the engines and the session; starts nothing. The text goes to the file descriptor
  // textOutput.
  DictationHost(const DictateRequest& request, DictationSource source, TerminalView& view,
                int textOutput);

  bool run() { return session_.run(); }
  std::optional<PipelineReport> report() { return session_.report(); }

 private:
  void startsWith(SpokenLanguage language) override { view_.startWith(language); }
  void pill(PillPhase phase) override { view_.pill(phase); }
  void hidePill() override { view_.hidePill(); }
  void live(const std::string& words) override { view_.live(words); }
  void chip(SpokenLanguage language) override { view_.chip(language); }
  void settle(const std::string& text) override { view_.settle(text); }
  void toast(const ToastKind& toast) override { view_.toast(toast); }
  void message(const MessageID& message) override { view_.message(message); }
  void lockedOn() override;
  void engineFailed(const NelvaError& error) override { view_.failure(error, paths_.models); }
  bool insert(const std::string& text) override;
  void rememberPasteFor(const std::string& app) override;
  bool copyToDesktopClipboard(const std::string& text) override;
  void copiedToFile(const std::filesystem::path& file) override;
  void notCopied(const std::filesystem::path& file, const std::string& why) override;
  void historySaved(const std::filesystem::path& file) override;
  void historyNotSaved(const std::filesystem::path& file, const std::string& why) override;

  TerminalView& view_;
  const int textOutput_;
  const BanglaStackPaths paths_;
  bool desktopClipboardFound_ = false;
  // Last: the session calls the members above until it is destroyed.
  DictationSession session_;
};

}  // namespace nelva::host
