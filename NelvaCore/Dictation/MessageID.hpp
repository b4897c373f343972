#pragma once

// A message the dictation machine raises for the user. The wording is the host's; a message here
// is its case, a short identifier the host keys its texts by, and how long it stays on screen.
//
//   auto m = MessageID::modelNotReady(40);
//   m.specID();            // "E4"
//   m.autoDismissAfter();  // none: a message with progress stays until the user acts

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace nelva {

class MessageID {
 public:
  enum class Kind {
    copiedNoTarget,
    cancelled,
    didntCatch,
    noMicPermission,
    noAccessibility,
    noMicrophone,
    micBusy,
    modelNotReady,
    secureField,
    insertFailed,
    couldNotUndo,
  };

  static MessageID copiedNoTarget() { return MessageID(Kind::copiedNoTarget); }
  static MessageID cancelled() { return MessageID(Kind::cancelled); }
  static MessageID didntCatch() { return MessageID(Kind::didntCatch); }
  static MessageID noMicPermission() { return MessageID(Kind::noMicPermission); }
  static MessageID noAccessibility() { return MessageID(Kind::noAccessibility); }
  static MessageID noMicrophone() { return MessageID(Kind::noMicrophone); }
  static MessageID micBusy() { return MessageID(Kind::micBusy); }
  // percent is the model's preparation progress when known.
  static MessageID modelNotReady(std::optional<int> percent) {
    MessageID id(Kind::modelNotReady);
    id.percent_ = percent;
    return id;
  }
  static MessageID secureField() { return MessageID(Kind::secureField); }
  static MessageID insertFailed() { return MessageID(Kind::insertFailed); }
  static MessageID couldNotUndo() { return MessageID(Kind::couldNotUndo); }

  Kind kind() const { return kind_; }
  // The progress of modelNotReady; none for every other case.
  std::optional<int> percent() const { return percent_; }

  // The short identifier the host keys its message texts by ("S8c", "E3", ...). noMicrophone and
  // micBusy share "E3".
  std::string_view specID() const;
  // Seconds after which the message goes away by itself; none when it stays until the user acts.
  std::optional<double> autoDismissAfter() const;

  // Same case, and for modelNotReady the same percent (both absent or the same number).
  bool operator==(const MessageID&) const = default;

 private:
  explicit MessageID(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::optional<int> percent_;
};

}  // namespace nelva

template <>
struct std::hash<nelva::MessageID> {
  std::size_t operator()(const nelva::MessageID& id) const noexcept {
    std::size_t seed = static_cast<std::size_t>(id.kind());
    std::size_t percent = id.percent() ? std::hash<int>{}(*id.percent()) + 1 : 0;
    return seed ^ (percent + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  }
};
