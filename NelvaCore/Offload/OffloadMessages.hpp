#pragma once

// The handshake and dictation messages of the offload protocol, each carried as offload JSON
// (OffloadCoding.hpp) in the frame of the same name. The JSON keys are the field names; every
// field that is not optional must be present and not null when reading, and optional fields are
// left out when absent. Session ids are UUIDs (held as upper-case text); a text that is not a
// UUID does not read and cannot be written.
//
//   OffloadHello hello{.protocolVersion = OffloadProtocol::version, .deviceID = pairing.deviceID,
//                      .deviceName = "Rafi's phone", .appVersion = "1.4"};
//   // {"appVersion":"1.4","deviceID":"...","deviceName":"Rafi's phone","protocolVersion":1}
//   auto frame = OffloadFrame::withJSON(OffloadFrameType::hello, hello);
//
// Plain values, free to copy between threads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

// phone -> computer, the first frame of every connection.
struct OffloadHello {
  std::int64_t protocolVersion = 0;
  std::string deviceID;  // the phone's id in its pairing
  std::string deviceName;
  std::string appVersion;
  std::optional<std::string> purpose;  // "sync": an upload-only connection

  bool operator==(const OffloadHello&) const = default;
};

// computer -> phone, the answer to an accepted hello.
struct OffloadWelcome {
  std::int64_t protocolVersion = 0;
  std::string macID;
  std::string macName;
  std::vector<std::string> languages;  // the backend's languages, "english", "bangla"
  bool warm = false;                   // the backend was prepared before the phone came
  std::optional<bool> sync;            // whether this computer accepts uploads

  bool operator==(const OffloadWelcome&) const = default;
};

enum class OffloadMode { dictation, meeting };

// phone -> computer, begins one dictation.
struct OffloadStart {
  std::string session;  // UUID, new for each dictation
  OffloadMode mode = OffloadMode::dictation;
  std::string language;  // "auto", "english" or "bangla"
  std::int64_t sampleRate = 0;
  std::string codec;  // "pcm16le"
  std::optional<std::string> appBundleID;

  bool operator==(const OffloadStart&) const = default;
};

// phone -> computer: all audio sent, the final text is wanted.
struct OffloadStop {
  std::string session;
  std::int64_t samples = 0;  // samples the phone recorded

  bool operator==(const OffloadStop&) const = default;
};

// phone -> computer: the dictation is abandoned, no answer is wanted.
struct OffloadCancel {
  std::string session;

  bool operator==(const OffloadCancel&) const = default;
};

// computer -> phone: the whole live text so far; a higher revision replaces a lower one.
struct OffloadPartial {
  std::string session;
  std::int64_t revision = 0;  // 1 for the first partial of a dictation
  std::string text;

  bool operator==(const OffloadPartial&) const = default;
};

// computer -> phone: the result of a stopped dictation. Encoding fails when a timing is not finite.
struct OffloadFinal {
  std::string session;
  std::string text;      // the cleaned final text
  std::string language;  // "bangla" or "english"
  std::int64_t samplesReceived = 0;
  double macFinishMs = 0;
  double macFlushMs = 0;
  double secondPassWaitMs = 0;
  bool llmUsed = false;
  std::optional<std::string> raw;  // the merged reading before clean-up
  std::optional<bool> saved;       // stored in the history; absent when the computer keeps none

  bool operator==(const OffloadFinal&) const = default;
};

// computer -> phone.
struct OffloadErrorMessage {
  enum class Code { busy, notPaired, unsupportedVersion, unsupported, protocolError, pipeline };

  Code code = Code::protocolError;
  std::string message;                 // a sentence for people
  std::optional<std::string> session;  // absent for errors about the whole connection

  bool operator==(const OffloadErrorMessage&) const = default;
};

template <>
struct EnumTextTable<OffloadMode> {
  static constexpr std::string_view name = "offload mode";
  static constexpr std::array<EnumTextEntry<OffloadMode>, 2> entries{
      {{OffloadMode::dictation, "dictation"}, {OffloadMode::meeting, "meeting"}}};
};

template <>
struct EnumTextTable<OffloadErrorMessage::Code> {
  using Code = OffloadErrorMessage::Code;
  static constexpr std::string_view name = "offload error code";
  static constexpr std::array<EnumTextEntry<Code>, 6> entries{
      {{Code::busy, "busy"},
       {Code::notPaired, "notPaired"},
       {Code::unsupportedVersion, "unsupportedVersion"},
       {Code::unsupported, "unsupported"},
       {Code::protocolError, "protocolError"},
       {Code::pipeline, "pipeline"}}};
};

void to_json(Json& json, const OffloadHello& message);
void from_json(const Json& json, OffloadHello& message);
void to_json(Json& json, const OffloadWelcome& message);
void from_json(const Json& json, OffloadWelcome& message);
void to_json(Json& json, const OffloadStart& message);
void from_json(const Json& json, OffloadStart& message);
void to_json(Json& json, const OffloadStop& message);
void from_json(const Json& json, OffloadStop& message);
void to_json(Json& json, const OffloadCancel& message);
void from_json(const Json& json, OffloadCancel& message);
void to_json(Json& json, const OffloadPartial& message);
void from_json(const Json& json, OffloadPartial& message);
void to_json(Json& json, const OffloadFinal& message);
void from_json(const Json& json, OffloadFinal& message);
void to_json(Json& json, const OffloadErrorMessage& message);
void from_json(const Json& json, OffloadErrorMessage& message);

}  // namespace nelva
