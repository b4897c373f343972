/*
 * Builds a JSON event and posts it from a thread of its own, provided the project key and the
 * user's switch allow it. The future of each send goes into sends_, which track prunes and the
 * destructor waits on. One mutex guards that list and the making of the installation identifier,
 * and it is not held while a request is under way. The switch lives in the settings store; the
 * crash-report hooks hold a copy that has to follow each change.
 */
#include "NelvaCore/Setup/Analytics.hpp"

#include <algorithm>

#include "NelvaCore/Foundation/CrashReports.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Setup/SetupHttp.hpp"
#include "NelvaCore/Setup/WebAddress.hpp"

#ifndef NELVA_ANALYTICS_DEFAULT_HOST
#error "NELVA_ANALYTICS_DEFAULT_HOST is a setting of the build"
#endif

namespace nelva {
namespace {

// The hooks keep their own copy of the switch so that reporting needs no settings store.
void mirrorSwitch(bool enabled) { CrashReports::detail::hooks().enabled.store(enabled); }

}  // namespace

std::string Analytics::defaultHost() { return NELVA_ANALYTICS_DEFAULT_HOST; }

// settings is tested before it is moved. A null store is replaced by one in memory, so the methods
// use settings_ without a null check.
Analytics::Analytics(std::shared_ptr<SettingsStore> settings, InfoDictionary info)
    : settings_(settings ? std::move(settings) : std::make_shared<MemorySettingsStore>()),
      info_(std::move(info)) {
  mirrorSwitch(isEnabled());
}

Analytics::~Analytics() {
  std::vector<std::future<void>> sends;
  {
    std::lock_guard guard(lock_);
    sends.swap(sends_);
  }
  for (auto& send : sends) send.wait();
}

bool Analytics::isConfigured() const {
  return infoText(info_, "PostHogToken").starts_with(projectKeyPrefix);
}

bool Analytics::isEnabled() const { return settings_->flag(enabledKey).value_or(true); }

void Analytics::setEnabled(bool enabled) {
  settings_->set(enabledKey, enabled);
  mirrorSwitch(enabled);
}

void Analytics::setCrashReportsEnabled(bool enabled) {
  settings_->set(enabledKey, enabled);
  CrashReports::setEnabled(enabled);
}

std::string Analytics::installID() {
  // The lock spans the lookup and the write, so two first events at once share one identifier.
  // track must not hold lock_ when it calls this, since std::mutex is not recursive.
  std::lock_guard guard(lock_);
  if (auto stored = settings_->text(installIDKey); stored && !stored->empty()) return *stored;
  std::string made = makeUUID();
  settings_->set(installIDKey, made);
  return made;
}

void Analytics::track(const std::string& event, const Json& properties) {
  try {
    std::string host = infoText(info_, "PostHogHost");
    const std::string key = infoText(info_, "PostHogToken");
    // Tested before installID is called, so a switched-off or unconfigured build makes no
    // identifier here.
    if (!key.starts_with(projectKeyPrefix) || !isEnabled()) return;
    if (host.empty()) host = defaultHost();
    const auto address = WebAddress::parse(host);
    if (!address || !address->scheme || !address->host || address->host->empty()) return;
    const std::string url = SetupHttp::appendingPath(host, "i/v0/e") + "/";

    Json merged = properties.is_object() ? properties : Json::object();
    merged["$process_person_profile"] = false;
    merged["app_version"] = infoText(info_, "CFBundleShortVersionString");
    merged["platform"] = "mac";
    Json body = Json::object();
    body["api_key"] = key;
    body["event"] = event;
    body["distinct_id"] = installID();
    body["properties"] = std::move(merged);
    body["timestamp"] = Date::now().iso8601();
    std::string text = body.dump();  // throws for text that is not UTF-8

    SetupHttp::Request request{.method = "POST",
                               .url = url,
                               .body = std::move(text),
                               .headers = {"Content-Type: application/json"},
                               .timeout = std::chrono::seconds(15)};
    auto send = std::async(std::launch::async, [request = std::move(request)] {
      try {
        SetupHttp::exchange(request);
      } catch (const std::exception&) {
        // Events sent while offline are lost.
      }
    });
    std::lock_guard guard(lock_);
    // Finished sends are dropped on each event, or the list would grow until the object is
    // destroyed.
    std::erase_if(sends_, [](const std::future<void>& done) {
      return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // A future from std::async blocks in its destructor until the task ends; were it not kept
    // here, track would wait for the whole request.
    sends_.push_back(std::move(send));
  } catch (const std::exception&) {
    // Nothing here reports to its caller: a setting that cannot be stored, a body that cannot
    // be encoded, a thread that cannot start all drop the event.
  }
}

}  // namespace nelva
