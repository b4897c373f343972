#pragma once

// The small value types of the dictation state machine: the pill's look, why an insertion
// failed, the two dictation modes, how the text went in, a span of audio, the last hotkey release,
// and the toast and history outcomes the machine asks the host to show or store. All are plain
// values with equality by value; none has identity.
//
//   auto method = parseEnum<InsertionMethod>("paste");    // InsertionMethod::paste
//   AudioRange range{.start = 1.5, .end = 3.0};           // range.duration() == 1.5
//   fixedLanguage(LanguageChoice::auto_);                 // none: the pipeline decides

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/LanguageChoice.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

// The floating pill: a dot while audio is armed, compact while listening, processing while the
// text is finished.
enum class PillPhase { dot, compact, processing };

enum class InsertFailure { notTrusted, rejected };

// hold lasts while the hotkey is down; handsFree starts with a quick double tap and ends with the
// next press or an explicit stop.
enum class DictationMode { hold, handsFree };

// The spoken language a choice fixes: none for auto, where the pipeline decides.
std::optional<SpokenLanguage> fixedLanguage(LanguageChoice choice);
// Whether a dictation with this choice may need the Bangla engines.
bool needsBangla(LanguageChoice choice);

// Coded in JSON as its raw text; parsing is exact and case-sensitive.
enum class InsertionMethod { accessibility, paste };

template <>
struct EnumTextTable<InsertionMethod> {
  static constexpr std::string_view name = "insertion method";
  static constexpr std::array<EnumTextEntry<InsertionMethod>, 2> entries{
      {{InsertionMethod::accessibility, "accessibility"}, {InsertionMethod::paste, "paste"}}};
};

// A span of audio in seconds. Built as given: no check that end follows start.
struct AudioRange {
  double start = 0;
  double end = 0;

  // Not clamped: a range that ends before it starts has a negative duration.
  double duration() const { return end - start; }
  bool operator==(const AudioRange&) const = default;
};

// The last release of the hotkey: when it happened and how long the key had been down.
struct TapMemory {
  double upAt = 0;
  double held = 0;
  bool operator==(const TapMemory&) const = default;
};

// The toast shown after an insertion (by which method the text went in) or after an undo.
struct ToastKind {
  struct Inserted {
    InsertionMethod method = InsertionMethod::accessibility;
    bool operator==(const Inserted&) const = default;
  };
  struct Removed {
    bool operator==(const Removed&) const = default;
  };
  using Value = std::variant<Inserted, Removed>;

  Value value;

  static ToastKind inserted(InsertionMethod method) { return {Inserted{method}}; }
  static ToastKind removed() { return {Removed{}}; }
  bool operator==(const ToastKind&) const = default;
};

// How a dictation ended, as the history stores it. cleaned tells whether the inserted text was the
// pipeline's final text rather than the best text at the deadline.
struct HistoryOutcome {
  struct Inserted {
    InsertionMethod method = InsertionMethod::accessibility;
    bool cleaned = false;
    bool operator==(const Inserted&) const = default;
  };
  struct Copied {
    bool operator==(const Copied&) const = default;
  };
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  struct Failed {
    bool operator==(const Failed&) const = default;
  };
  using Value = std::variant<Inserted, Copied, Cancelled, Failed>;

  Value value;

  static HistoryOutcome inserted(InsertionMethod method, bool cleaned) {
    return {Inserted{method, cleaned}};
  }
  static HistoryOutcome copied() { return {Copied{}}; }
  static HistoryOutcome cancelled() { return {Cancelled{}}; }
  static HistoryOutcome failed() { return {Failed{}}; }
  bool operator==(const HistoryOutcome&) const = default;
};

}  // namespace nelva

template <>
struct std::hash<nelva::AudioRange> {
  std::size_t operator()(const nelva::AudioRange& range) const noexcept {
    std::size_t seed = std::hash<double>{}(range.start);
    return seed ^
           (std::hash<double>{}(range.end) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  }
};
