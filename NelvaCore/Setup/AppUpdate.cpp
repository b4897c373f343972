#include "NelvaCore/Setup/AppUpdate.hpp"

#include <algorithm>

#include "NelvaCore/Foundation/DecimalInteger.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Setup/SetupHttp.hpp"
#include "NelvaCore/Setup/WebAddress.hpp"
#include "NelvaCore/Text/Unicode.hpp"

#ifndef NELVA_UPDATE_ENDPOINT
#error "NELVA_UPDATE_ENDPOINT is a setting of the build"
#endif
#ifndef NELVA_DOWNLOAD_DOMAIN_1
#error "NELVA_DOWNLOAD_DOMAIN_1 is a setting of the build"
#endif
#ifndef NELVA_DOWNLOAD_DOMAIN_2
#error "NELVA_DOWNLOAD_DOMAIN_2 is a setting of the build"
#endif

namespace nelva {
namespace {

constexpr std::size_t maxNotesCharacters = 600;

// The service's own statuses and unusable answers are its fault; a request that got no answer
// means the service could not be reached.
struct ServiceFailure {};

bool onDomains(const std::string& host, const std::vector<std::string>& domains) {
  const std::string lower = Unicode::lowercased(host);
  return std::any_of(domains.begin(), domains.end(), [&](const std::string& domain) {
    return lower == domain || lower.ends_with("." + domain);
  });
}

std::string firstCharacters(const std::string& text, std::size_t count) {
  std::size_t bytes = 0;
  std::size_t seen = 0;
  Unicode::forEachGrapheme(text, [&](std::string_view character) {
    if (seen == count) return false;
    ++seen;
    bytes += character.size();
    return true;
  });
  return text.substr(0, bytes);
}

}  // namespace

AppUpdate::Options AppUpdate::Options::standard(std::shared_ptr<SettingsStore> settings,
                                                Current current) {
  return {NELVA_UPDATE_ENDPOINT,
          {NELVA_DOWNLOAD_DOMAIN_1, NELVA_DOWNLOAD_DOMAIN_2},
          std::move(current),
          std::move(settings)};
}

AppUpdate::AppUpdate(Options options) : options_(std::move(options)) {
  if (!options_.settings) options_.settings = std::make_shared<MemorySettingsStore>();
  if (!options_.clock) options_.clock = Date::now;
}

AppUpdate::Current AppUpdate::current(const InfoDictionary* info) {
  const InfoDictionary empty;
  const InfoDictionary& dictionary = info ? *info : empty;
  Current current;
  current.version = infoValue(dictionary, "CFBundleShortVersionString").value_or("0.1");
  current.build = decimalInteger(infoValue(dictionary, "CFBundleVersion").value_or("")).value_or(0);
  return current;
}

std::optional<AppUpdate::Release> AppUpdate::parse(std::string_view body, std::int64_t currentBuild,
                                                   const std::vector<std::string>& domains) {
  const Json json = JsonFields::parseObject(body);
  const auto update = JsonFields::required<std::string>(json, "update");
  const auto version = JsonFields::optional<std::string>(json, "version");
  const auto build = JsonFields::optional<std::int64_t>(json, "build");
  const auto url = JsonFields::optional<std::string>(json, "url");
  const auto notes = JsonFields::optional<std::string>(json, "notes");
  if (update != "available" && update != "required") return std::nullopt;
  if (!version || version->empty() || !build || *build <= currentBuild || !url) return std::nullopt;
  const auto address = WebAddress::parse(*url);
  if (!address || address->scheme != "https" || !address->host || address->host->empty()) {
    return std::nullopt;
  }
  if (!onDomains(*address->host, domains)) return std::nullopt;
  return Release{*version, *build, *url, firstCharacters(notes.value_or(""), maxNotesCharacters),
                 update == "required"};
}

AppUpdate::State AppUpdate::state() const {
  std::lock_guard guard(lock_);
  return state_;
}

std::optional<AppUpdate::Problem> AppUpdate::problem() const {
  std::lock_guard guard(lock_);
  return problem_;
}

std::optional<Date> AppUpdate::lastChecked() const {
  std::lock_guard guard(lock_);
  return lastChecked_;
}

std::optional<AppUpdate::Release> AppUpdate::release() const {
  std::lock_guard guard(lock_);
  return state_.kind == State::Kind::available ? state_.release : std::nullopt;
}

std::optional<AppUpdate::Release> AppUpdate::releaseToAnnounce() const {
  const auto offered = release();
  if (!offered) return std::nullopt;
  if (offered->required) return offered;
  const std::int64_t dismissed = options_.settings->integer(dismissedBuildKey).value_or(0);
  return dismissed < offered->build ? offered : std::nullopt;
}

void AppUpdate::putOff(const Release& release) {
  options_.settings->set(dismissedBuildKey, release.build);
}

void AppUpdate::setObserver(std::function<void(Property)> observer) {
  std::lock_guard guard(lock_);
  observer_ = std::move(observer);
}

void AppUpdate::finish(State state, std::optional<Problem> problem,
                       std::optional<Date> lastChecked) {
  std::vector<Property> changed;
  std::function<void(Property)> observer;
  {
    std::lock_guard guard(lock_);
    if (state_ != state) changed.push_back(Property::state);
    if (problem_ != problem) changed.push_back(Property::problem);
    if (lastChecked_ != lastChecked) changed.push_back(Property::lastChecked);
    state_ = std::move(state);
    problem_ = problem;
    lastChecked_ = lastChecked;
    observer = observer_;
  }
  if (observer) {
    for (const auto property : changed) observer(property);
  }
}

void AppUpdate::check(bool force) {
  State previous;
  std::optional<Problem> previousProblem;
  std::optional<Date> previousChecked;
  {
    std::lock_guard guard(lock_);
    if (state_.kind == State::Kind::checking) return;
    if (!force && lastChecked_ && options_.clock() - *lastChecked_ < interval) return;
    previous = state_;
    previousProblem = problem_;
    previousChecked = lastChecked_;
  }
  finish({State::Kind::checking, std::nullopt}, previousProblem, previousChecked);

  const std::string url =
      options_.endpoint + "?platform=mac&build=" + std::to_string(options_.current.build);
  std::optional<Problem> failure;
  std::optional<Release> found;
  try {
    const auto answer = SetupHttp::exchange({.url = url, .timeout = std::chrono::seconds(15)});
    if (answer.status != 200) throw ServiceFailure{};
    found = parse(answer.body, options_.current.build, options_.domains);
  } catch (const SetupHttp::TransportError&) {
    failure = Problem::offline;
  } catch (...) {
    failure = Problem::service;
  }

  if (!failure) {
    finish(found ? State::available(*found) : State{State::Kind::upToDate, std::nullopt},
           std::nullopt, options_.clock());
  } else if (previous.kind == State::Kind::available) {
    finish(previous, previousProblem, previousChecked);
  } else {
    finish({State::Kind::failed, std::nullopt}, failure, previousChecked);
  }
}

}  // namespace nelva
