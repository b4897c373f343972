#include "TerminalView.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "PlainWords.hpp"

namespace nelva::host {

namespace {

// The last `columns` characters of a UTF-8 text (counted by code point), so that the live line
// never wraps: a wrapped line could not be rewritten in place.
std::string tailFitting(const std::string& text, std::size_t columns) {
  std::size_t count = 0;
  std::size_t start = text.size();
  for (std::size_t at = text.size(); at > 0; --at) {
    if ((static_cast<unsigned char>(text[at - 1]) & 0xC0) == 0x80) continue;
    // One column goes to the ellipsis.
    if (count + 1 == columns) return "…" + text.substr(start);
    ++count;
    start = at - 1;
  }
  return text;
}

std::size_t terminalColumns(std::FILE* out) {
  winsize size{};
  if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string phaseText(PillPhase phase) {
  switch (phase) {
    case PillPhase::dot: return "starting the microphone";
    case PillPhase::compact: return "listening";
    case PillPhase::processing: return "finishing the text";
  }
  return "";
}

}  // namespace

std::string TerminalView::messageText(const MessageID& message, const std::string& clipboard) {
  using Kind = MessageID::Kind;
  switch (message.kind()) {
    case Kind::copiedNoTarget: return "Nowhere to type the text: it is " + clipboard + ".";
    case Kind::cancelled: return "Cancelled.";
    case Kind::didntCatch: return "Didn't catch that.";
    case Kind::noMicPermission: return "Nelva may not use the microphone.";
    case Kind::noAccessibility:
      return "Nelva may not type into other applications: the text is " + clipboard + ".";
    case Kind::noMicrophone: return "No microphone found.";
    case Kind::micBusy: return "The microphone is busy.";
    case Kind::modelNotReady:
      if (message.percent()) {
        return "The speech model is not ready yet (" + std::to_string(*message.percent()) + " %).";
      }
      return "The speech model is not ready.";
    case Kind::secureField: return "Dictation is off in password fields.";
    case Kind::insertFailed: return "The application refused the text: it is " + clipboard + ".";
    case Kind::couldNotUndo: return "Could not undo the insertion.";
  }
  return "";
}

void TerminalView::pill(PillPhase phase) {
  phase_ = phase;
  if (interactive_) {
    redraw();
  } else {
    note(phaseText(phase) + (language_ ? " (" + std::string(toString(*language_)) + ")" : ""));
  }
}

void TerminalView::chip(SpokenLanguage language) {
  language_ = language;
  if (interactive_) {
    redraw();
  } else {
    note("language: " + std::string(toString(language)));
  }
}

void TerminalView::live(const std::string& words) {
  if (words == live_) return;
  live_ = words;
  if (interactive_) {
    redraw();
  } else {
    line("live: " + words);
  }
}

void TerminalView::settle(const std::string& text) {
  live_ = text;
  clearLiveLine();
  line("heard: " + text);
}

void TerminalView::hidePill() {
  phase_.reset();
  clearLiveLine();
}

void TerminalView::toast(const ToastKind& toast) {
  // Standard output is the one way text goes in here; the method is in the history.
  if (std::holds_alternative<ToastKind::Inserted>(toast.value)) {
    note("Inserted.");
  } else {
    note("Removed.");
  }
}

void TerminalView::message(const MessageID& message) {
  // The missing model's own line said it already, and what to do instead.
  if (message.kind() == MessageID::Kind::modelNotReady && modelMissingShown_) return;
  note(messageText(message, clipboard_));
}

void TerminalView::failure(const NelvaError& error, const std::string& modelsFolder) {
  std::string text = plainError(error);
  if (error.kind() == NelvaError::Kind::modelMissing) {
    // English is read by pocketsphinx, which is always there: a missing model is a Bangla one.
    text = "the Bangla speech model " + error.text() + " is missing (looked for in " +
           modelsFolder + "; nelva models says where it comes from); --language english " +
           "dictates English";
    modelMissingShown_ = true;
  } else if (error.kind() == NelvaError::Kind::notImplemented) {
    text = "the speech engine failed: " + text;
  }
  if (!failuresShown_.insert(text).second) return;
  note(text);
}

void TerminalView::note(const std::string& text) {
  const bool restore = interactive_ && liveShown_;
  clearLiveLine();
  line("nelva: " + text);
  if (restore) redraw();
}

void TerminalView::line(const std::string& text) {
  std::fputs((text + "\n").c_str(), out_);
  std::fflush(out_);
}

void TerminalView::redraw() {
  if (!interactive_) return;
  std::string text = "\r\033[K";
  if (phase_) {
    text += "[" + phaseText(*phase_);
    if (language_) text += ", " + std::string(toString(*language_));
    text += "] ";
  }
  const std::size_t used = text.size() - 4;  // the escape sequence takes no column
  const std::size_t columns = terminalColumns(out_);
  text += tailFitting(live_, columns > used + 2 ? columns - used - 2 : 1);
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  liveShown_ = true;
}

void TerminalView::clearLiveLine() {
  if (!interactive_ || !liveShown_) return;
  std::fputs("\r\033[K", out_);
  std::fflush(out_);
  liveShown_ = false;
}

}  // namespace nelva::host
