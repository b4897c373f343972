// The update check against a loopback update service: reading the answer, the state machine
// with its six-hour rule, failures that keep a shown release, overlapping checks, the request's
// query and the put-off build.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Setup/AppUpdate.hpp"
#include "tests/Setup/LoopbackHttp.hpp"

namespace nelva {
namespace {

using Kind = AppUpdate::State::Kind;
using Release = AppUpdate::Release;

const std::vector<std::string> domains = {"quennavale.app", "nelva.app"};

TEST(AppUpdateParse, OffersOnlyANewerReleaseOnTheMakersDomains) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<Release> expected;
  };
  const auto answer = [](const std::string& update, const std::string& url, int build = 43) {
    return R"({"update":")" + update + R"(","version":"1.5","build":)" + std::to_string(build) +
           R"(,"url":")" + url + R"(","extra":[1]})";
  };
  const Release plain{"1.5", 43, "https://quennavale.app/download", "", false};
  const std::vector<Case> cases = {
      {"available", answer("available", "https://quennavale.app/download"), plain},
      {"required", answer("required", "https://quennavale.app/download"),
       Release{"1.5", 43, "https://quennavale.app/download", "", true}},
      {"capital host", answer("available", "https://QuennaVale.APP/download"),
       Release{"1.5", 43, "https://QuennaVale.APP/download", "", false}},
      {"subdomain", answer("available", "https://dl.nelva.app/x"),
       Release{"1.5", 43, "https://dl.nelva.app/x", "", false}},
      {"other text", answer("Available", "https://quennavale.app/download"), std::nullopt},
      {"none", answer("none", "https://quennavale.app/download"), std::nullopt},
      {"same build", answer("available", "https://quennavale.app/download", 42), std::nullopt},
      {"http", answer("available", "http://quennavale.app/download"), std::nullopt},
      {"other host", answer("available", "https://example.com/download"), std::nullopt},
      {"letters only", answer("available", "https://evilquennavale.app/download"), std::nullopt},
      {"not a url", answer("available", "https://quennavale.app/a b"), std::nullopt},
      {"no version", R"({"update":"available","build":43,"url":"https://nelva.app/"})",
       std::nullopt},
      {"empty version",
       R"({"update":"available","version":"","build":43,"url":"https://nelva.app/"})",
       std::nullopt},
      {"no url", R"({"update":"available","version":"1.5","build":43,"notes":null})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AppUpdate::parse(c.body, 42, domains), c.expected);
  }
  for (const std::string bad : {"not json", "{}", R"({"update":null})", R"({"update":3})",
                                R"({"update":"available","build":"43"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(AppUpdate::parse(bad, 42, domains), nelva::JsonDecodingError);
  }
}

TEST(AppUpdateParse, CutsNotesToSixHundredCharacters) {
  std::string notes;
  for (int i = 0; i < 700; ++i) notes += "e\u0301";  // one character of two scalars
  const std::string body = R"({"update":"available","version":"2","build":50,"notes":")" + notes +
                           R"(","url":"https://nelva.app/"})";
  const auto release = AppUpdate::parse(body, 1, domains);
  ASSERT_TRUE(release);
  EXPECT_EQ(release->notes, notes.substr(0, notes.size() / 700 * 600));
}

TEST(AppUpdateCurrent, ReadsTheVersionTexts) {
  EXPECT_EQ(AppUpdate::current(nullptr).version, "0.1");
  EXPECT_EQ(AppUpdate::current(nullptr).build, 0);
  const InfoDictionary info{{"CFBundleShortVersionString", std::string("1.4")},
                            {"CFBundleVersion", std::string("+42")}};
  EXPECT_EQ(AppUpdate::current(&info).version, "1.4");
  EXPECT_EQ(AppUpdate::current(&info).build, 42);
  for (const SettingValue& bad : {SettingValue(std::string("4 2")), SettingValue(std::int64_t{42}),
                                  SettingValue(std::string(""))}) {
    const InfoDictionary odd{{"CFBundleVersion", bad}};
    EXPECT_EQ(AppUpdate::current(&odd).build, 0);
  }
}

// A scripted update service: each request takes the next answer, or the last one again.
struct UpdateService {
  struct Answer {
    int status;
    std::string body;
  };
  testing::LoopbackServer http;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Answer> answers;
  std::vector<std::string> queries;
  bool hold = false;  // a request waits while set

  UpdateService() {
    http.server.Get("/api/app-update",
                    [this](const httplib::Request& request, httplib::Response& response) {
                      std::unique_lock guard(lock);
                      std::string query;
                      for (const auto& [name, value] : request.params) {
                        query += (query.empty() ? "" : "&") + name + "=" + value;
                      }
                      queries.push_back(query);
                      changed.notify_all();
                      changed.wait_for(guard, std::chrono::seconds(30), [this] { return !hold; });
                      const auto& answer = answers.at(std::min(queries.size(), answers.size()) - 1);
                      response.status = answer.status;
                      response.set_content(answer.body, "application/json");
                    });
    http.start();
  }
  std::size_t requests() {
    std::lock_guard guard(lock);
    return queries.size();
  }
};

const std::string offer43 =
    R"({"update":"available","version":"1.5","build":43,"url":"https://quennavale.app/d"})";
const Release release43{"1.5", 43, "https://quennavale.app/d", "", false};

struct Fixture {
  UpdateService service;
  std::shared_ptr<MemorySettingsStore> settings = std::make_shared<MemorySettingsStore>();
  Date now = Date::fromUnixSeconds(1'750'000'000);
  AppUpdate update{
      {service.http.base() + "/api/app-update", domains, {"1.4", 42}, settings, [this] {
         return now;
       }}};
};

TEST(AppUpdateCheck, SuccessFailureAndTheSixHourRule) {
  Fixture f;
  f.service.answers = {{200, offer43}, {500, "oops"}, {200, R"({"update":"none"})"}};
  EXPECT_EQ(f.update.state().kind, Kind::unknown);

  f.update.check(false);
  EXPECT_EQ(f.update.state(), AppUpdate::State::available(release43));
  EXPECT_EQ(f.update.problem(), std::nullopt);
  EXPECT_EQ(f.update.lastChecked(), f.now);
  EXPECT_EQ(f.service.queries, std::vector<std::string>{"build=42&platform=mac"});

  f.now = f.now + (AppUpdate::interval - 1);
  f.update.check(false);
  EXPECT_EQ(f.service.requests(), 1u);

  // A failed check keeps the release on show and the time of the last success.
  const Date firstSuccess = *f.update.lastChecked();
  f.update.check(true);
  EXPECT_EQ(f.service.requests(), 2u);
  EXPECT_EQ(f.update.state(), AppUpdate::State::available(release43));
  EXPECT_EQ(f.update.problem(), std::nullopt);
  EXPECT_EQ(f.update.lastChecked(), firstSuccess);

  f.now = f.now + 1;  // six hours after the first success
  f.update.check(false);
  EXPECT_EQ(f.service.requests(), 3u);
  EXPECT_EQ(f.update.state().kind, Kind::upToDate);
  EXPECT_EQ(f.update.release(), std::nullopt);
  EXPECT_EQ(f.update.lastChecked(), f.now);
}

TEST(AppUpdateCheck, FailuresWithoutAShownReleaseSayWhy) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool reachable;
    AppUpdate::Problem problem;
  };
  const std::vector<Case> cases = {
      {"204", 204, "", true, AppUpdate::Problem::service},
      {"500", 500, offer43, true, AppUpdate::Problem::service},
      {"not json", 200, "<html>", true, AppUpdate::Problem::service},
      {"no update key", 200, R"({"version":"1"})", true, AppUpdate::Problem::service},
      {"no server", 200, "", false, AppUpdate::Problem::offline},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.service.answers = {{c.status, c.body}};
    AppUpdate update{
        {(c.reachable ? f.service.http.base() : testing::deadBase()) + "/api/app-update",
         domains,
         {"1.4", 42},
         f.settings,
         [&] { return f.now; }}};
    update.check(false);
    EXPECT_EQ(update.state().kind, Kind::failed);
    EXPECT_EQ(update.problem(), c.problem);
    EXPECT_EQ(update.lastChecked(), std::nullopt);
    // With no success yet the next unforced check goes out at once.
    const auto before = f.service.requests();
    update.check(false);
    EXPECT_EQ(f.service.requests(), before + (c.reachable ? 1 : 0));
  }
}

TEST(AppUpdateCheck, AShownReleaseOutlivesAnOfflineCheck) {
  Fixture f;
  f.service.answers = {{500, ""}, {200, offer43}};
  f.update.check(true);
  EXPECT_EQ(f.update.problem(), AppUpdate::Problem::service);
  f.update.check(true);
  EXPECT_EQ(f.update.problem(), std::nullopt);
  const Date success = *f.update.lastChecked();
  f.service.http.server.stop();  // the service is gone
  f.now = f.now + 2 * AppUpdate::interval;
  f.update.check(false);
  EXPECT_EQ(f.update.state(), AppUpdate::State::available(release43));
  EXPECT_EQ(f.update.problem(), std::nullopt);
  EXPECT_EQ(f.update.lastChecked(), success);
}

TEST(AppUpdateCheck, ACheckUnderWayTurnsAwayAnother) {
  Fixture f;
  f.service.answers = {{200, offer43}};
  f.service.hold = true;
  std::vector<AppUpdate::Property> seen;
  std::mutex seenLock;
  f.update.setObserver([&](AppUpdate::Property property) {
    std::lock_guard guard(seenLock);
    seen.push_back(property);
  });
  std::thread first([&] { f.update.check(true); });
  {
    std::unique_lock guard(f.service.lock);
    ASSERT_TRUE(f.service.changed.wait_for(guard, std::chrono::seconds(30),
                                           [&] { return f.service.queries.size() == 1; }));
  }
  EXPECT_EQ(f.update.state().kind, Kind::checking);
  f.update.check(true);
  {
    std::lock_guard guard(f.service.lock);
    f.service.hold = false;
  }
  f.service.changed.notify_all();
  first.join();
  EXPECT_EQ(f.service.requests(), 1u);
  EXPECT_EQ(f.update.state(), AppUpdate::State::available(release43));
  std::lock_guard guard(seenLock);
  EXPECT_EQ(seen, (std::vector<AppUpdate::Property>{AppUpdate::Property::state,
                                                    AppUpdate::Property::state,
                                                    AppUpdate::Property::lastChecked}));
}

TEST(AppUpdateAnnounce, PuttingOffSilencesOptionalReleasesUpToTheirBuild) {
  Fixture f;
  const std::string required42 =
      R"({"update":"required","version":"1.5","build":43,"url":"https://nelva.app/d"})";
  const std::string offer44 =
      R"({"update":"available","version":"1.6","build":44,"url":"https://nelva.app/d"})";
  f.service.answers = {{200, offer43}, {200, required42}, {200, offer43}, {200, offer44}};
  EXPECT_EQ(f.update.releaseToAnnounce(), std::nullopt);
  f.update.check(true);
  ASSERT_EQ(f.update.releaseToAnnounce(), release43);
  f.update.putOff(*f.update.releaseToAnnounce());
  EXPECT_EQ(f.settings->integer(AppUpdate::dismissedBuildKey), 43);
  EXPECT_EQ(f.update.releaseToAnnounce(), std::nullopt);
  f.update.check(true);
  ASSERT_TRUE(f.update.releaseToAnnounce());
  EXPECT_TRUE(f.update.releaseToAnnounce()->required);
  f.update.check(true);
  EXPECT_EQ(f.update.releaseToAnnounce(), std::nullopt);
  f.update.check(true);
  ASSERT_TRUE(f.update.releaseToAnnounce());
  EXPECT_EQ(f.update.releaseToAnnounce()->build, 44);
}

}  // namespace
}  // namespace nelva
