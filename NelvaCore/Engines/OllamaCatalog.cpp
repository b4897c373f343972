#include "NelvaCore/Engines/OllamaCatalog.hpp"

#include <exception>

#include "NelvaCore/Engines/OllamaTransport.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva::OllamaCatalog {
namespace {

constexpr const char* component = "OllamaCatalog";

// The names of a model list; none for any other shape.
std::optional<std::set<std::string>> namesOf(const std::string& body) {
  const Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return std::nullopt;
  const auto models = parsed.find("models");
  if (models == parsed.end() || !models->is_array()) return std::nullopt;
  std::set<std::string> names;
  for (const Json& model : *models) {
    if (!model.is_object()) return std::nullopt;
    const auto name = model.find("name");
    if (name != model.end() && name->is_string()) names.insert(name->get<std::string>());
  }
  return names;
}

}  // namespace

std::optional<std::set<std::string>> installed(const std::string& baseURL, double timeoutSeconds) {
  const auto endpoint = OllamaEndpoint::parse(baseURL);
  if (!endpoint) return std::nullopt;
  OllamaAnswer answer;
  try {
    answer = ollamaFetch(endpoint->tags, endpoint->loopback, deadlineAfter(timeoutSeconds));
  } catch (const std::exception& error) {
    // No server is the usual case on a machine without Ollama: an absent list, not a fault.
    Diagnostics::report(component, "model list not read", error.what());
    return std::nullopt;
  }
  // An error page that happens to be shaped like a list is still no list.
  if (answer.status < 200 || answer.status > 299) {
    Diagnostics::report(component, "model list not read",
                        "status " + std::to_string(answer.status));
    return std::nullopt;
  }
  auto names = namesOf(answer.body);
  if (!names) Diagnostics::report(component, "model list not read", "not a model list");
  return names;
}

}  // namespace nelva::OllamaCatalog
