#pragma once

// The state the dictation machine holds between two events, and the data of each of its states.
// Only DictationMachine::reduce moves from one state to the next; the host keeps the current value
// and hands it back with the next event. Plain values: copying a state copies everything in it.
//
//   DictationState state = DictationState::initial();
//   state.isIdle();                                       // true
//   if (auto* l = std::get_if<Listening>(&state.value)) l->session.id;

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

// One dictation from the key press on. Times are seconds on the host's clock.
struct Session {
  std::string id;  // UUID; every event and effect about this dictation names it
  DictationMode mode = DictationMode::hold;
  LanguageChoice choice = LanguageChoice::auto_;  // in force when the key went down
  // Starts as the choice's fixed language; an automatic decision or the Tab toggle sets it later.
  std::optional<SpokenLanguage> decided;
  double keyDownAt = 0;

  bool operator==(const Session&) const = default;
};

struct Listening {
  Session session;
  bool heardSpeech = false;  // speech, or a non-empty list of live words, has been seen
  std::vector<Word> liveWords;
  std::optional<std::string> draft;  // the latest post-processed draft of the live text
  double audioStartedAt = 0;

  bool operator==(const Listening&) const = default;
};

struct Finishing {
  Session session;
  double deadline = 0;  // text goes in by then, final or not
  std::vector<Word> liveWords;
  std::optional<std::string> draft;

  // The best text known so far: the draft exactly as stored when it has anything but white space,
  // otherwise the live words' texts joined by single spaces (empty without words).
  std::string bestAvailable() const;

  bool operator==(const Finishing&) const = default;
};

struct Inserting {
  Session session;
  std::string text;      // handed to the host for insertion
  bool cleaned = false;  // the pipeline's final text, not the best text at the deadline

  bool operator==(const Inserting&) const = default;
};

struct Inserted {
  InsertionReceipt receipt;
  bool cleaned = false;

  bool operator==(const Inserted&) const = default;
};

struct MessageState {
  MessageID id;
  std::optional<std::string> session;  // the dictation the message belongs to, if any
  std::optional<TapMemory> lastTap;    // a release that may still begin a double tap

  bool operator==(const MessageState&) const = default;
};

struct DictationState {
  struct Idle {
    std::optional<TapMemory> lastTap;  // a short release, remembered for the double tap
    bool operator==(const Idle&) const = default;
  };
  struct Arming {
    Session session;
    bool operator==(const Arming&) const = default;
  };
  struct Undone {
    std::string session;  // UUID of the dictation whose insertion was undone
    bool operator==(const Undone&) const = default;
  };

  // In the order of Value's alternatives.
  enum class Kind { idle, arming, listening, finishing, inserting, inserted, undone, message };
  using Value =
      std::variant<Idle, Arming, Listening, Finishing, Inserting, Inserted, Undone, MessageState>;

  Value value;

  // idle with no last tap: the state the host starts with.
  static DictationState initial() { return {}; }
  static DictationState idle(std::optional<TapMemory> lastTap = std::nullopt) {
    return {Idle{lastTap}};
  }
  static DictationState arming(Session session) { return {Arming{std::move(session)}}; }
  static DictationState listening(Listening data) { return {std::move(data)}; }
  static DictationState finishing(Finishing data) { return {std::move(data)}; }
  static DictationState inserting(Inserting data) { return {std::move(data)}; }
  static DictationState inserted(Inserted data) { return {std::move(data)}; }
  static DictationState undone(std::string session) { return {Undone{std::move(session)}}; }
  static DictationState message(MessageState data) { return {std::move(data)}; }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool isIdle() const { return kind() == Kind::idle; }
  bool pillVisible() const { return !isIdle(); }
  // The dictation this state is about: none in idle and for a message that belongs to none.
  std::optional<std::string> sessionID() const;

  bool operator==(const DictationState&) const = default;
};

}  // namespace nelva
