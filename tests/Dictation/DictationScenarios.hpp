/*
 * Supplies short functions that build the values a scenario feeds to the dictation machine and the
 * values it expects back, with defaults for the parts many scenarios leave alone. A session is
 * built first and then wrapped in a listening or finishing state; E, X and S shorten events,
 * effects and states. Each call returns a new value, and the only shared data are the constant
 * ids.
 */
#pragma once

// Builders shared by the dictation machine's suites: dictation ids, sessions and the effect lists
// of the outcomes that recur in many scenarios.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NelvaCore/Dictation/DictationMachine.hpp"

namespace nelva::dictationtest {

using E = DictationEvent;
using X = DictationEffect;
using S = DictationState;

inline const std::string idA = "A0000000-0000-4000-8000-00000000000A";
inline const std::string idB = "B0000000-0000-4000-8000-00000000000B";
inline const std::string idC = "C0000000-0000-4000-8000-00000000000C";
inline const std::string idD = "D0000000-0000-4000-8000-00000000000D";
// A dictation that is over: late answers for it must change nothing.
inline const std::string staleID = "0FF00000-0000-4000-8000-0000000000FF";
// receipt() puts this token in every receipt it builds, so receipts made from equal arguments also
// agree in their token.
inline const std::string tokenID = "7070AAAA-0000-4000-8000-000000007070";

inline Word word(std::string text) { return Word{.text = std::move(text)}; }

inline Session session(std::string id, DictationMode mode, LanguageChoice choice,
                       double keyDownAt) {
  // decided starts as whatever fixedLanguage gives for the choice; a scenario that needs another
  // decided language replaces it through withDecided.
  return Session{.id = std::move(id),
                 .mode = mode,
                 .choice = choice,
                 .decided = fixedLanguage(choice),
                 .keyDownAt = keyDownAt};
}

inline Session holdSession(std::string id, double keyDownAt,
                           LanguageChoice choice = LanguageChoice::english) {
  return session(std::move(id), DictationMode::hold, choice, keyDownAt);
}

inline Session handsFreeSession(std::string id, double keyDownAt,
                                LanguageChoice choice = LanguageChoice::english) {
  return session(std::move(id), DictationMode::handsFree, choice, keyDownAt);
}

// Works on its own copy, so a named session passed in keeps its language; std::nullopt makes the
// copy undecided.
inline Session withDecided(Session s, std::optional<SpokenLanguage> decided) {
  s.decided = decided;
  return s;
}

inline E down(double at, std::string id, LanguageChoice choice = LanguageChoice::english) {
  return E::hotkeyDown(at, std::move(id), choice, false);
}

// Differs from down in the last flag, which is true here, and in the choice, which is fixed to
// english.
inline E secureDown(double at, std::string id) {
  return E::hotkeyDown(at, std::move(id), LanguageChoice::english, true);
}

inline InsertionReceipt receipt(std::string id, InsertionMethod method, std::string text,
                                std::optional<std::string> app = std::nullopt) {
  return InsertionReceipt{.session = std::move(id),
                          .method = method,
                          .text = std::move(text),
                          .appBundleID = std::move(app),
                          .token = tokenID};
}

// The defaults describe a session with no words, no draft and audio started at 0. They are
// positional, so a scenario with another audio start has to pass words and draft as well.
inline S listening(Session s, bool heardSpeech, std::vector<Word> words = {},
                   std::optional<std::string> draft = std::nullopt, double audioStartedAt = 0) {
  return S::listening({.session = std::move(s),
                       .heardSpeech = heardSpeech,
                       .liveWords = std::move(words),
                       .draft = std::move(draft),
                       .audioStartedAt = audioStartedAt});
}

inline S finishing(Session s, double deadline, std::vector<Word> words = {},
                   std::optional<std::string> draft = std::nullopt) {
  return S::finishing({.session = std::move(s),
                       .deadline = deadline,
                       .liveWords = std::move(words),
                       .draft = std::move(draft)});
}

inline S message(MessageID id, std::optional<std::string> session = std::nullopt,
                 std::optional<TapMemory> lastTap = std::nullopt) {
  return S::message({.id = id, .session = std::move(session), .lastTap = lastTap});
}

// A new dictation arms audio.
inline std::vector<X> startEffects(LanguageChoice choice = LanguageChoice::english) {
  return {X::startAudio(), X::showPill(PillPhase::dot), X::prewarmModels(choice)};
}

// The end of speaking. The deadline is passed in as the scenario computes it.
inline std::vector<X> finishEffects(const std::string& id, double deadline) {
  // Vectors compare element by element, so the order here is part of what is expected. The tail of
  // 0.25 is fixed, while the deadline varies with the scenario.
  return {X::closeAudio(0.25), X::flushEngines(), X::showPill(PillPhase::processing),
          X::armDeadline(id, deadline)};
}

}  // namespace nelva::dictationtest
