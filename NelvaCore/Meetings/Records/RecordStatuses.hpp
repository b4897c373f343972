#pragma once

// Two progress states a meeting record keeps: the after-meeting transcript pass and the naming of
// speakers from Google Meet. Their cases carry values, so each is written as a JSON object with
// exactly one key, the case name, holding an object of the case's values ("_0" for an unlabelled
// one):
//   {"improving": {}}   {"improved": {"changed": 12, "of": 40}}   {"failed": {"_0": "..."}}
//   {"waiting": {}}     {"applied": {"_0": 3}}   {"noTranscript": {}}   {"notYours": {}}
// Reading an object with none or more than one of the case names fails with "Invalid number of
// keys found, expected one."; other keys are ignored.
//
//   auto pass = TranscriptPassStatus::improved(12, 40);
//   if (auto* done = std::get_if<TranscriptPassStatus::Improved>(&pass.value)) use(done->changed);
//   Json json = MeetNamesStatus::applied(3);

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct TranscriptPassStatus {
  struct Improving {
    bool operator==(const Improving&) const = default;
  };
  struct Improved {
    std::int64_t changed = 0;        // lines new or different after the pass
    std::optional<std::int64_t> of;  // the number of lines after the pass, when known
    bool operator==(const Improved&) const = default;
  };
  struct Failed {
    std::string message;  // the error's text
    bool operator==(const Failed&) const = default;
  };

  std::variant<Improving, Improved, Failed> value;

  static TranscriptPassStatus improving() { return {Improving{}}; }
  static TranscriptPassStatus improved(std::int64_t changed, std::optional<std::int64_t> of) {
    return {Improved{changed, of}};
  }
  static TranscriptPassStatus failed(std::string message) { return {Failed{std::move(message)}}; }

  // The sentence the host shows: "Improving transcript…", "Transcript checked: no changes",
  // "Transcript improved after the meeting: 3 of 120 lines changed" (or "(3 lines changed)"
  // without a total; the plural follows the total when there is one), "Could not improve the
  // transcript: " and the error's text.
  std::string line() const;

  bool operator==(const TranscriptPassStatus&) const = default;
};

struct MeetNamesStatus {
  struct Waiting {
    bool operator==(const Waiting&) const = default;
  };
  struct Applied {
    std::int64_t count = 0;  // speakers named from the transcript
    bool operator==(const Applied&) const = default;
  };
  struct NoTranscript {
    bool operator==(const NoTranscript&) const = default;
  };
  struct NotYours {
    bool operator==(const NotYours&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };

  std::variant<Waiting, Applied, NoTranscript, NotYours, Failed> value;

  static MeetNamesStatus waiting() { return {Waiting{}}; }
  static MeetNamesStatus applied(std::int64_t count) { return {Applied{count}}; }
  static MeetNamesStatus noTranscript() { return {NoTranscript{}}; }
  static MeetNamesStatus notYours() { return {NotYours{}}; }
  static MeetNamesStatus failed(std::string message) { return {Failed{std::move(message)}}; }

  bool operator==(const MeetNamesStatus&) const = default;
};

void to_json(Json& json, const TranscriptPassStatus& status);
void from_json(const Json& json, TranscriptPassStatus& status);
void to_json(Json& json, const MeetNamesStatus& status);
void from_json(const Json& json, MeetNamesStatus& status);

}  // namespace nelva
