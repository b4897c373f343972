#pragma once

// Getting the local language-model runtime (an Ollama server) ready for the merge and the notes:
// whether the Ollama application or its command is installed, whether the server answers and
// which models it holds, which models a capability tier wants, their download sizes, and a model
// pull through the server's streamed pull endpoint with progress. Nothing is installed here;
// when Ollama is missing the host sends the user to downloadPage.
//
//   auto now = OllamaSetup::status("http://127.0.0.1:11434");   // running / notRunning / ...
//   OllamaSetup::pull("gemma4:e2b", "http://127.0.0.1:11434",
//                     [](const OllamaSetup::PullProgress& p) { show(p.completed, p.total); });
//
// Thread contract: pure functions, any thread, any number at once. status blocks for at most
// two seconds. pull blocks until the server reports success, an error line or a failure, or an
// hour passes without a byte from the server; its stop token cancels it. The progress callback
// runs on the pulling thread, once per accepted line, in line order.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Engines/OllamaCatalog.hpp"

namespace nelva {

namespace OllamaSetup {

struct Status {
  enum class Kind { running, notInstalled, notRunning };
  Kind kind = Kind::notInstalled;
  std::set<std::string> models;  // running only

  static Status running(std::set<std::string> models) { return {Kind::running, std::move(models)}; }
  static Status notInstalled() { return {Kind::notInstalled, {}}; }
  static Status notRunning() { return {Kind::notRunning, {}}; }
  bool operator==(const Status&) const = default;
};

struct PullProgress {
  std::string status;  // the server's status line, empty when absent
  std::int64_t completed = 0;
  std::int64_t total = 0;
  bool operator==(const PullProgress&) const = default;
};

using ProgressCallback = std::function<void(const PullProgress&)>;

inline constexpr const char* downloadPage = "https://ollama.com/download/mac";

// Approximate download sizes in (decimal) gigabytes by model name.
const std::map<std::string, double>& downloadSizesGB();

// Where the application and the command are looked for, in order.
struct Places {
  std::vector<std::filesystem::path> apps;      // any kind of entry counts
  std::vector<std::filesystem::path> commands;  // an executable file counts
  // "/Applications/Ollama.app", then "Applications/Ollama.app" under the home folder;
  // "/opt/homebrew/bin/ollama", "/usr/local/bin/ollama".
  static Places standard();
};

std::optional<std::filesystem::path> installedApp(const Places& places = Places::standard());
std::optional<std::filesystem::path> installedCommand(const Places& places = Places::standard());

// Never throws: running(models) when the server lists its models (an empty list included),
// else notRunning when the application or the command is installed, else notInstalled.
Status status(const std::string& baseURL, const Places& places = Places::standard());

// The Ollama models of the tier's merge and notes lists, in that order, without repeats.
std::vector<std::string> models(ModelTier tier);

// POSTs {"model": <model>, "stream": true} to <base>/api/pull and reads the streamed answer.
// Returns when the server reports "success". Throws SetupError: failed "Bad Ollama URL" for a
// base that does not parse; http(status, request URL) for a status other than 200; failed
// "Ollama: <the server's words>" for an error line; failed when the stream ends without a
// success line (the model is then not complete). Transport failures throw
// SetupHttp::TransportError unchanged.
void pull(const std::string& model, const std::string& baseURL, const ProgressCallback& progress,
          std::stop_token stop = {});

}  // namespace OllamaSetup
}  // namespace nelva
