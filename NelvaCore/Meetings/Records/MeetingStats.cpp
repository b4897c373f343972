#include "NelvaCore/Meetings/Records/MeetingStats.hpp"

#include <array>
#include <string>
#include <utility>

#include "NelvaCore/Meetings/Records/RecordFields.hpp"

namespace nelva {

void to_json(Json& json, const MeetingStats& stats) {
  Json out = Json::object();
  out["transcribeMs"] = RecordFields::finiteNumbers(stats.transcribeMs, "transcribeMs");
  out["chunkNotesMs"] = RecordFields::finiteNumbers(stats.chunkNotesMs, "chunkNotesMs");
  out["mergeMs"] = JsonFields::finiteNumber(stats.mergeMs, "mergeMs");
  if (stats.sectionMs)
    out["sectionMs"] = RecordFields::finiteNumbers(*stats.sectionMs, "sectionMs");
  out["stopToNotesMs"] = JsonFields::finiteNumber(stats.stopToNotesMs, "stopToNotesMs");
  if (stats.diarizeAfterStopMs) {
    out["diarizeAfterStopMs"] =
        JsonFields::finiteNumber(*stats.diarizeAfterStopMs, "diarizeAfterStopMs");
  }
  json = std::move(out);
}

void from_json(const Json& json, MeetingStats& stats) {
  MeetingStats decoded;
  decoded.transcribeMs = JsonFields::required<std::vector<double>>(json, "transcribeMs");
  decoded.chunkNotesMs = JsonFields::required<std::vector<double>>(json, "chunkNotesMs");
  decoded.mergeMs = JsonFields::required<double>(json, "mergeMs");
  decoded.sectionMs = JsonFields::optional<std::vector<double>>(json, "sectionMs");
  decoded.stopToNotesMs = JsonFields::required<double>(json, "stopToNotesMs");
  decoded.diarizeAfterStopMs = JsonFields::optional<double>(json, "diarizeAfterStopMs");
  stats = std::move(decoded);
}

namespace {
constexpr std::array<std::pair<MeetingStatus, std::string_view>, 4> statusNames = {{
    {MeetingStatus::recording, "recording"},
    {MeetingStatus::writingNotes, "writingNotes"},
    {MeetingStatus::ready, "ready"},
    {MeetingStatus::interrupted, "interrupted"},
}};
constexpr std::array<std::pair<MeetingSource, std::string_view>, 2> sourceNames = {{
    {MeetingSource::recorded, "recorded"},
    {MeetingSource::imported, "imported"},
}};
}  // namespace

std::string_view toString(MeetingStatus status) {
  for (const auto& [value, name] : statusNames) {
    if (value == status) return name;
  }
  return "recording";
}

std::optional<MeetingStatus> parseMeetingStatus(std::string_view text) {
  for (const auto& [value, name] : statusNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

void to_json(Json& json, MeetingStatus status) { json = std::string(toString(status)); }

void from_json(const Json& json, MeetingStatus& status) {
  const auto text = JsonFields::decode<std::string>(json);
  const auto parsed = parseMeetingStatus(text);
  if (!parsed) throw JsonDecodingError("", "is not a meeting status: \"" + text + "\"");
  status = *parsed;
}

std::string_view toString(MeetingSource source) {
  for (const auto& [value, name] : sourceNames) {
    if (value == source) return name;
  }
  return "recorded";
}

std::optional<MeetingSource> parseMeetingSource(std::string_view text) {
  for (const auto& [value, name] : sourceNames) {
    if (name == text) return value;
  }
  return std::nullopt;
}

void to_json(Json& json, MeetingSource source) { json = std::string(toString(source)); }

void from_json(const Json& json, MeetingSource& source) {
  const auto text = JsonFields::decode<std::string>(json);
  const auto parsed = parseMeetingSource(text);
  if (!parsed) throw JsonDecodingError("", "is not a meeting source: \"" + text + "\"");
  source = *parsed;
}

}  // namespace nelva
