#pragma once

// The last data fetched for each connector, kept as JSON files so that the connector service
// can answer without a new fetch, also after a restart: `root`/<connector raw value>/<name>.json,
// for example Connectors/googleCalendar/events.json. The files hold people's names, e-mail
// addresses and message snippets, so every folder made here is 0700 and every file 0600.
//
// File format: the value's compact JSON; every date ISO-8601 in UTC with whole seconds and "Z"
// (2026-03-11T09:30:00Z). Readers take only that form: a date with a fraction of a second or
// another zone notation makes the whole file read as nothing.
//
//   ConnectorCache cache(ConnectorPaths::cache());
//   cache.write(events, "events", ConnectorID::googleCalendar);     // atomic; throws on failure
//   auto back = cache.read<std::vector<CalendarEventInfo>>("events", ConnectorID::googleCalendar);
//   cache.clear(ConnectorID::googleCalendar);                        // on disconnect
//
// The cache keeps no expiry of its own: a caller that cares about age stores a time in the
// value. A plain value, safe from any thread; concurrent writes of one name are settled by the
// atomic replace (the last writer wins, no reader sees half a file).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Calls/ConnectorID.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

class ConnectorCache {
 public:
  explicit ConnectorCache(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }
  // root / the connector's raw value; nothing is created.
  std::filesystem::path folder(ConnectorID id) const;

  // Writes the value as <name>.json in the connector's folder, made (0700) when missing; the
  // file is 0600 and replaced atomically, so an earlier file stays whole when this fails. Throws
  // JsonEncodingError (nothing written), std::system_error, or std::invalid_argument for a name
  // that is empty, ".", "..", or holds "/" or a zero byte.
  template <class T>
  void write(const T& value, const std::string& name, ConnectorID id) const {
    writeText(JsonFields::compact(JsonFields::encode<T>(value, name)), name, id);
  }

  // The value of <name>.json; none when the file is missing, unreadable or does not decode as a
  // T (dates only in the whole-second "Z" form). Never throws.
  template <class T>
  std::optional<T> read(const std::string& name, ConnectorID id) const {
    try {
      const auto text = readText(name, id);
      if (!text) return std::nullopt;
      JsonForms::ISODate::WholeSecondsUTCOnly strictDates;
      return JsonFields::decode<T>(JsonFields::parse(*text));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // Removes the connector's folder with everything in it; failures (no folder) are ignored.
  void clear(ConnectorID id) const;
  // Whether the connector's folder exists (an empty one counts).
  bool hasData(ConnectorID id) const;

 private:
  void writeText(const std::string& text, const std::string& name, ConnectorID id) const;
  std::optional<std::string> readText(const std::string& name, ConnectorID id) const;

  std::filesystem::path root_;
};

}  // namespace nelva
