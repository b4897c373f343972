/*
 * Turns each handshake and dictation message into a JSON object and back, one to_json and
 * from_json pair per type. Both directions work on a temporary: a writer fills a local object and
 * moves it into the target last, and a reader builds a whole message before assigning it. A field
 * that fails therefore leaves the target as it was. A key's text appears once in the writer and
 * once in the reader, and the two must stay equal.
 */
#include "NelvaCore/Offload/OffloadMessages.hpp"

#include <utility>

namespace nelva {

using JsonForms::UUIDText;

// The protocol version is carried as a plain number; comparing it with a supported one is not done
// here.
void to_json(Json& json, const OffloadHello& message) {
  Json out = Json::object();
  JsonFields::set<std::int64_t>(out, "protocolVersion", message.protocolVersion);
  JsonFields::set<std::string>(out, "deviceID", message.deviceID);
  JsonFields::set<std::string>(out, "deviceName", message.deviceName);
  JsonFields::set<std::string>(out, "appVersion", message.appVersion);
  // Without a purpose the key is left out, giving an object of four keys instead of five.
  JsonFields::setOptional(out, "purpose", message.purpose);
  json = std::move(out);
}

void from_json(const Json& json, OffloadHello& message) {
  // Designated initialisers must follow the declaration order of the struct and are evaluated in
  // that order, so a hello lacking both deviceName and appVersion fails at deviceName.
  message = OffloadHello{
      .protocolVersion = JsonFields::required<std::int64_t>(json, "protocolVersion"),
      .deviceID = JsonFields::required<std::string>(json, "deviceID"),
      .deviceName = JsonFields::required<std::string>(json, "deviceName"),
      .appVersion = JsonFields::required<std::string>(json, "appVersion"),
      .purpose = JsonFields::optional<std::string>(json, "purpose"),
  };
}

void to_json(Json& json, const OffloadWelcome& message) {
  Json out = Json::object();
  JsonFields::set<std::int64_t>(out, "protocolVersion", message.protocolVersion);
  JsonFields::set<std::string>(out, "macID", message.macID);
  JsonFields::set<std::string>(out, "macName", message.macName);
  JsonFields::set<std::vector<std::string>>(out, "languages", message.languages);
  JsonFields::set<bool>(out, "warm", message.warm);
  // Absent and false stay different on the wire: no key when the computer says nothing about
  // uploads, "sync":false when it declines them. The warm flag, in contrast, is written even when
  // false.
  JsonFields::setOptional(out, "sync", message.sync);
  json = std::move(out);
}

void from_json(const Json& json, OffloadWelcome& message) {
  message = OffloadWelcome{
      .protocolVersion = JsonFields::required<std::int64_t>(json, "protocolVersion"),
      .macID = JsonFields::required<std::string>(json, "macID"),
      .macName = JsonFields::required<std::string>(json, "macName"),
      .languages = JsonFields::required<std::vector<std::string>>(json, "languages"),
      .warm = JsonFields::required<bool>(json, "warm"),
      .sync = JsonFields::optional<bool>(json, "sync"),
  };
}

void to_json(Json& json, const OffloadStart& message) {
  Json out = Json::object();
  // The explicit UUIDText type is what applies the UUID rule; as std::string the same field would
  // be written unchecked.
  JsonFields::set<UUIDText>(out, "session", message.session);
  // Written as text from the enum's table, so OffloadMode::meeting becomes "meeting" and
  // renumbering the enum leaves the wire form alone.
  JsonFields::set<OffloadMode>(out, "mode", message.mode);
  JsonFields::set<std::string>(out, "language", message.language);
  JsonFields::set<std::int64_t>(out, "sampleRate", message.sampleRate);
  JsonFields::set<std::string>(out, "codec", message.codec);
  JsonFields::setOptional(out, "appBundleID", message.appBundleID);
  json = std::move(out);
}

// Language, codec and sample rate are taken as they come: a codec text this program does not know
// still reads, so its meaning has to be judged by the code that receives the message.
void from_json(const Json& json, OffloadStart& message) {
  message = OffloadStart{
      .session = JsonFields::required<UUIDText>(json, "session"),
      .mode = JsonFields::required<OffloadMode>(json, "mode"),
      .language = JsonFields::required<std::string>(json, "language"),
      .sampleRate = JsonFields::required<std::int64_t>(json, "sampleRate"),
      .codec = JsonFields::required<std::string>(json, "codec"),
      .appBundleID = JsonFields::optional<std::string>(json, "appBundleID"),
  };
}

void to_json(Json& json, const OffloadStop& message) {
  Json out = Json::object();
  JsonFields::set<UUIDText>(out, "session", message.session);
  JsonFields::set<std::int64_t>(out, "samples", message.samples);
  json = std::move(out);
}

// The count is only carried; nothing here compares it with the samples that arrived.
void from_json(const Json& json, OffloadStop& message) {
  message = OffloadStop{
      .session = JsonFields::required<UUIDText>(json, "session"),
      .samples = JsonFields::required<std::int64_t>(json, "samples"),
  };
}

void to_json(Json& json, const OffloadCancel& message) {
  Json out = Json::object();
  JsonFields::set<UUIDText>(out, "session", message.session);
  json = std::move(out);
}

// The session is required, so an empty object does not read as a cancel.
void from_json(const Json& json, OffloadCancel& message) {
  message = OffloadCancel{.session = JsonFields::required<UUIDText>(json, "session")};
}

void to_json(Json& json, const OffloadPartial& message) {
  Json out = Json::object();
  JsonFields::set<UUIDText>(out, "session", message.session);
  JsonFields::set<std::int64_t>(out, "revision", message.revision);
  JsonFields::set<std::string>(out, "text", message.text);
  json = std::move(out);
}

// No earlier revision is remembered: revision 3 arriving after 4 reads normally, and the receiver
// has to compare the numbers itself.
void from_json(const Json& json, OffloadPartial& message) {
  message = OffloadPartial{
      .session = JsonFields::required<UUIDText>(json, "session"),
      .revision = JsonFields::required<std::int64_t>(json, "revision"),
      .text = JsonFields::required<std::string>(json, "text"),
  };
}

// JSON has no form for NaN or infinity, so one such timing makes the whole message fail, and the
// moved-in-last object keeps a half-written final from reaching the caller.
void to_json(Json& json, const OffloadFinal& message) {
  Json out = Json::object();
  JsonFields::set<UUIDText>(out, "session", message.session);
  JsonFields::set<std::string>(out, "text", message.text);
  JsonFields::set<std::string>(out, "language", message.language);
  JsonFields::set<std::int64_t>(out, "samplesReceived", message.samplesReceived);
  JsonFields::set<double>(out, "macFinishMs", message.macFinishMs);
  JsonFields::set<double>(out, "macFlushMs", message.macFlushMs);
  JsonFields::set<double>(out, "secondPassWaitMs", message.secondPassWaitMs);
  JsonFields::set<bool>(out, "llmUsed", message.llmUsed);
  JsonFields::setOptional(out, "raw", message.raw);
  JsonFields::setOptional(out, "saved", message.saved);
  json = std::move(out);
}

// An absent saved stays empty rather than turning into false, so test for a value before reading
// it: false means not stored, empty means no statement.
void from_json(const Json& json, OffloadFinal& message) {
  message = OffloadFinal{
      .session = JsonFields::required<UUIDText>(json, "session"),
      .text = JsonFields::required<std::string>(json, "text"),
      .language = JsonFields::required<std::string>(json, "language"),
      .samplesReceived = JsonFields::required<std::int64_t>(json, "samplesReceived"),
      .macFinishMs = JsonFields::required<double>(json, "macFinishMs"),
      .macFlushMs = JsonFields::required<double>(json, "macFlushMs"),
      .secondPassWaitMs = JsonFields::required<double>(json, "secondPassWaitMs"),
      .llmUsed = JsonFields::required<bool>(json, "llmUsed"),
      .raw = JsonFields::optional<std::string>(json, "raw"),
      .saved = JsonFields::optional<bool>(json, "saved"),
  };
}

void to_json(Json& json, const OffloadErrorMessage& message) {
  Json out = Json::object();
  JsonFields::set<OffloadErrorMessage::Code>(out, "code", message.code);
  JsonFields::set<std::string>(out, "message", message.message);
  // The type is named here, unlike in the other optional fields, because the session is held as a
  // plain string and would otherwise be written without the UUID rule.
  JsonFields::setOptional<UUIDText>(out, "session", message.session);
  json = std::move(out);
}

// A missing session reads as none, but a session that is present and not a UUID makes the whole
// message fail instead of being dropped.
void from_json(const Json& json, OffloadErrorMessage& message) {
  message = OffloadErrorMessage{
      .code = JsonFields::required<OffloadErrorMessage::Code>(json, "code"),
      .message = JsonFields::required<std::string>(json, "message"),
      .session = JsonFields::optional<UUIDText>(json, "session"),
  };
}

}  // namespace nelva
