/*
 * Sends a notes prompt to an Ollama server and returns the text of its answer. The warm-up and the
 * real requests share one path, chat, which fixes the deadline, builds the body, adds the schema
 * if there is one and reads the reply. Time limits are checked once at construction, so chat
 * converts them without further tests.
 */
#include "NelvaCore/Meetings/Notes/OllamaNotesModel.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "NelvaCore/Engines/OllamaTextModel.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {
namespace {

OllamaNotesModel::TimeLimits checked(OllamaNotesModel::TimeLimits limits) {
  for (const auto& [name, seconds] : {std::pair{"noDataSeconds", limits.noDataSeconds},
                                      std::pair{"totalSeconds", limits.totalSeconds}}) {
    // The finite test is needed for a value that is not a number, since comparing it with 0 is
    // false and would let it pass.
    if (!std::isfinite(seconds) || seconds <= 0) {
      throw std::invalid_argument(std::string("OllamaNotesModel::TimeLimits::") + name +
                                  " must be a positive number of seconds");
    }
  }
  return limits;
}

}  // namespace

OllamaNotesModel::OllamaNotesModel(std::string model, std::string baseURL)
    : OllamaNotesModel(std::move(model), std::move(baseURL), TimeLimits{}) {}

OllamaNotesModel::OllamaNotesModel(std::string model, std::string baseURL, TimeLimits limits)
    : model_(std::move(model)),
      endpoint_(OllamaEndpoint::from(baseURL)),
      limits_(checked(limits)) {}

void OllamaNotesModel::prepare() { chat(warmUpSystem, warmUpUser, nullptr, 1); }

std::string OllamaNotesModel::json(const std::string& system, const std::string& user,
                                   const std::string& schema, int maxTokens) {
  return chat(system, user, &schema, maxTokens);
}

std::string OllamaNotesModel::chat(const std::string& system, const std::string& user,
                                   const std::string* schema, int maxTokens) const {
  // Taken before the body is built, so that work counts towards the whole-request limit too.
  const Deadline end = deadlineAfter(limits_.totalSeconds);
  Json body = ollamaChatRequest(model_, system, user, maxTokens);
  if (schema != nullptr) {
    // The server holds the answer to the schema itself, so it goes in as a JSON value.
    try {
      body["format"] = JsonFields::parse(*schema);
    } catch (const JsonDecodingError&) {
      // Sent without a format: the reply is read the same way either way.
    }
  }
  // The deadline is a fixed point in time, while the silence limit is a length of time, converted
  // here from fractional seconds to the clock's own ticks.
  const OllamaTimeLimits limits{.end = end,
                                .silence = std::chrono::duration_cast<MonotonicClock::duration>(
                                    std::chrono::duration<double>(limits_.noDataSeconds))};
  return ollamaMessageContent(ollamaExchange(endpoint_, JsonFields::compact(body), limits), model_,
                              errorExcerptBytes);
}

}  // namespace nelva
