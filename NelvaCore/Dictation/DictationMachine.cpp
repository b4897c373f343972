#include "NelvaCore/Dictation/DictationMachine.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::DictationMachine {

namespace {

// Each state's function answers none for an event it does not act on; reduce turns that into the
// unchanged state with no effects, so no state function has to rebuild its own state to ignore.
using Step = std::optional<Reduction>;
using Event = DictationEvent;
using Effect = DictationEffect;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// A press starts a hands-free dictation when it follows a short first press closely: the gap may
// equal doubleTap, the first hold must stay below it. Times are compared as they compute in
// doubles, so a press at 0.8 after a release at 0.5 (a gap a little over 0.3) is no double tap.
DictationMode modeAfter(const std::optional<TapMemory>& lastTap, double at) {
  if (lastTap && at - lastTap->upAt <= doubleTap && lastTap->held < doubleTap) {
    return DictationMode::handsFree;
  }
  return DictationMode::hold;
}

Reduction toMessage(MessageID id, std::optional<std::string> session,
                    std::optional<TapMemory> lastTap, std::vector<Effect> effects) {
  return {DictationState::message({.id = id, .session = std::move(session), .lastTap = lastTap}),
          std::move(effects)};
}

Reduction start(const Event::HotkeyDown& down, DictationMode mode) {
  Session session{.id = down.newSession,
                  .mode = mode,
                  .choice = down.choice,
                  .decided = fixedLanguage(down.choice),
                  .keyDownAt = down.at};
  return {
      DictationState::arming(std::move(session)),
      {Effect::startAudio(), Effect::showPill(PillPhase::dot), Effect::prewarmModels(down.choice)}};
}

// A secure field belongs to no dictation, and whatever tap was remembered is forgotten.
Reduction secureField() {
  return toMessage(MessageID::secureField(), std::nullopt, std::nullopt,
                   {Effect::showMessage(MessageID::secureField())});
}

Reduction keyPress(const Event::HotkeyDown& down, DictationMode mode) {
  return down.secureFocus ? secureField() : start(down, mode);
}

Reduction finish(const Listening& listening, double at) {
  const double deadline = at + cleanupDeadline;
  Finishing finishing{.session = listening.session,
                      .deadline = deadline,
                      .liveWords = listening.liveWords,
                      .draft = listening.draft};
  return {
      DictationState::finishing(std::move(finishing)),
      {Effect::closeAudio(maxTail), Effect::flushEngines(), Effect::showPill(PillPhase::processing),
       Effect::armDeadline(listening.session.id, deadline)}};
}

Reduction nothingHeard(const Session& session, std::optional<TapMemory> lastTap) {
  return toMessage(MessageID::didntCatch(), session.id, lastTap,
                   {Effect::stopAudio(), Effect::showMessage(MessageID::didntCatch())});
}

Reduction cancel(const std::string& id) {
  return toMessage(MessageID::cancelled(), id, std::nullopt,
                   {Effect::cancelAll(), Effect::saveHistory(id, HistoryOutcome::cancelled()),
                    Effect::showMessage(MessageID::cancelled())});
}

Reduction modelNotReady(const Session& session, std::optional<int> percent) {
  const MessageID id = MessageID::modelNotReady(percent);
  return toMessage(id, session.id, std::nullopt, {Effect::stopAudio(), Effect::showMessage(id)});
}

Reduction dismiss(std::optional<TapMemory> lastTap) {
  return {DictationState::idle(lastTap), {Effect::hidePill()}};
}

// A hold-mode release with nothing heard: a very short press is dropped without a word and
// remembered as the first half of a double tap; a longer one says nothing was caught, and still
// remembers the tap.
Reduction release(const Session& session, double at) {
  const TapMemory tap{.upAt = at, .held = at - session.keyDownAt};
  if (tap.held < accidentalTap) {
    return {DictationState::idle(tap), {Effect::stopAudio(), Effect::hidePill()}};
  }
  return nothingHeard(session, tap);
}

// The text at the end: a text that trims to nothing is nothing said, and leaves no history.
Reduction deliver(const Session& session, std::string_view text, bool cleaned) {
  const std::string trimmed(Unicode::trimWhitespace(text));
  if (trimmed.empty()) {
    return toMessage(MessageID::didntCatch(), session.id, std::nullopt,
                     {Effect::showMessage(MessageID::didntCatch())});
  }
  return {DictationState::inserting({.session = session, .text = trimmed, .cleaned = cleaned}),
          {Effect::settleLive(trimmed), Effect::insert(session.id, trimmed, cleaned)}};
}

Step arming(const Session& session, const Event& event) {
  if (const auto* up = std::get_if<Event::HotkeyUp>(&event.value)) {
    if (session.mode != DictationMode::hold) return std::nullopt;
    return release(session, up->at);
  }
  if (const auto* started = std::get_if<Event::AudioStarted>(&event.value)) {
    std::vector<Effect> effects{Effect::showPill(PillPhase::compact)};
    if (session.mode == DictationMode::handsFree) effects.push_back(Effect::showLock());
    return Reduction{DictationState::listening({.session = session,
                                                .heardSpeech = false,
                                                .liveWords = {},
                                                .draft = std::nullopt,
                                                .audioStartedAt = started->at}),
                     std::move(effects)};
  }
  if (const auto* failed = std::get_if<Event::AudioFailed>(&event.value)) {
    MessageID id = MessageID::noMicPermission();
    switch (failed->failure) {
      case AudioFailure::permissionDenied: id = MessageID::noMicPermission(); break;
      case AudioFailure::noDevice: id = MessageID::noMicrophone(); break;
      case AudioFailure::deviceBusy: id = MessageID::micBusy(); break;
    }
    return toMessage(id, session.id, std::nullopt, {Effect::stopAudio(), Effect::showMessage(id)});
  }
  if (const auto* notReady = std::get_if<Event::ModelNotReady>(&event.value)) {
    return modelNotReady(session, notReady->percent);
  }
  if (std::holds_alternative<Event::Escape>(event.value)) {
    // Nothing was recorded yet, so there is nothing for the history.
    return toMessage(MessageID::cancelled(), session.id, std::nullopt,
                     {Effect::cancelAll(), Effect::showMessage(MessageID::cancelled())});
  }
  return std::nullopt;
}

Step listening(const Listening& listening, const Event& event) {
  const Session& session = listening.session;
  const auto stay = [&](Listening next, std::vector<Effect> effects) {
    return Reduction{DictationState::listening(std::move(next)), std::move(effects)};
  };

  if (const auto* down = std::get_if<Event::HotkeyDown>(&event.value)) {
    if (session.mode != DictationMode::handsFree) return std::nullopt;
    // No last tap: a third quick press after an empty hands-free dictation starts a hold one.
    return listening.heardSpeech ? finish(listening, down->at)
                                 : nothingHeard(session, std::nullopt);
  }
  if (const auto* up = std::get_if<Event::HotkeyUp>(&event.value)) {
    if (session.mode != DictationMode::hold) return std::nullopt;
    return listening.heardSpeech ? finish(listening, up->at) : release(session, up->at);
  }
  if (const auto* stop = std::get_if<Event::Stop>(&event.value)) {
    return listening.heardSpeech ? finish(listening, stop->at)
                                 : nothingHeard(session, std::nullopt);
  }
  if (const auto* notReady = std::get_if<Event::ModelNotReady>(&event.value)) {
    return modelNotReady(session, notReady->percent);
  }
  if (const auto* partial = std::get_if<Event::Partial>(&event.value)) {
    Listening next = listening;
    next.liveWords = partial->words;
    // An empty list may only clear the words; it is no sign that speech was or was not heard.
    if (!partial->words.empty()) next.heardSpeech = true;
    return stay(std::move(next), {Effect::renderLive(partial->words)});
  }
  if (const auto* ended = std::get_if<Event::SentenceEnded>(&event.value)) {
    return stay(listening, {Effect::finalizeSentence(ended->range)});
  }
  if (const auto* decided = std::get_if<Event::LanguageDecided>(&event.value)) {
    // Only the first automatic decision counts; a fixed choice or a Tab toggle has already set
    // the language. The engine starts fresh: nothing is replayed.
    if (session.choice != LanguageChoice::auto_ || session.decided) return std::nullopt;
    Listening next = listening;
    next.session.decided = decided->language;
    return stay(std::move(next), {Effect::switchEngine(decided->language, false),
                                  Effect::morphChip(decided->language)});
  }
  if (const auto* draft = std::get_if<Event::DraftReady>(&event.value)) {
    if (draft->id != session.id) return std::nullopt;
    Listening next = listening;
    next.draft = draft->text;
    return stay(std::move(next), {});
  }
  if (std::holds_alternative<Event::Escape>(event.value)) return cancel(session.id);
  if (std::holds_alternative<Event::Tab>(event.value)) {
    // The toggle works whatever the choice was, and the audio heard so far is read again in the
    // new language.
    const SpokenLanguage language = session.decided == SpokenLanguage::bangla
                                        ? SpokenLanguage::english
                                        : SpokenLanguage::bangla;
    Listening next = listening;
    next.session.decided = language;
    return stay(std::move(next),
                {Effect::switchEngine(language, true), Effect::morphChip(language)});
  }
  if (std::holds_alternative<Event::SpeechDetected>(event.value)) {
    Listening next = listening;
    next.heardSpeech = true;
    return stay(std::move(next), {});
  }
  return std::nullopt;
}

Step finishing(const Finishing& finishing, const Event& event) {
  const Session& session = finishing.session;

  if (const auto* partial = std::get_if<Event::Partial>(&event.value)) {
    Finishing next = finishing;
    next.liveWords = partial->words;
    return Reduction{DictationState::finishing(std::move(next)),
                     {Effect::renderLive(partial->words)}};
  }
  if (const auto* draft = std::get_if<Event::DraftReady>(&event.value)) {
    if (draft->id != session.id) return std::nullopt;
    Finishing next = finishing;
    next.draft = draft->text;
    return Reduction{DictationState::finishing(std::move(next)), {}};
  }
  if (const auto* finalText = std::get_if<Event::FinalReady>(&event.value)) {
    if (finalText->id != session.id) return std::nullopt;
    return deliver(session, finalText->text, true);
  }
  if (const auto* deadline = std::get_if<Event::DeadlinePassed>(&event.value)) {
    if (deadline->id != session.id) return std::nullopt;
    return deliver(session, finishing.bestAvailable(), false);
  }
  if (std::holds_alternative<Event::Escape>(event.value)) return cancel(session.id);
  return std::nullopt;
}

// Once the text is handed over the dictation can no longer be cancelled; only the host's answer
// to the insertion moves on from here. The text is never lost: without a target or on refusal it
// goes to the clipboard.
Step inserting(const Inserting& inserting, const Event& event) {
  const Session& session = inserting.session;

  if (const auto* done = std::get_if<Event::Inserted>(&event.value)) {
    const InsertionReceipt& receipt = done->receipt;
    if (receipt.session != session.id) return std::nullopt;
    return Reduction{DictationState::inserted({.receipt = receipt, .cleaned = inserting.cleaned}),
                     {Effect::showToast(ToastKind::inserted(receipt.method)),
                      Effect::saveHistory(session.id, HistoryOutcome::inserted(
                                                          receipt.method, inserting.cleaned))}};
  }
  if (const auto* noTarget = std::get_if<Event::NoTarget>(&event.value)) {
    if (noTarget->id != session.id) return std::nullopt;
    return toMessage(
        MessageID::copiedNoTarget(), session.id, std::nullopt,
        {Effect::copyToClipboard(inserting.text), Effect::showMessage(MessageID::copiedNoTarget()),
         Effect::saveHistory(session.id, HistoryOutcome::copied())});
  }
  if (const auto* failed = std::get_if<Event::InsertFailed>(&event.value)) {
    if (failed->id != session.id) return std::nullopt;
    if (failed->failure == InsertFailure::notTrusted) {
      return toMessage(MessageID::noAccessibility(), session.id, std::nullopt,
                       {Effect::copyToClipboard(inserting.text),
                        Effect::showMessage(MessageID::noAccessibility()),
                        Effect::saveHistory(session.id, HistoryOutcome::copied())});
    }
    // An application that refuses typed text is remembered so that the host pastes next time.
    std::vector<Effect> effects{Effect::copyToClipboard(inserting.text)};
    if (failed->app) effects.push_back(Effect::rememberPasteFor(*failed->app));
    effects.push_back(Effect::showMessage(MessageID::insertFailed()));
    effects.push_back(Effect::saveHistory(session.id, HistoryOutcome::failed()));
    return toMessage(MessageID::insertFailed(), session.id, std::nullopt, std::move(effects));
  }
  return std::nullopt;
}

bool isDismissal(const Event& event) {
  return std::holds_alternative<Event::Escape>(event.value) ||
         std::holds_alternative<Event::TargetKeystroke>(event.value);
}

// After an insertion a key press always starts a hold-mode dictation: no double tap spans a
// finished dictation.
Step inserted(const Inserted& inserted, const Event& event) {
  const InsertionReceipt& receipt = inserted.receipt;

  if (const auto* down = std::get_if<Event::HotkeyDown>(&event.value)) {
    return keyPress(*down, DictationMode::hold);
  }
  if (const auto* expired = std::get_if<Event::ToastExpired>(&event.value)) {
    if (expired->id != receipt.session) return std::nullopt;
    return dismiss(std::nullopt);
  }
  if (isDismissal(event)) return dismiss(std::nullopt);
  if (std::holds_alternative<Event::Undo>(event.value)) {
    return Reduction{DictationState::undone(receipt.session),
                     {Effect::undoInsert(receipt), Effect::showToast(ToastKind::removed())}};
  }
  return std::nullopt;
}

Step undone(const std::string& session, const Event& event) {
  if (const auto* down = std::get_if<Event::HotkeyDown>(&event.value)) {
    return keyPress(*down, DictationMode::hold);
  }
  if (const auto* expired = std::get_if<Event::ToastExpired>(&event.value)) {
    if (expired->id != session) return std::nullopt;
    return dismiss(std::nullopt);
  }
  if (isDismissal(event)) return dismiss(std::nullopt);
  if (std::holds_alternative<Event::UndoRefused>(event.value)) {
    return toMessage(MessageID::couldNotUndo(), session, std::nullopt,
                     {Effect::showMessage(MessageID::couldNotUndo())});
  }
  return std::nullopt;
}

Step message(const MessageState& message, const Event& event) {
  if (const auto* down = std::get_if<Event::HotkeyDown>(&event.value)) {
    return keyPress(*down, modeAfter(message.lastTap, down->at));
  }
  if (const auto* expired = std::get_if<Event::MessageExpired>(&event.value)) {
    // A late expiry of an earlier message, or of a progress message whose percent has moved on,
    // must not close this one.
    if (expired->id != message.id) return std::nullopt;
    return dismiss(message.lastTap);
  }
  if (std::holds_alternative<Event::Escape>(event.value)) return dismiss(std::nullopt);
  return std::nullopt;
}

}  // namespace

Reduction reduce(const DictationState& state, const DictationEvent& event) {
  Step step =
      std::visit(Overloaded{
                     [&](const DictationState::Idle& idle) -> Step {
                       const auto* down = std::get_if<Event::HotkeyDown>(&event.value);
                       if (!down) return std::nullopt;
                       return keyPress(*down, modeAfter(idle.lastTap, down->at));
                     },
                     [&](const DictationState::Arming& a) { return arming(a.session, event); },
                     [&](const Listening& l) { return listening(l, event); },
                     [&](const Finishing& f) { return finishing(f, event); },
                     [&](const Inserting& i) { return inserting(i, event); },
                     [&](const Inserted& n) { return inserted(n, event); },
                     [&](const DictationState::Undone& u) { return undone(u.session, event); },
                     [&](const MessageState& m) { return message(m, event); },
                 },
                 state.value);
  if (!step) return {state, {}};
  return std::move(*step);
}

}  // namespace nelva::DictationMachine
