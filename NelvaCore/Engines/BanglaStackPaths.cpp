/*
 * Resolves the locations the speech stack needs from an environment map and moves them to and from
 * JSON. Each Ollama field takes its variable when present and a built-in default otherwise, while
 * the interpreter and the models folder come from NelvaFolders. The script lookup stands apart: it
 * reads the process's own environment, not the map, and its result is no part of the value or of
 * its JSON.
 */
#include "NelvaCore/Engines/BanglaStackPaths.hpp"

#include "NelvaCore/Foundation/NelvaFolders.hpp"
#include "NelvaCore/Foundation/NelvaResources.hpp"

namespace nelva {

namespace {

// A key with an empty value still counts as present, which lets fromEnvironment tell an empty
// NELVA_HOTWORDS from an absent one.
std::optional<std::string> present(const Environment& environment, const char* key) {
  auto it = environment.find(key);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

}  // namespace

BanglaStackPaths BanglaStackPaths::fromEnvironment(const Environment& environment) {
  BanglaStackPaths paths;
  paths.python = NelvaFolders::pythonPath(environment);
  paths.models = NelvaFolders::modelsPath(environment);
  if (auto hotwords = present(environment, "NELVA_HOTWORDS")) {
    // An empty value switches the shipped list off; any other value is taken as it is.
    if (!hotwords->empty()) paths.shippedHotwords = *hotwords;
  } else if (auto shipped = NelvaResources::url("office-en-bn", "txt")) {
    paths.shippedHotwords = shipped->string();
  }
  paths.ollamaURL = present(environment, "NELVA_OLLAMA_URL").value_or(defaultOllamaURL);
  paths.ollamaModel = present(environment, "NELVA_OLLAMA_MODEL").value_or(defaultOllamaModel);
  return paths;
}

std::optional<std::filesystem::path> BanglaStackPaths::sidecarScript() {
  if (auto path = environmentValue("NELVA_SIDECAR")) return std::filesystem::path(*path);
  return NelvaResources::url("nelva_sidecar", "py");
}

void to_json(Json& json, const BanglaStackPaths& paths) {
  json = Json::object();
  json["python"] = paths.python;
  json["models"] = paths.models;
  JsonFields::setOptional(json, "shippedHotwords", paths.shippedHotwords);
  json["ollamaURL"] = paths.ollamaURL;
  json["ollamaModel"] = paths.ollamaModel;
}

// Fields are replaced one by one, so if a lookup throws, those before it already hold new values.
void from_json(const Json& json, BanglaStackPaths& paths) {
  paths.python = JsonFields::required<std::string>(json, "python");
  paths.models = JsonFields::required<std::string>(json, "models");
  paths.shippedHotwords = JsonFields::optional<std::string>(json, "shippedHotwords");
  paths.ollamaURL = JsonFields::required<std::string>(json, "ollamaURL");
  paths.ollamaModel = JsonFields::required<std::string>(json, "ollamaModel");
}

}  // namespace nelva
