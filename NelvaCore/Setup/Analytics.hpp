#pragma once

// Usage events sent to the analytics service's capture endpoint, fire and forget, when the
// build carries a project key and the user has not switched analytics off; and the one switch
// that analytics and the crash-report hooks (CrashReports.hpp) share. Nothing is queued,
// retried or batched: an event that cannot be sent is lost.
//
//   Analytics analytics(settings, info);            // info: "PostHogHost", "PostHogToken", ...
//   analytics.track("dictation_finished", {{"engine", "core"}, {"seconds", 12}});
//   analytics.setEnabled(false);                     // nothing is sent from now on
//
// Privacy: callers pass only event names and coarse properties (counts, durations, engine and
// language names), never dictated or transcribed text, people's names or e-mail addresses. The
// installation identifier is a random UUID made on the first event sent, never before.
//
// Thread contract: any thread. track reads the settings on the caller's thread and sends on a
// thread of its own (at most 15 seconds each); destroying the object waits for the sends still
// under way. The crash-report switch calls the toggled hook outside every lock.

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Platform/Settings/SettingsStore.hpp"
#include "NelvaCore/Setup/AppInfo.hpp"

namespace nelva {

class Analytics {
 public:
  static constexpr const char* enabledKey = "analytics.enabled";
  static constexpr const char* installIDKey = "analytics.installID";
  // The service puts this in front of every public project key.
  static constexpr const char* projectKeyPrefix = "phc_";

  // The service address the build uses when "PostHogHost" is empty.
  static std::string defaultHost();

  // Also sets the crash-report hooks' switch from the stored setting.
  Analytics(std::shared_ptr<SettingsStore> settings, InfoDictionary info);
  ~Analytics();
  Analytics(const Analytics&) = delete;
  Analytics& operator=(const Analytics&) = delete;

  // "PostHogToken" begins with the project-key prefix.
  bool isConfigured() const;
  // "analytics.enabled"; missing or not a Boolean means on.
  bool isEnabled() const;
  // Writes the switch (the crash-report hooks follow it; their toggled hook is not called).
  void setEnabled(bool enabled);
  // The crash-report side of the same switch: writes it, then calls the toggled hook with the
  // new value, on every call.
  void setCrashReportsEnabled(bool enabled);

  // Returns at once; sends {"api_key", "event", "distinct_id", "properties", "timestamp"} to
  // <host>/i/v0/e/ when configured and switched on, with "$process_person_profile" false,
  // "app_version" and "platform" "mac" in the properties (replacing the caller's own). Silent
  // about every failure. A `properties` that is not an object counts as an empty one.
  void track(const std::string& event, const Json& properties = Json::object());

 private:
  std::string installID();

  std::shared_ptr<SettingsStore> settings_;
  InfoDictionary info_;
  std::mutex lock_;  // the installation identifier's making and the list of sends
  std::vector<std::future<void>> sends_;
};

}  // namespace nelva
