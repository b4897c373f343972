#pragma once

// What the user of the command-line host sees on standard error: the pill's phase and language,
// the live words on one line while they arrive (replaced by the settled text), messages, toasts
// and notes about where the data went. On a terminal the live line is rewritten in place; into a
// file or a pipe every change is a line of its own ("live: ...", "heard: ..."), so a log reads
// in order. The inserted text itself goes to standard output, never here.
//
//   TerminalView view(stderr, isatty(STDERR_FILENO));
//   view.pill(PillPhase::compact);
//   view.live("please book the");
//   view.settle("Please book the room.");
//   view.message(MessageID::didntCatch());     // "nelva: Didn't catch that."
//
// Thread contract: used by the host's event loop alone; not synchronised.

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "NelvaCore/Dictation/DictationTypes.hpp"
#include "NelvaCore/Dictation/MessageID.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva::host {

class TerminalView {
 public:
  TerminalView(std::FILE* out, bool interactive) : out_(out), interactive_(interactive) {}

  void pill(PillPhase phase);
  // The language the dictation starts with, shown with the pill from then on.
  void startWith(SpokenLanguage language) { language_ = language; }
  void chip(SpokenLanguage language);
  void live(const std::string& words);
  void settle(const std::string& text);
  void hidePill();
  void toast(const ToastKind& toast);
  void message(const MessageID& message);
  // A failure of the pipeline's engines, each different one shown once.
  void failure(const NelvaError& error, const std::string& modelsFolder);
  // One line of its own, prefixed "nelva: ".
  void note(const std::string& text);
  // Where copied text went ("in the desktop clipboard", "in the clipboard file"), for the
  // messages that say so.
  void clipboardIs(std::string where) { clipboard_ = std::move(where); }

  // The host's own wording of a message; `clipboard` is where copied text went.
  static std::string messageText(const MessageID& message,
                                 const std::string& clipboard = "on the clipboard");

 private:
  void line(const std::string& text);
  void redraw();
  void clearLiveLine();

  std::FILE* out_;
  bool interactive_;
  std::optional<PillPhase> phase_;
  std::optional<SpokenLanguage> language_;
  std::string live_;
  bool liveShown_ = false;  // a live line is on screen (interactive) and not yet ended
  std::set<std::string> failuresShown_;
  bool modelMissingShown_ = false;
  std::string clipboard_ = "on the clipboard";
};

}  // namespace nelva::host
