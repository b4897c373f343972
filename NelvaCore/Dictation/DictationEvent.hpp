#pragma once

// What the host reports to the dictation machine: key presses, the answers of audio capture and
// of the pipeline, its own timers running out, and the outcomes of the effects it carried out.
// Times are seconds on the host's clock (the same clock for every event of a dictation); ids are
// the UUID texts of dictations.
//
//   auto down = DictationEvent::hotkeyDown(10.0, makeUUID(), LanguageChoice::english, false);
//   auto [next, effects] = DictationMachine::reduce(state, down);

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "NelvaCore/Dictation/DictationTypes.hpp"
#include "NelvaCore/Dictation/InsertionReceipt.hpp"
#include "NelvaCore/Dictation/MessageID.hpp"
#include "NelvaCore/Foundation/AudioFailure.hpp"
#include "NelvaCore/Foundation/LanguageChoice.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

struct DictationEvent {
  // newSession is a fresh UUID for the dictation this press may start; secureFocus tells that
  // the focused field is a secure text field.
  struct HotkeyDown {
    double at = 0;
    std::string newSession;
    LanguageChoice choice = LanguageChoice::auto_;
    bool secureFocus = false;
    bool operator==(const HotkeyDown&) const = default;
  };
  struct HotkeyUp {
    double at = 0;
    bool operator==(const HotkeyUp&) const = default;
  };
  struct Stop {
    double at = 0;
    bool operator==(const Stop&) const = default;
  };
  struct AudioStarted {
    double at = 0;
    bool operator==(const AudioStarted&) const = default;
  };
  struct AudioFailed {
    AudioFailure failure = AudioFailure::permissionDenied;
    bool operator==(const AudioFailed&) const = default;
  };
  struct ModelNotReady {
    std::optional<int> percent;  // preparation progress when known
    bool operator==(const ModelNotReady&) const = default;
  };
  // The whole current list of live words, replacing the previous one.
  struct Partial {
    std::vector<Word> words;
    bool operator==(const Partial&) const = default;
  };
  struct SentenceEnded {
    AudioRange range;
    bool operator==(const SentenceEnded&) const = default;
  };
  struct LanguageDecided {
    SpokenLanguage language = SpokenLanguage::english;
    bool operator==(const LanguageDecided&) const = default;
  };
  struct DraftReady {
    std::string id;
    std::string text;
    bool operator==(const DraftReady&) const = default;
  };
  struct FinalReady {
    std::string id;
    std::string text;
    bool operator==(const FinalReady&) const = default;
  };
  struct DeadlinePassed {
    std::string id;
    bool operator==(const DeadlinePassed&) const = default;
  };
  struct Inserted {
    InsertionReceipt receipt;
    bool operator==(const Inserted&) const = default;
  };
  struct NoTarget {
    std::string id;
    bool operator==(const NoTarget&) const = default;
  };
  // app is the target application's bundle identifier when known.
  struct InsertFailed {
    std::string id;
    InsertFailure failure = InsertFailure::notTrusted;
    std::optional<std::string> app;
    bool operator==(const InsertFailed&) const = default;
  };
  struct ToastExpired {
    std::string id;
    bool operator==(const ToastExpired&) const = default;
  };
  struct MessageExpired {
    MessageID id;
    bool operator==(const MessageExpired&) const = default;
  };
  struct Escape {
    bool operator==(const Escape&) const = default;
  };
  struct Tab {
    bool operator==(const Tab&) const = default;
  };
  struct SpeechDetected {
    bool operator==(const SpeechDetected&) const = default;
  };
  struct Undo {
    bool operator==(const Undo&) const = default;
  };
  struct UndoRefused {
    bool operator==(const UndoRefused&) const = default;
  };
  // The user typed into the target application.
  struct TargetKeystroke {
    bool operator==(const TargetKeystroke&) const = default;
  };

  // In the order of Value's alternatives.
  enum class Kind {
    hotkeyDown,
    hotkeyUp,
    stop,
    audioStarted,
    audioFailed,
    modelNotReady,
    partial,
    sentenceEnded,
    languageDecided,
    draftReady,
    finalReady,
    deadlinePassed,
    inserted,
    noTarget,
    insertFailed,
    toastExpired,
    messageExpired,
    escape,
    tab,
    speechDetected,
    undo,
    undoRefused,
    targetKeystroke,
  };
  using Value =
      std::variant<HotkeyDown, HotkeyUp, Stop, AudioStarted, AudioFailed, ModelNotReady, Partial,
                   SentenceEnded, LanguageDecided, DraftReady, FinalReady, DeadlinePassed, Inserted,
                   NoTarget, InsertFailed, ToastExpired, MessageExpired, Escape, Tab,
                   SpeechDetected, Undo, UndoRefused, TargetKeystroke>;

  Value value;

  static DictationEvent hotkeyDown(double at, std::string newSession, LanguageChoice choice,
                                   bool secureFocus) {
    return {HotkeyDown{at, std::move(newSession), choice, secureFocus}};
  }
  static DictationEvent hotkeyUp(double at) { return {HotkeyUp{at}}; }
  static DictationEvent stop(double at) { return {Stop{at}}; }
  static DictationEvent audioStarted(double at) { return {AudioStarted{at}}; }
  static DictationEvent audioFailed(AudioFailure failure) { return {AudioFailed{failure}}; }
  static DictationEvent modelNotReady(std::optional<int> percent) {
    return {ModelNotReady{percent}};
  }
  static DictationEvent partial(std::vector<Word> words) { return {Partial{std::move(words)}}; }
  static DictationEvent sentenceEnded(AudioRange range) { return {SentenceEnded{range}}; }
  static DictationEvent languageDecided(SpokenLanguage language) {
    return {LanguageDecided{language}};
  }
  static DictationEvent draftReady(std::string id, std::string text) {
    return {DraftReady{std::move(id), std::move(text)}};
  }
  static DictationEvent finalReady(std::string id, std::string text) {
    return {FinalReady{std::move(id), std::move(text)}};
  }
  static DictationEvent deadlinePassed(std::string id) { return {DeadlinePassed{std::move(id)}}; }
  static DictationEvent inserted(InsertionReceipt receipt) {
    return {Inserted{std::move(receipt)}};
  }
  static DictationEvent noTarget(std::string id) { return {NoTarget{std::move(id)}}; }
  static DictationEvent insertFailed(std::string id, InsertFailure failure,
                                     std::optional<std::string> app) {
    return {InsertFailed{std::move(id), failure, std::move(app)}};
  }
  static DictationEvent toastExpired(std::string id) { return {ToastExpired{std::move(id)}}; }
  static DictationEvent messageExpired(MessageID id) { return {MessageExpired{id}}; }
  static DictationEvent escape() { return {Escape{}}; }
  static DictationEvent tab() { return {Tab{}}; }
  static DictationEvent speechDetected() { return {SpeechDetected{}}; }
  static DictationEvent undo() { return {Undo{}}; }
  static DictationEvent undoRefused() { return {UndoRefused{}}; }
  static DictationEvent targetKeystroke() { return {TargetKeystroke{}}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool operator==(const DictationEvent&) const = default;
};

}  // namespace nelva
