/*
 * Turns dictation states, effects and messages into one-line text, built from small string
 * functions that nest: a state's text contains a session's, which contains the chosen and decided
 * languages. The variant types are unpacked with std::visit over a set of lambdas, and the PrintTo
 * functions at the end write the finished string to GoogleTest's stream. Nothing here keeps state
 * or changes its argument. A field added to a printed type stays invisible in failures until it is
 * added here too.
 */
#pragma once

// Readable forms of the dictation machine's values for test failure output: GoogleTest finds these
// PrintTo overloads by argument-dependent lookup, so a failed comparison shows
// "finishing(session A hold english@1, deadline 1.9, ...)" instead of raw bytes.

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "NelvaCore/Dictation/DictationMachine.hpp"

namespace nelva {

namespace printing {

// Merges several lambdas into one callable. The using-declaration brings each base's operator()
// into one overload set; without it a call would be ambiguous between the bases.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Seventeen significant digits tell any two different doubles apart, so a mismatch in the last bit
// is visible. The cost is that 0.1 prints as 0.10000000000000001, while 0.25, exact in binary,
// stays 0.25.
inline std::string number(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

// Calls form only when a value is present, so form need not handle absence. With quoted as the
// form, an absent text prints none without quotes and a text that reads "none" prints with them,
// which keeps the two apart.
template <class T, class F>
std::string optional(const std::optional<T>& value, F&& form) {
  return value ? form(*value) : std::string("none");
}

inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

inline std::string words(const std::vector<Word>& list) {
  std::string out = "[";
  // The separator goes before every element except the first: two words print as ["hello",
  // "world"] and an empty list as []. Only the text of a word is shown.
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + quoted(list[i].text);
  return out + "]";
}

inline std::string language(SpokenLanguage value) { return std::string(toString(value)); }

inline std::string mode(DictationMode value) {
  return value == DictationMode::hold ? "hold" : "handsFree";
}

inline std::string tap(const TapMemory& t) {
  return "tap(up " + number(t.upAt) + ", held " + number(t.held) + ")";
}

inline std::string message(const MessageID& id) {
  // Indexed by the integer value of MessageID::Kind, so the names must stand in the order of its
  // enumerators, and a new kind needs its name at the matching position.
  static const char* const names[] = {"copiedNoTarget",  "cancelled",       "didntCatch",
                                      "noMicPermission", "noAccessibility", "noMicrophone",
                                      "micBusy",         "modelNotReady",   "secureField",
                                      "insertFailed",    "couldNotUndo"};
  std::string out = names[static_cast<int>(id.kind())];
  // This kind alone shows its percentage: modelNotReady(40), or modelNotReady(none) when it
  // carries no value.
  if (id.kind() == MessageID::Kind::modelNotReady) {
    out += "(" + optional(id.percent(), [](int p) { return std::to_string(p); }) + ")";
  }
  return out;
}

// The chosen and the decided language stand on either side of the slash: a hold session A with
// english for both and its key down at 1 prints A hold english/english@1. An undecided session has
// none after the slash.
inline std::string session(const Session& s) {
  return s.id + " " + mode(s.mode) + " " + std::string(toString(s.choice)) + "/" +
         optional(s.decided, language) + "@" + number(s.keyDownAt);
}

inline std::string receipt(const InsertionReceipt& r) {
  return "receipt(" + r.session + ", " + std::string(toString(r.method)) + ", " + quoted(r.text) +
         ", app " + optional(r.appBundleID, quoted) + ", token " + r.token + ")";
}

// There is no catch-all lambda, so an alternative added to the outcome stops the build here until
// it gets a text. The same holds for state and effect below.
inline std::string outcome(const HistoryOutcome& o) {
  return std::visit(Overloaded{
                        [](const HistoryOutcome::Inserted& i) {
                          return "inserted(" + std::string(toString(i.method)) +
                                 (i.cleaned ? ", cleaned)" : ", not cleaned)");
                        },
                        [](const HistoryOutcome::Copied&) { return std::string("copied"); },
                        [](const HistoryOutcome::Cancelled&) { return std::string("cancelled"); },
                        [](const HistoryOutcome::Failed&) { return std::string("failed"); },
                    },
                    o.value);
}

inline std::string state(const DictationState& s) {
  return std::visit(
      Overloaded{
          [](const DictationState::Idle& i) { return "idle(" + optional(i.lastTap, tap) + ")"; },
          [](const DictationState::Arming& a) { return "arming(" + session(a.session) + ")"; },
          [](const Listening& l) {
            return "listening(" + session(l.session) + (l.heardSpeech ? ", heard" : ", silent") +
                   ", " + words(l.liveWords) + ", draft " + optional(l.draft, quoted) + ", audio@" +
                   number(l.audioStartedAt) + ")";
          },
          [](const Finishing& f) {
            return "finishing(" + session(f.session) + ", deadline " + number(f.deadline) + ", " +
                   words(f.liveWords) + ", draft " + optional(f.draft, quoted) + ")";
          },
          [](const Inserting& i) {
            return "inserting(" + session(i.session) + ", " + quoted(i.text) +
                   (i.cleaned ? ", cleaned)" : ", not cleaned)");
          },
          [](const Inserted& n) {
            return "inserted(" + receipt(n.receipt) + (n.cleaned ? ", cleaned)" : ", not cleaned)");
          },
          [](const DictationState::Undone& u) { return "undone(" + u.session + ")"; },
          [](const MessageState& m) {
            return "message(" + message(m.id) + ", session " +
                   optional(m.session, [](const std::string& s) { return s; }) + ", " +
                   optional(m.lastTap, tap) + ")";
          },
      },
      s.value);
}

inline std::string effect(const DictationEffect& e) {
  using E = DictationEffect;
  return std::visit(
      Overloaded{
          [](const E::CloseAudio& c) { return "closeAudio(" + number(c.maxTail) + ")"; },
          [](const E::PrewarmModels& p) {
            return "prewarmModels(" + std::string(toString(p.choice)) + ")";
          },
          [](const E::SwitchEngine& s) {
            return "switchEngine(" + language(s.language) + (s.replayBuffer ? ", replay)" : ")");
          },
          [](const E::FinalizeSentence& f) {
            return "finalizeSentence(" + number(f.range.start) + "-" + number(f.range.end) + ")";
          },
          [](const E::ShowPill& p) {
            // Indexed by the integer value of PillPhase, so the order must match its enumerators.
            static const char* const phases[] = {"dot", "compact", "processing"};
            return "showPill(" + std::string(phases[static_cast<int>(p.phase)]) + ")";
          },
          [](const E::RenderLive& r) { return "renderLive(" + words(r.words) + ")"; },
          [](const E::MorphChip& m) { return "morphChip(" + language(m.language) + ")"; },
          [](const E::SettleLive& s) { return "settleLive(" + quoted(s.text) + ")"; },
          [](const E::ShowToast& t) {
            // Inserted is the one toast tested for by type; whatever else the variant holds falls
            // through to the removed text.
            if (auto* i = std::get_if<ToastKind::Inserted>(&t.toast.value)) {
              return "showToast(inserted " + std::string(toString(i->method)) + ")";
            }
            return std::string("showToast(removed)");
          },
          [](const E::ShowMessage& m) { return "showMessage(" + message(m.message) + ")"; },
          [](const E::ArmDeadline& a) { return "armDeadline(" + a.id + ", " + number(a.at) + ")"; },
          [](const E::Insert& i) {
            // The flag shows only when it is set, unlike in the inserting state, which spells out
            // not cleaned.
            return "insert(" + i.id + ", " + quoted(i.text) + (i.cleaned ? ", cleaned)" : ")");
          },
          [](const E::CopyToClipboard& c) { return "copyToClipboard(" + quoted(c.text) + ")"; },
          [](const E::RememberPasteFor& r) { return "rememberPasteFor(" + r.app + ")"; },
          [](const E::UndoInsert& u) { return "undoInsert(" + receipt(u.receipt) + ")"; },
          [](const E::SaveHistory& s) {
            return "saveHistory(" + s.id + ", " + outcome(s.outcome) + ")";
          },
          [](const E::StartAudio&) { return std::string("startAudio"); },
          [](const E::StopAudio&) { return std::string("stopAudio"); },
          [](const E::CancelAll&) { return std::string("cancelAll"); },
          [](const E::FlushEngines&) { return std::string("flushEngines"); },
          [](const E::HidePill&) { return std::string("hidePill"); },
          [](const E::ShowLock&) { return std::string("showLock"); },
      },
      e.value);
}

}  // namespace printing

inline void PrintTo(const DictationState& state, std::ostream* out) {
  *out << printing::state(state);
}
// GoogleTest prints a vector element by element through the same lookup, so a whole list of
// effects is readable too.
inline void PrintTo(const DictationEffect& effect, std::ostream* out) {
  *out << printing::effect(effect);
}
inline void PrintTo(const MessageID& id, std::ostream* out) { *out << printing::message(id); }

}  // namespace nelva
