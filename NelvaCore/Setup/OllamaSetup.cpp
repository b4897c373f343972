/*
 * Reports how ready a local Ollama server is and pulls models into it over HTTP. The status check
 * asks the server first and looks at the disk only when no list comes back, so a running server
 * counts wherever it is installed. A pull reads one JSON object per line; its callbacks note the
 * outcome in local variables and stop the stream, and only afterwards does the outcome become a
 * return or an exception.
 */
#include "NelvaCore/Setup/OllamaSetup.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Setup/SetupError.hpp"
#include "NelvaCore/Setup/SetupHttp.hpp"
#include "NelvaCore/Setup/WebAddress.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

// A base address we can send to: it parses and names a scheme and a host.
bool isUsableBase(const std::string& baseURL) {
  const auto address = WebAddress::parse(baseURL);
  return address && address->scheme && address->host && !address->host->empty();
}

std::int64_t wholeNumber(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return 0;
  // Integers skip the conversion to double, which would lose exactness above 2^53.
  if (found->is_number_integer()) return found->get<std::int64_t>();
  const double value = found->get<double>();
  if (!std::isfinite(value)) return 0;
  // Casting a double outside the 64-bit range is undefined, so the value is held just inside it:
  // 1e19 becomes 9200000000000000000. Fractions are cut, 1536.7 to 1536.
  return static_cast<std::int64_t>(std::clamp(value, -9.2e18, 9.2e18));
}

}  // namespace

namespace OllamaSetup {

const std::map<std::string, double>& downloadSizesGB() {
  static const std::map<std::string, double> sizes{{"gemma4:e2b", 4.6}, {"qwen3.5:4b", 3.3}};
  return sizes;
}

Places Places::standard() {
  return {{"/Applications/Ollama.app", NelvaFolders::home() / "Applications/Ollama.app"},
          {"/opt/homebrew/bin/ollama", "/usr/local/bin/ollama"}};
}

// Links are not followed, so a link to the application counts even if its target is gone. A place
// that cannot be examined is passed over.
std::optional<fs::path> installedApp(const Places& places) {
  for (const auto& place : places.apps) {
    std::error_code error;
    if (fs::symlink_status(place, error).type() != fs::file_type::not_found && !error) {
      return place;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> installedCommand(const Places& places) {
  for (const auto& place : places.commands) {
    std::error_code error;
    // Follows links, so a linked command passes. The regular-file test is needed because
    // directories can carry execute permission too.
    if (fs::is_regular_file(place, error) && ::access(place.c_str(), X_OK) == 0) return place;
  }
  return std::nullopt;
}

Status status(const std::string& baseURL, const Places& places) {
  if (auto models = OllamaCatalog::installed(baseURL, 2.0)) return Status::running(*models);
  if (installedApp(places) || installedCommand(places)) return Status::notRunning();
  return Status::notInstalled();
}

std::vector<std::string> models(ModelTier tier) {
  const ModelProfile profile = ModelProfile::forTier(tier);
  std::vector<std::string> names;
  for (const auto* list : {&profile.merge, &profile.notes}) {
    for (const auto& name : *list) {
      // Keeps first places: merge a, b and notes b, c give a, b, c.
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
}

void pull(const std::string& model, const std::string& baseURL, const ProgressCallback& progress,
          std::stop_token stop) {
  if (!isUsableBase(baseURL)) throw SetupError::failed("Bad Ollama URL");
  const std::string url = SetupHttp::appendingPath(baseURL, "api/pull");
  Json body = Json::object();
  body["model"] = model;
  body["stream"] = true;

  std::optional<SetupError> failure;
  bool succeeded = false;
  SetupHttp::streamLines(
      {.method = "POST", .url = url, .body = body.dump(), .timeout = std::chrono::hours(1)},
      [&](long status) {
        if (status == 200) return true;
        failure = SetupError::http(static_cast<int>(status), url);
        return false;
      },
      [&](std::string_view line) {
        // Exceptions are off, so a malformed line yields a non-object and is skipped instead of
        // ending the pull.
        const Json json = Json::parse(line, nullptr, false);
        if (!json.is_object()) return true;
        if (const auto error = json.find("error"); error != json.end() && error->is_string()) {
          failure = SetupError::failed("Ollama: " + error->get<std::string>());
          return false;
        }
        PullProgress step;
        if (const auto text = json.find("status"); text != json.end() && text->is_string()) {
          step.status = text->get<std::string>();
        }
        // Lines without byte counts report 0 of 0, so a callback working out a fraction must allow
        // for a zero total.
        step.completed = wholeNumber(json, "completed");
        step.total = wholeNumber(json, "total");
        if (progress) progress(step);
        if (step.status == "success") {
          succeeded = true;
          // Ends reading at once, without waiting for the server to close the stream; the callback
          // has already seen this line.
          return false;
        }
        return true;
      },
      std::move(stop));
  // Checked first because a recorded failure also leaves succeeded false, and the general message
  // below would hide the server's own words.
  if (failure) throw *failure;
  // A stream that ends without the success line left the model incomplete on the server.
  if (!succeeded) {
    throw SetupError::failed("Ollama: the download of " + model + " stopped before it finished");
  }
}

}  // namespace OllamaSetup
}  // namespace nelva
