#pragma once

// Which language models the local Ollama server has: the names of its model list (GET
// "<base>/api/tags"), which the host puts into ModelAvailability::ollamaModels. Every failure is
// the answer none, which the model plan reads as an absent list, not as a server without models.
//
//   std::optional<std::set<std::string>> names = OllamaCatalog::installed(paths.ollamaURL, 2.0);
//   if (names && names->contains("gemma4:e2b")) ...
//
// Thread contract: a pure function; any number of calls may run at once on different threads,
// each on its own connection. installed blocks for at most `timeoutSeconds` (at least 1 ms).

#include <optional>
#include <set>
#include <string>

namespace nelva::OllamaCatalog {

// None when the base URL is not an absolute URL with a host, when no answer came in time, when
// the answer's status is not a success (2xx), or when its body is not an object whose "models"
// array holds objects. Objects without a text "name" are passed over. The request never follows
// a redirect, and a loopback server is never reached through a proxy.
std::optional<std::set<std::string>> installed(const std::string& baseURL, double timeoutSeconds);

}  // namespace nelva::OllamaCatalog
