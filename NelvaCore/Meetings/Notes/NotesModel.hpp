#pragma once

// The language model behind every notes prompt: a system text and a user text go in, the
// model's reply comes out, held by the server to a JSON schema. The notes writer reads the reply
// (extracting, repairing and judging it is the caller's business, never the model's).
//
//   std::shared_ptr<NotesModel> model = std::make_shared<OllamaNotesModel>("gemma4:e2b", url);
//   model->prepare();                                      // loads it on the server
//   std::string reply = model->json(system, user, schema, 550);
//
// Thread contract of every implementation: all members may be called from several threads at
// once; a call does not wait for another one to finish. Callers that need their prompts in order
// chain the calls themselves.

#include <string>

namespace nelva {

class NotesModel {
 public:
  virtual ~NotesModel() = default;

  // The model's identifier, recorded as the model of the notes it writes.
  virtual std::string name() const = 0;
  // Warms the model up ahead of the first real prompt. Blocks for one short request; may throw
  // what json() throws.
  virtual void prepare() = 0;
  // One prompt: `schema` is a JSON schema written as JSON text, `maxTokens` the budget of the
  // reply. Returns the reply text as the model gave it.
  virtual std::string json(const std::string& system, const std::string& user,
                           const std::string& schema, int maxTokens) = 0;
};

}  // namespace nelva
