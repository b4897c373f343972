// Analytics against a loopback capture endpoint: the exact body sent, the installation
// identifier made once, and nothing sent (nor any identifier made) without a project key, with
// a bad host or with the switch off; and the crash-report hooks following the same switch.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "NelvaCore/Foundation/CrashReports.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Setup/Analytics.hpp"
#include "tests/Setup/LoopbackHttp.hpp"

namespace nelva {
namespace {

// Stands in for the capture service and keeps what was posted to it. The handler runs on a server
// thread, so both vectors are touched only under the lock while requests may arrive.
struct CaptureService {
  testing::LoopbackServer http;
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Json> bodies;
  std::vector<std::string> contentTypes;

  CaptureService() {
    http.server.Post("/i/v0/e/", [this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard guard(lock);
      bodies.push_back(Json::parse(request.body));
      contentTypes.push_back(request.get_header_value("Content-Type"));
      arrived.notify_all();
    });
    // Started after the route is in place, so that no request can come before its handler.
    http.start();
  }
  // Returns a copy taken under the lock once at least count bodies are in. After 30 s it records a
  // failure and returns what there is, so check the size before indexing.
  std::vector<Json> waitFor(std::size_t count) {
    std::unique_lock guard(lock);
    EXPECT_TRUE(
        arrived.wait_for(guard, std::chrono::seconds(30), [&] { return bodies.size() >= count; }));
    return bodies;
  }
  // Does not wait, so a zero means something only after the senders have finished.
  std::size_t received() {
    std::lock_guard guard(lock);
    return bodies.size();
  }
};

InfoDictionary info(const std::string& host, const std::string& token = "phc_abc") {
  // The token is wrapped in white space on purpose; the body must carry it trimmed.
  return {{"PostHogHost", host},
          {"PostHogToken", " " + token + "\n"},
          {"CFBundleShortVersionString", std::string("1.4")}};
}

// The hooks and their switch are the process's; every test leaves them as it found them.
struct HooksReset {
  ~HooksReset() {
    CrashReports::install(nullptr, nullptr);
    CrashReports::setEnabled(true);
  }
};

TEST(Analytics, SendsTheExactBodyWithOneInstallationIdentifier) {
  HooksReset reset;
  CaptureService capture;
  auto settings = std::make_shared<MemorySettingsStore>();
  const double before = Date::now().unixSeconds();
  {
    // The spaces and the trailing slash around the host must not spoil the address: the route
    // matches only the exact path.
    Analytics analytics(settings, info("  " + capture.http.base() + "/ "));
    EXPECT_TRUE(analytics.isConfigured());
    EXPECT_TRUE(analytics.isEnabled());
    analytics.track("meeting_saved", {{"platform", "linux"}, {"minutes", 12}});
    // Waiting here fixes the order: two sends under way together could arrive either way round,
    // and bodies[0] is taken to be the first event.
    capture.waitFor(1);
    analytics.track("dictation_finished");
  }
  const auto bodies = capture.waitFor(2);
  ASSERT_EQ(bodies.size(), 2u);
  const auto id = settings->text(Analytics::installIDKey);
  ASSERT_TRUE(id);
  // The stored identifier is already in canonical form. Both bodies are compared with it below, so
  // a second one made for the second event would fail.
  EXPECT_EQ(canonicalUUID(*id), *id);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Json body = bodies[i];
    const auto stamp = Date::fromISO8601(body["timestamp"].get<std::string>());
    ASSERT_TRUE(stamp);
    // The stamp has whole seconds only: an event at 100.7 s is stamped 100, which would be earlier
    // than an unrounded start of 100.6.
    EXPECT_GE(stamp->unixSeconds(), std::floor(before));
    EXPECT_LE(stamp->unixSeconds(), Date::now().unixSeconds());
    EXPECT_EQ(body["timestamp"], stamp->iso8601());  // whole seconds, UTC
    // With the one unpredictable field gone, the rest is compared as a whole, so an extra field
    // fails as well.
    body.erase("timestamp");
    // The first event passes "linux" as its platform, yet "mac" is expected: the built-in
    // properties win over those of the caller.
    Json properties = {
        {"$process_person_profile", false}, {"app_version", "1.4"}, {"platform", "mac"}};
    if (i == 0) properties["minutes"] = 12;
    EXPECT_EQ(body, (Json{{"api_key", "phc_abc"},
                          {"event", i == 0 ? "meeting_saved" : "dictation_finished"},
                          {"distinct_id", *id},
                          {"properties", properties}}));
    EXPECT_EQ(capture.contentTypes[i], "application/json");
  }
}

TEST(Analytics, SendsNothingAndMakesNoIdentifierUnlessConfiguredAndOn) {
  HooksReset reset;
  CaptureService capture;
  struct Case {
    const char* name;
    std::string host;
    std::string token;
    std::optional<SettingValue> enabled;
  };
  // Each row spoils one condition and keeps the others good. "abc_phc_" contains the prefix, but
  // not at its start.
  const std::vector<Case> cases = {
      {"no key", capture.http.base(), "", std::nullopt},
      {"key without the prefix", capture.http.base(), "abc_phc_", std::nullopt},
      {"switched off", capture.http.base(), "phc_abc", false},
      {"host is not a url", "http://127.0.0.1:1 /x", "phc_abc", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = std::make_shared<MemorySettingsStore>();
    if (c.enabled) settings->set(Analytics::enabledKey, *c.enabled);
    {
      Analytics analytics(settings, info(c.host, c.token));
      analytics.track("meeting_saved");
    }  // waits for any send it started
    // The identifier may be made only for an event that is really sent, so a refused one leaves no
    // trace in the settings.
    EXPECT_EQ(settings->value(Analytics::installIDKey), std::nullopt);
  }
  EXPECT_EQ(capture.received(), 0u);
  // A switch stored as text is not a Boolean and counts as on.
  auto settings = std::make_shared<MemorySettingsStore>();
  settings->set(Analytics::enabledKey, std::string("no"));
  Analytics analytics(settings, info(capture.http.base()));
  EXPECT_TRUE(analytics.isEnabled());
  analytics.track("meeting_saved");
  EXPECT_EQ(capture.waitFor(1).size(), 1u);
}

TEST(Analytics, OneSwitchStopsCrashReportsToo) {
  HooksReset reset;
  std::vector<std::string> reported;
  std::vector<bool> toggled;
  CrashReports::install(
      [&](const std::string& message, const CrashReports::Tags&) { reported.push_back(message); },
      [&](bool enabled) { toggled.push_back(enabled); });
  auto settings = std::make_shared<MemorySettingsStore>();
  settings->set(Analytics::enabledKey, false);
  // The empty host leaves analytics unconfigured, yet constructing it still applies the stored
  // switch to crash reports.
  Analytics analytics(settings, info(""));
  EXPECT_FALSE(CrashReports::isEnabled());
  CrashReports::report("sidecar exited", {});
  EXPECT_TRUE(reported.empty());

  analytics.setEnabled(true);  // writes the switch, tells nobody
  EXPECT_TRUE(CrashReports::isEnabled());
  EXPECT_TRUE(toggled.empty());
  CrashReports::report("sidecar exited", {});
  EXPECT_EQ(reported, std::vector<std::string>{"sidecar exited"});

  // The hook is told at each call and not only at a change, so two equal calls give two entries.
  analytics.setCrashReportsEnabled(false);
  analytics.setCrashReportsEnabled(false);
  EXPECT_EQ(settings->flag(Analytics::enabledKey), false);
  EXPECT_FALSE(analytics.isEnabled());
  EXPECT_EQ(toggled, (std::vector<bool>{false, false}));
  CrashReports::report("again", {});
  EXPECT_EQ(reported.size(), 1u);
}

}  // namespace
}  // namespace nelva
