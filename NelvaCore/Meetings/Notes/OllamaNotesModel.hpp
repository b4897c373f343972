#pragma once

// The notes model served by a local Ollama server: each prompt is one non-streaming POST
// /api/chat with the schema as the request's "format", answered with message.content.
//
//   auto model = std::make_shared<OllamaNotesModel>("gemma4:e2b", "http://127.0.0.1:11434");
//   model->prepare();   // "Reply with OK." with a budget of one token
//   std::string reply = model->json(system, user, schema, 2500);
//
// Time limits: a request fails when the server sends nothing for 60 s (`noDataSeconds`) while
// the request is being taken or while its answer is arriving; once the server has confirmed
// that it took the request, the model may take up to the whole-request limit (`totalSeconds`,
// 600 s) before its answer begins, since a non-streaming answer says nothing until it is
// complete (OllamaTimeLimits tells the details). Each call blocks for at most `totalSeconds`.
//
// Failures, each reaching the caller unchanged:
//   - no answer in full (refused connection, a time limit, a broken or oversized answer):
//     OllamaTransportError (timedOut for either time limit);
//   - status 200 whose body is not JSON: JsonDecodingError;
//   - any other status, or no string at message.content: NelvaError::modelMissing with
//     "ollama <model>: " and the first 300 bytes of the body (cut back to a whole UTF-8
//     character; nothing when they are not UTF-8).
// Nothing is logged and nothing is retried.
//
// Thread contract: every member may be called from any thread at once; the object holds only
// what its constructor fixed, so concurrent requests run side by side, each on its own
// connection, and meet in the server. Nothing is stored on disk (no cookies, no cache).

#include <string>

#include "NelvaCore/Engines/OllamaTransport.hpp"
#include "NelvaCore/Meetings/Notes/NotesModel.hpp"

namespace nelva {

class OllamaNotesModel : public NotesModel {
 public:
  struct TimeLimits {
    double noDataSeconds = 60;  // silence of the server while it takes or sends (see above)
    double totalSeconds = 600;  // the whole request, connecting to the last byte
  };

  // The warm-up prompt.
  static constexpr const char* warmUpSystem = "Reply with OK.";
  static constexpr const char* warmUpUser = "OK";
  // Bytes of an unexpected answer's body kept in the modelMissing text.
  static constexpr std::size_t errorExcerptBytes = 300;

  // model: the server's model identifier, sent as it is. baseURL: the server's address; text
  // that is not a URL gives the loopback default http://127.0.0.1:11434. Never throws for bad
  // text; throws std::invalid_argument for limits that are not positive and finite.
  OllamaNotesModel(std::string model, std::string baseURL);
  OllamaNotesModel(std::string model, std::string baseURL, TimeLimits limits);
  OllamaNotesModel(const OllamaNotesModel&) = delete;
  OllamaNotesModel& operator=(const OllamaNotesModel&) = delete;

  std::string name() const override { return model_; }
  // One request: the warm-up prompt, no schema, a budget of 1 token; the reply is dropped.
  void prepare() override;
  // One request; returns message.content exactly as the server gave it. A schema text that is
  // not JSON is left out of the request ("format" absent) without a report.
  std::string json(const std::string& system, const std::string& user, const std::string& schema,
                   int maxTokens) override;

  const std::string& baseURL() const { return endpoint_.base; }
  const std::string& chatURL() const { return endpoint_.chat; }
  const TimeLimits& timeLimits() const { return limits_; }

 private:
  std::string chat(const std::string& system, const std::string& user, const std::string* schema,
                   int maxTokens) const;

  const std::string model_;
  const OllamaEndpoint endpoint_;
  const TimeLimits limits_;
};

}  // namespace nelva
