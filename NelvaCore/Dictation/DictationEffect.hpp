#pragma once

// What the dictation machine asks the host to do. reduce returns a list of these, to be carried
// out in list order; the host turns their outcomes and its timers back into events.
//
//   for (const DictationEffect& effect : effects) {
//     if (auto* insert = std::get_if<DictationEffect::Insert>(&effect.value))
//     host.type(insert->text);
//   }

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "NelvaCore/Dictation/DictationTypes.hpp"
#include "NelvaCore/Dictation/InsertionReceipt.hpp"
#include "NelvaCore/Dictation/MessageID.hpp"
#include "NelvaCore/Foundation/LanguageChoice.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

struct DictationEffect {
  // End capture, letting at most maxTail seconds of further audio through.
  struct CloseAudio {
    double maxTail = 0;
    bool operator==(const CloseAudio&) const = default;
  };
  struct PrewarmModels {
    LanguageChoice choice = LanguageChoice::auto_;
    bool operator==(const PrewarmModels&) const = default;
  };
  // With replayBuffer the audio buffered so far is fed again to the new engine.
  struct SwitchEngine {
    SpokenLanguage language = SpokenLanguage::english;
    bool replayBuffer = false;
    bool operator==(const SwitchEngine&) const = default;
  };
  // Hand that sentence to the second pass.
  struct FinalizeSentence {
    AudioRange range;
    bool operator==(const FinalizeSentence&) const = default;
  };
  struct ShowPill {
    PillPhase phase = PillPhase::dot;
    bool operator==(const ShowPill&) const = default;
  };
  struct RenderLive {
    std::vector<Word> words;
    bool operator==(const RenderLive&) const = default;
  };
  // Change the pill's language chip.
  struct MorphChip {
    SpokenLanguage language = SpokenLanguage::english;
    bool operator==(const MorphChip&) const = default;
  };
  // Replace the live words by this settled text.
  struct SettleLive {
    std::string text;
    bool operator==(const SettleLive&) const = default;
  };
  struct ShowToast {
    ToastKind toast;
    bool operator==(const ShowToast&) const = default;
  };
  struct ShowMessage {
    MessageID message;
    bool operator==(const ShowMessage&) const = default;
  };
  // Feed deadlinePassed(id) once the host's clock reaches at.
  struct ArmDeadline {
    std::string id;
    double at = 0;
    bool operator==(const ArmDeadline&) const = default;
  };
  // Insert text, then feed exactly one of inserted, noTarget or insertFailed for id.
  struct Insert {
    std::string id;
    std::string text;
    bool cleaned = false;
    bool operator==(const Insert&) const = default;
  };
  struct CopyToClipboard {
    std::string text;
    bool operator==(const CopyToClipboard&) const = default;
  };
  // Remember app (a bundle identifier) as one into which text is pasted.
  struct RememberPasteFor {
    std::string app;
    bool operator==(const RememberPasteFor&) const = default;
  };
  // Undo that insertion, then feed undoRefused if it cannot be undone.
  struct UndoInsert {
    InsertionReceipt receipt;
    bool operator==(const UndoInsert&) const = default;
  };
  struct SaveHistory {
    std::string id;
    HistoryOutcome outcome;
    bool operator==(const SaveHistory&) const = default;
  };
  struct StartAudio {
    bool operator==(const StartAudio&) const = default;
  };
  // Stop capture at once.
  struct StopAudio {
    bool operator==(const StopAudio&) const = default;
  };
  // Cancel the running dictation, pipeline and capture, with no result.
  struct CancelAll {
    bool operator==(const CancelAll&) const = default;
  };
  // Finish the pipeline, which leads to finalReady.
  struct FlushEngines {
    bool operator==(const FlushEngines&) const = default;
  };
  struct HidePill {
    bool operator==(const HidePill&) const = default;
  };
  // Show that the dictation is locked on (hands-free).
  struct ShowLock {
    bool operator==(const ShowLock&) const = default;
  };

  // In the order of Value's alternatives.
  enum class Kind {
    closeAudio,
    prewarmModels,
    switchEngine,
    finalizeSentence,
    showPill,
    renderLive,
    morphChip,
    settleLive,
    showToast,
    showMessage,
    armDeadline,
    insert,
    copyToClipboard,
    rememberPasteFor,
    undoInsert,
    saveHistory,
    startAudio,
    stopAudio,
    cancelAll,
    flushEngines,
    hidePill,
    showLock,
  };
  using Value = std::variant<CloseAudio, PrewarmModels, SwitchEngine, FinalizeSentence, ShowPill,
                             RenderLive, MorphChip, SettleLive, ShowToast, ShowMessage, ArmDeadline,
                             Insert, CopyToClipboard, RememberPasteFor, UndoInsert, SaveHistory,
                             StartAudio, StopAudio, CancelAll, FlushEngines, HidePill, ShowLock>;

  Value value;

  static DictationEffect closeAudio(double maxTail) { return {CloseAudio{maxTail}}; }
  static DictationEffect prewarmModels(LanguageChoice choice) { return {PrewarmModels{choice}}; }
  static DictationEffect switchEngine(SpokenLanguage language, bool replayBuffer) {
    return {SwitchEngine{language, replayBuffer}};
  }
  static DictationEffect finalizeSentence(AudioRange range) { return {FinalizeSentence{range}}; }
  static DictationEffect showPill(PillPhase phase) { return {ShowPill{phase}}; }
  static DictationEffect renderLive(std::vector<Word> words) {
    return {RenderLive{std::move(words)}};
  }
  static DictationEffect morphChip(SpokenLanguage language) { return {MorphChip{language}}; }
  static DictationEffect settleLive(std::string text) { return {SettleLive{std::move(text)}}; }
  static DictationEffect showToast(ToastKind toast) { return {ShowToast{std::move(toast)}}; }
  static DictationEffect showMessage(MessageID message) { return {ShowMessage{message}}; }
  static DictationEffect armDeadline(std::string id, double at) {
    return {ArmDeadline{std::move(id), at}};
  }
  static DictationEffect insert(std::string id, std::string text, bool cleaned) {
    return {Insert{std::move(id), std::move(text), cleaned}};
  }
  static DictationEffect copyToClipboard(std::string text) {
    return {CopyToClipboard{std::move(text)}};
  }
  static DictationEffect rememberPasteFor(std::string app) {
    return {RememberPasteFor{std::move(app)}};
  }
  static DictationEffect undoInsert(InsertionReceipt receipt) {
    return {UndoInsert{std::move(receipt)}};
  }
  static DictationEffect saveHistory(std::string id, HistoryOutcome outcome) {
    return {SaveHistory{std::move(id), std::move(outcome)}};
  }
  static DictationEffect startAudio() { return {StartAudio{}}; }
  static DictationEffect stopAudio() { return {StopAudio{}}; }
  static DictationEffect cancelAll() { return {CancelAll{}}; }
  static DictationEffect flushEngines() { return {FlushEngines{}}; }
  static DictationEffect hidePill() { return {HidePill{}}; }
  static DictationEffect showLock() { return {ShowLock{}}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool operator==(const DictationEffect&) const = default;
};

}  // namespace nelva
