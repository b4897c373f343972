// Laws that hold for every state and event, checked on the machine's own table of which events
// each state acts on and on seeded random event sequences: reduce never throws, ignores what its
// table does not list, never invents a dictation id, and every state it returns keeps its
// invariants.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/DictationMachine.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "tests/Dictation/DictationPrinting.hpp"
#include "tests/Dictation/DictationScenarios.hpp"

namespace nelva {
namespace {

using namespace dictationtest;
using EK = DictationEvent::Kind;
using SK = DictationState::Kind;

constexpr std::size_t eventKinds = std::variant_size_v<DictationEvent::Value>;
constexpr std::size_t stateKinds = std::variant_size_v<DictationState::Value>;

// Which events each state acts on: rows are events, columns the states in the order idle,
// arming, listening, finishing, inserting, inserted, undone, message. An 'x' row may still carry
// a condition; a '-' is always ignored.
constexpr std::array<const char*, eventKinds> actsOn = {
    "x-x--xxx",  // hotkeyDown
    "-xx-----",  // hotkeyUp
    "--x-----",  // stop
    "-x------",  // audioStarted
    "-x------",  // audioFailed
    "-xx-----",  // modelNotReady
    "--xx----",  // partial
    "--x-----",  // sentenceEnded
    "--x-----",  // languageDecided
    "--xx----",  // draftReady
    "---x----",  // finalReady
    "---x----",  // deadlinePassed
    "----x---",  // inserted
    "----x---",  // noTarget
    "----x---",  // insertFailed
    "-----xx-",  // toastExpired
    "-------x",  // messageExpired
    "-xxx-xxx",  // escape
    "--x-----",  // tab
    "--x-----",  // speechDetected
    "-----x--",  // undo
    "------x-",  // undoRefused
    "-----xx-",  // targetKeystroke
};

bool acts(const DictationState& state, const DictationEvent& event) {
  return actsOn[static_cast<std::size_t>(event.kind())][static_cast<std::size_t>(state.kind())] ==
         'x';
}

// One event of every kind, naming the given dictation where an event names one.
std::vector<DictationEvent> everyEvent(const std::string& id, double at) {
  return {
      down(at, idD),
      E::hotkeyUp(at),
      E::stop(at),
      E::audioStarted(at),
      E::audioFailed(AudioFailure::deviceBusy),
      E::modelNotReady(10),
      E::partial({word("a")}),
      E::sentenceEnded({.start = 0, .end = at}),
      E::languageDecided(SpokenLanguage::english),
      E::draftReady(id, "draft"),
      E::finalReady(id, "final"),
      E::deadlinePassed(id),
      E::inserted(receipt(id, InsertionMethod::paste, "x")),
      E::noTarget(id),
      E::insertFailed(id, InsertFailure::rejected, "com.example.app"),
      E::toastExpired(id),
      E::messageExpired(MessageID::didntCatch()),
      E::escape(),
      E::tab(),
      E::speechDetected(),
      E::undo(),
      E::undoRefused(),
      E::targetKeystroke(),
  };
}

// One state of every kind, chosen so that together they meet the conditions of every row.
std::vector<DictationState> everyState() {
  return {
      S::initial(),
      S::arming(holdSession(idA, 1, LanguageChoice::auto_)),
      // Two listening states: the press ends a hands-free one, the release a hold one.
      listening(handsFreeSession(idA, 1, LanguageChoice::auto_), true, {word("a")}),
      listening(holdSession(idA, 1, LanguageChoice::auto_), false),
      finishing(holdSession(idA, 1), 2.9, {word("a")}),
      S::inserting({.session = holdSession(idA, 1), .text = "a", .cleaned = true}),
      S::inserted({.receipt = receipt(idA, InsertionMethod::paste, "a"), .cleaned = true}),
      S::undone(idA),
      message(MessageID::didntCatch(), idA, TapMemory{.upAt = 1, .held = 0.25}),
  };
}

TEST(DictationMachineTable, ActsExactlyOnTheEventsItsTableLists) {
  std::set<std::pair<SK, EK>> didSomething;
  for (const DictationState& state : everyState()) {
    for (const DictationEvent& event : everyEvent(idA, 3)) {
      SCOPED_TRACE(printing::state(state) + " event " +
                   std::to_string(static_cast<int>(event.kind())));
      auto [next, effects] = DictationMachine::reduce(state, event);
      if (next != state || !effects.empty()) didSomething.insert({state.kind(), event.kind()});
      if (!acts(state, event)) {
        EXPECT_EQ(next, state);
        EXPECT_TRUE(effects.empty());
      }
    }
  }
  // With its conditions met, every listed event does something in some state of that kind.
  for (std::size_t e = 0; e < eventKinds; ++e) {
    for (std::size_t s = 0; s < stateKinds; ++s) {
      if (actsOn[e][s] != 'x') continue;
      EXPECT_TRUE(didSomething.contains({static_cast<SK>(s), static_cast<EK>(e)}))
          << "event " << e << " in state " << s;
    }
  }
}

TEST(DictationMachineTable, EventsNamingAnotherDictationAreIgnored) {
  for (const DictationState& state : everyState()) {
    for (const DictationEvent& event : everyEvent(staleID, 3)) {
      const bool namesADictation = std::holds_alternative<E::DraftReady>(event.value) ||
                                   std::holds_alternative<E::FinalReady>(event.value) ||
                                   std::holds_alternative<E::DeadlinePassed>(event.value) ||
                                   std::holds_alternative<E::Inserted>(event.value) ||
                                   std::holds_alternative<E::NoTarget>(event.value) ||
                                   std::holds_alternative<E::InsertFailed>(event.value) ||
                                   std::holds_alternative<E::ToastExpired>(event.value);
      if (!namesADictation) continue;
      SCOPED_TRACE(printing::state(state) + " event " +
                   std::to_string(static_cast<int>(event.kind())));
      auto [next, effects] = DictationMachine::reduce(state, event);
      EXPECT_EQ(next, state);
      EXPECT_TRUE(effects.empty());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Random sequences

// Builds events that mostly fit the current state (an event it acts on, the current dictation's
// id, the shown message) so that sequences get deep into the machine, with unlisted events, stale
// ids, other messages, blank texts and boundary time steps mixed in.
class EventSource {
 public:
  explicit EventSource(std::uint32_t seed) : random_(seed) {}

  DictationEvent next(const DictationState& state) {
    now_ += pick(std::array{0.0, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.31, 0.5, 1.0, 2.5});
    const std::string id = chance(0.85) ? state.sessionID().value_or(freshID()) : staleID;
    switch (kindFor(state)) {
      case EK::hotkeyDown:
        return E::hotkeyDown(now_, freshID(),
                             pick(std::array{LanguageChoice::auto_, LanguageChoice::english,
                                             LanguageChoice::bangla}),
                             chance(0.1));
      case EK::hotkeyUp: return E::hotkeyUp(now_);
      case EK::stop: return E::stop(now_);
      case EK::audioStarted: return E::audioStarted(now_);
      case EK::audioFailed:
        return E::audioFailed(pick(std::array{AudioFailure::permissionDenied,
                                              AudioFailure::noDevice, AudioFailure::deviceBusy}));
      case EK::modelNotReady: return E::modelNotReady(percent());
      case EK::partial: return E::partial(words());
      case EK::sentenceEnded: return E::sentenceEnded({.start = now_ - 1, .end = now_});
      case EK::languageDecided:
        return E::languageDecided(
            pick(std::array{SpokenLanguage::english, SpokenLanguage::bangla}));
      case EK::draftReady: return E::draftReady(id, text());
      case EK::finalReady: return E::finalReady(id, text());
      case EK::deadlinePassed: return E::deadlinePassed(id);
      case EK::inserted:
        return E::inserted(receipt(
            id, pick(std::array{InsertionMethod::accessibility, InsertionMethod::paste}), text(),
            chance(0.5) ? std::optional<std::string>("com.example.app") : std::nullopt));
      case EK::noTarget: return E::noTarget(id);
      case EK::insertFailed:
        return E::insertFailed(
            id, pick(std::array{InsertFailure::notTrusted, InsertFailure::rejected}),
            chance(0.5) ? std::optional<std::string>("com.example.app") : std::nullopt);
      case EK::toastExpired: return E::toastExpired(id);
      case EK::messageExpired: {
        const auto* shown = std::get_if<MessageState>(&state.value);
        if (shown && chance(0.7)) return E::messageExpired(shown->id);
        return E::messageExpired(chance(0.5) ? MessageID::modelNotReady(percent())
                                             : MessageID::didntCatch());
      }
      case EK::escape: return E::escape();
      case EK::tab: return E::tab();
      case EK::speechDetected: return E::speechDetected();
      case EK::undo: return E::undo();
      case EK::undoRefused: return E::undoRefused();
      case EK::targetKeystroke: return E::targetKeystroke();
    }
    return E::escape();
  }

 private:
  // Mostly an event the state acts on, so that sequences get past the first few states; now and
  // then any event at all.
  EK kindFor(const DictationState& state) {
    if (chance(0.15)) return static_cast<EK>(below(eventKinds));
    std::vector<EK> listed;
    for (std::size_t e = 0; e < eventKinds; ++e) {
      if (actsOn[e][static_cast<std::size_t>(state.kind())] == 'x')
        listed.push_back(static_cast<EK>(e));
    }
    return listed[below(listed.size())];
  }

  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  template <class T, std::size_t N>
  T pick(const std::array<T, N>& options) {
    return options[below(N)];
  }
  std::string freshID() { return "F" + std::to_string(++issued_); }
  std::optional<int> percent() {
    return pick(std::array<std::optional<int>, 4>{std::nullopt, 0, 40, 41});
  }
  std::string text() {
    return pick(std::array<std::string, 6>{"", " \n\t ", "\u00A0", "Ami jabo.", "  hello world ",
                                           "আমি যাব"});
  }
  std::vector<Word> words() {
    switch (below(4)) {
      case 0: return {};
      case 1: return {word("ami")};
      case 2: return {word(" "), word("")};
      default: return {word("ami"), word("jabo")};
    }
  }

  std::mt19937 random_;
  double now_ = 100;
  int issued_ = 0;
};

// What must hold in every state the machine returns; an empty result means it holds.
std::string brokenInvariant(const DictationState& state) {
  if (state.value.valueless_by_exception()) return "valueless state";
  if (state.isIdle() != (state.kind() == SK::idle)) return "isIdle disagrees with the case";
  if (state.pillVisible() == state.isIdle()) return "pillVisible disagrees with isIdle";
  if (state.isIdle() && state.sessionID()) return "idle names a dictation";
  const auto sessionOK = [](const Session& s) {
    return !s.id.empty() && (s.choice == LanguageChoice::auto_ || s.decided.has_value());
  };
  switch (state.kind()) {
    case SK::idle: {
      const auto& tap = std::get<DictationState::Idle>(state.value).lastTap;
      if (tap && !(tap->held >= 0)) return "a tap held for a negative time";
      return "";
    }
    case SK::arming: {
      const Session& s = std::get<DictationState::Arming>(state.value).session;
      if (!sessionOK(s)) return "bad session";
      if (s.decided != fixedLanguage(s.choice))
        return "arming with a language it did not start with";
      return "";
    }
    case SK::listening: {
      const Listening& l = std::get<Listening>(state.value);
      if (!sessionOK(l.session)) return "bad session";
      if (!l.liveWords.empty() && !l.heardSpeech) return "live words without speech heard";
      return "";
    }
    case SK::finishing: {
      const Finishing& f = std::get<Finishing>(state.value);
      if (!sessionOK(f.session)) return "bad session";
      if (!std::isfinite(f.deadline)) return "no finite deadline";
      return "";
    }
    case SK::inserting: {
      const Inserting& i = std::get<Inserting>(state.value);
      if (!sessionOK(i.session)) return "bad session";
      if (i.text.empty() || Unicode::trimWhitespace(i.text) != i.text)
        return "text not trimmed or empty";
      return "";
    }
    case SK::inserted:
      return std::get<Inserted>(state.value).receipt.session.empty() ? "no receipt session" : "";
    case SK::undone:
      return std::get<DictationState::Undone>(state.value).session.empty() ? "no session" : "";
    case SK::message: {
      const MessageState& m = std::get<MessageState>(state.value);
      const bool secure = m.id == MessageID::secureField();
      if (secure == m.session.has_value())
        return "secure-field message with a dictation or other without";
      if (m.lastTap && m.id != MessageID::didntCatch())
        return "a tap kept by a message other than didntCatch";
      return "";
    }
  }
  return "unknown case";
}

// Laws linking one step's state, event, next state and effects.
std::string brokenStepLaw(const DictationState& state, const DictationEvent& event,
                          const DictationMachine::Reduction& result) {
  const DictationState& next = result.state;
  const auto& effects = result.effects;

  if (!acts(state, event) && (next != state || !effects.empty())) {
    return "acted on an event its table does not list";
  }

  // No id appears from nowhere: only the dictation that was running or the one this press made.
  std::set<std::string> known;
  if (auto id = state.sessionID()) known.insert(*id);
  if (const auto* press = std::get_if<E::HotkeyDown>(&event.value)) known.insert(press->newSession);
  if (auto id = next.sessionID(); id && !known.contains(*id))
    return "new state names an unknown id";
  for (const DictationEffect& effect : effects) {
    std::optional<std::string> named;
    if (const auto* a = std::get_if<X::ArmDeadline>(&effect.value)) named = a->id;
    if (const auto* i = std::get_if<X::Insert>(&effect.value)) named = i->id;
    if (const auto* h = std::get_if<X::SaveHistory>(&effect.value)) named = h->id;
    if (named && named != next.sessionID() && named != state.sessionID()) {
      return "an effect names another dictation";
    }
  }

  // A message is on screen exactly when the machine asked to show it.
  std::optional<MessageID> shown;
  int shows = 0;
  for (const DictationEffect& effect : effects) {
    if (const auto* m = std::get_if<X::ShowMessage>(&effect.value)) {
      shown = m->message;
      ++shows;
    }
  }
  const auto* nextMessage = std::get_if<MessageState>(&next.value);
  if (shows > 1) return "more than one message at once";
  if (shows == 1 && (!nextMessage || nextMessage->id != *shown)) {
    return "showMessage without the message state";
  }
  if (nextMessage && next != state && shows == 0) return "a new message that is not shown";

  // A new dictation always arms the same way, and with the press's id and time.
  if (const auto* arming = std::get_if<DictationState::Arming>(&next.value);
      arming && next != state) {
    const auto* press = std::get_if<E::HotkeyDown>(&event.value);
    if (!press || arming->session.id != press->newSession ||
        arming->session.keyDownAt != press->at) {
      return "arming not started by this press";
    }
    if (effects != startEffects(press->choice)) return "arming with other effects";
  }

  // Finishing is entered with its deadline armed 0.9 s after the event that ended speaking.
  if (const auto* f = std::get_if<Finishing>(&next.value); f && state.kind() == SK::listening) {
    double at = 0;
    if (const auto* e = std::get_if<E::HotkeyDown>(&event.value)) at = e->at;
    if (const auto* e = std::get_if<E::HotkeyUp>(&event.value)) at = e->at;
    if (const auto* e = std::get_if<E::Stop>(&event.value)) at = e->at;
    if (f->deadline != at + 0.9) return "deadline not 0.9 s after the end of speaking";
    if (effects != finishEffects(f->session.id, f->deadline)) return "finish effects differ";
  }

  // The text handed over is the text the state waits on.
  if (const auto* i = std::get_if<Inserting>(&next.value); i && next != state) {
    if (effects.size() != 2 || effects[1] != X::insert(i->session.id, i->text, i->cleaned)) {
      return "inserting without the insert effect";
    }
  }

  // Coming back to idle always hides the pill last.
  if (next.isIdle() && !state.isIdle() && (effects.empty() || effects.back() != X::hidePill())) {
    return "idle without hiding the pill";
  }
  return "";
}

TEST(DictationMachineProperty, RandomSequencesKeepEveryLaw) {
  constexpr int sequences = 600;
  constexpr int eventsPerSequence = 80;
  std::set<SK> reached;
  std::set<EK> actedOn;
  const std::vector<DictationState> starts = everyState();

  for (int seed = 1; seed <= sequences; ++seed) {
    EventSource source(static_cast<std::uint32_t>(seed));
    // Most sequences start where the host starts; the others start in a state of every kind so
    // that the late states see as many events as the early ones.
    DictationState state =
        seed % 2 ? DictationState::initial() : starts[(seed / 2) % starts.size()];
    for (int i = 0; i < eventsPerSequence; ++i) {
      const DictationEvent event = source.next(state);
      DictationMachine::Reduction result;
      try {
        result = DictationMachine::reduce(state, event);
      } catch (const std::exception& error) {
        FAIL() << "seed " << seed << " step " << i << ": reduce threw " << error.what();
      }
      const std::string invariant = brokenInvariant(result.state);
      const std::string law = brokenStepLaw(state, event, result);
      if (!invariant.empty() || !law.empty()) {
        FAIL() << "seed " << seed << " step " << i << " event " << static_cast<int>(event.kind())
               << " from " << printing::state(state) << " to " << printing::state(result.state)
               << ": " << invariant << law;
      }
      if (result.state != state || !result.effects.empty()) actedOn.insert(event.kind());
      reached.insert(result.state.kind());
      state = std::move(result.state);
    }
  }
  // The sequences are only worth something if they went everywhere.
  EXPECT_EQ(reached.size(), stateKinds);
  EXPECT_EQ(actedOn.size(), eventKinds);
}

}  // namespace
}  // namespace nelva
