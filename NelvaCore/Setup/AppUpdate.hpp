#pragma once

// Asking the maker's update service whether a newer build exists, at most once every six hours
// unless forced, and keeping the answer as observable state; remembering the build of a release
// the user put off so that an optional release is not announced again. Nothing in the library
// calls it; the host checks, reads the state and puts off announcements.
//
//   AppUpdate update(AppUpdate::Options::standard(settings, AppUpdate::current(&info)));
//   update.check(false);                       // blocks up to 15 s
//   if (auto release = update.releaseToAnnounce()) { show(*release); update.putOff(*release); }
//
// Thread contract: any thread. check blocks its caller on the request for at most 15 seconds;
// a check while another runs returns at once. The observer is called on the checking thread,
// outside the lock, once for each property whose value changed.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Platform/Settings/SettingsStore.hpp"
#include "NelvaCore/Setup/AppInfo.hpp"

namespace nelva {

class AppUpdate {
 public:
  static constexpr double interval = 21600;  // seconds between unforced checks
  static constexpr const char* dismissedBuildKey = "update.dismissedBuild";

  enum class Problem { offline, service };
  enum class Property { state, problem, lastChecked };

  struct Release {
    std::string version;
    std::int64_t build = 0;
    std::string url;
    std::string notes;  // at most 600 characters
    bool required = false;
    bool operator==(const Release&) const = default;
  };

  struct State {
    enum class Kind { unknown, checking, upToDate, available, failed };
    Kind kind = Kind::unknown;
    std::optional<Release> release;  // available only
    static State available(Release release) { return {Kind::available, std::move(release)}; }
    bool operator==(const State&) const = default;
  };

  struct Current {
    std::string version;
    std::int64_t build = 0;
  };

  struct Options {
    std::string endpoint;              // the service's address, path included
    std::vector<std::string> domains;  // download links must be on these (or a subdomain)
    Current current;
    std::shared_ptr<SettingsStore> settings;
    std::function<Date()> clock = Date::now;
    // The build's own service and domains (build-time settings).
    static Options standard(std::shared_ptr<SettingsStore> settings, Current current);
  };

  explicit AppUpdate(Options options);

  // "CFBundleShortVersionString" ("0.1" when missing) and "CFBundleVersion" as a decimal
  // integer (0 when missing or not one). No dictionary reads as an empty one.
  static Current current(const InfoDictionary* info);

  // The release worth offering in the service's answer, or none; throws JsonDecodingError for a
  // body that is not JSON or lacks a text "update".
  static std::optional<Release> parse(std::string_view body, std::int64_t currentBuild,
                                      const std::vector<std::string>& domains);

  State state() const;
  std::optional<Problem> problem() const;
  std::optional<Date> lastChecked() const;
  std::optional<Release> release() const;
  // The release to announce now: a required one always, an optional one until put off.
  std::optional<Release> releaseToAnnounce() const;
  // Stores the release's build under "update.dismissedBuild".
  void putOff(const Release& release);

  // One check; see the thread contract. Never throws: failures land in state and problem.
  void check(bool force);

  void setObserver(std::function<void(Property)> observer);

 private:
  void finish(State state, std::optional<Problem> problem, std::optional<Date> lastChecked);

  Options options_;
  mutable std::mutex lock_;
  State state_;
  std::optional<Problem> problem_;
  std::optional<Date> lastChecked_;
  std::function<void(Property)> observer_;
};

template <>
struct EnumTextTable<AppUpdate::Problem> {
  static constexpr std::string_view name = "update problem";
  static constexpr std::array<EnumTextEntry<AppUpdate::Problem>, 2> entries{
      {{AppUpdate::Problem::offline, "offline"}, {AppUpdate::Problem::service, "service"}}};
};

}  // namespace nelva
