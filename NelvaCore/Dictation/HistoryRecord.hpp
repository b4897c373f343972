#pragma once

// One finished dictation as the history keeps it: what was heard, what went out, where, how, how
// fast, and the user's later correction; with the selections of history lists and searches and
// the JSON form of the history file (one compact array, dates as seconds since 2001-01-01, ids as
// upper-case UUID texts, absent fields left out; on reading, null is absent and unknown keys are
// ignored).
//
//   HistoryRecord record{.id = sessionID, .created = Date::now(), .rawText = raw,
//                        .cleanText = clean, .status = HistoryRecord::Status::inserted};
//   record.method = InsertionMethod::paste;
//   HistoryFilter::language(SpokenLanguage::bangla).selects(record);   // needs record.language
//   std::string line = JsonFields::compact(Json(record));
//
// Plain values.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "NelvaCore/Dictation/DictationTypes.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"

namespace nelva {

// The latencies the host measured for one dictation. Nothing here converts, rounds or checks
// them; an unmeasured one is absent, which is not zero.
struct LatencyTimings {
  std::optional<double> keyDownToFirstBuffer;
  std::optional<double> firstBufferToFirstPartial;
  std::optional<double> keyUpToFinalText;
  std::optional<double> keyUpToInserted;
  // Further named measurements; may be empty.
  std::map<std::string, double> steps;

  bool operator==(const LatencyTimings&) const = default;
};

struct HistoryRecord {
  // How the dictation ended.
  enum class Status { inserted, copied, cancelled, failed };

  std::string id;  // UUID text; the store keys records by it
  Date created;    // when the dictation was made; the history is ordered by it
  std::optional<std::string> appBundleID;
  std::optional<SpokenLanguage> language;  // absent when none was decided
  std::string rawText;                     // before clean-up
  std::string cleanText;                   // after the clean-up chain
  std::optional<std::string> fixedText;    // the user's correction
  std::optional<InsertionMethod> method;   // absent when the text was not inserted
  LatencyTimings timings;
  Status status = Status::inserted;
  // Whether the text that went out had passed the clean-up chain (false when the best text so
  // far went out at the deadline).
  bool cleaned = false;
  std::optional<std::string> device;  // the phone it came from; absent on this computer

  // The correction when there is one (even an empty one), else the clean text.
  const std::string& displayText() const { return fixedText ? *fixedText : cleanText; }

  bool operator==(const HistoryRecord&) const = default;
};

template <>
struct EnumTextTable<HistoryRecord::Status> {
  static constexpr std::string_view name = "history status";
  static constexpr std::array<EnumTextEntry<HistoryRecord::Status>, 4> entries{{
      {HistoryRecord::Status::inserted, "inserted"},
      {HistoryRecord::Status::copied, "copied"},
      {HistoryRecord::Status::cancelled, "cancelled"},
      {HistoryRecord::Status::failed, "failed"},
  }};
};

// Which records a history list or search shows.
struct HistoryFilter {
  // Records whose language is the given one; records without a language never match.
  struct Language {
    SpokenLanguage language = SpokenLanguage::english;
    bool operator==(const Language&) const = default;
  };
  struct All {
    bool operator==(const All&) const = default;
  };
  // Records with a correction (an empty one counts).
  struct Fixed {
    bool operator==(const Fixed&) const = default;
  };
  // Records whose status is cancelled.
  struct Cancelled {
    bool operator==(const Cancelled&) const = default;
  };
  using Value = std::variant<Language, All, Fixed, Cancelled>;

  Value value;

  static HistoryFilter language(SpokenLanguage language) { return {Language{language}}; }
  static HistoryFilter all() { return {All{}}; }
  static HistoryFilter fixed() { return {Fixed{}}; }
  static HistoryFilter cancelled() { return {Cancelled{}}; }

  bool selects(const HistoryRecord& record) const;

  bool operator==(const HistoryFilter&) const = default;
};

// The history file's forms. Writing fails with JsonEncodingError for a duration or step that is
// not a finite number, a date that is not finite, or an id that is not a UUID; reading fails with
// JsonDecodingError for a missing required key (`steps` included), a value of the wrong type, an
// enumeration text that names no case (exact case) or an id that is not a UUID.
void to_json(Json& json, const LatencyTimings& timings);
void from_json(const Json& json, LatencyTimings& timings);
void to_json(Json& json, const HistoryRecord& record);
void from_json(const Json& json, HistoryRecord& record);

}  // namespace nelva
