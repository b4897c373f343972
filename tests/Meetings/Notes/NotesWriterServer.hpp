#pragma once

// A notes writer whose model is OllamaNotesModel talking to a loopback HTTP server that plays
// the language-model server (which cannot run here): each test scripts the server's answers and
// checks every prompt twice, as the writer handed it to the model (texts and schema byte for
// byte) and as the server received it (the chat body with the schema as "format").

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "NelvaCore/Meetings/Notes/OllamaNotesModel.hpp"
#include "tests/Engines/LoopbackHttpServer.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

// Passes every call on to another model and keeps what it was asked.
class RecordingNotesModel : public NotesModel {
 public:
  struct Call {
    std::string system;
    std::string user;
    std::string schema;
    int maxTokens = 0;
  };

  explicit RecordingNotesModel(std::shared_ptr<NotesModel> inner) : inner_(std::move(inner)) {}

  std::string name() const override { return inner_->name(); }
  void prepare() override { inner_->prepare(); }
  std::string json(const std::string& system, const std::string& user, const std::string& schema,
                   int maxTokens) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({system, user, schema, maxTokens});
    }
    return inner_->json(system, user, schema, maxTokens);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::shared_ptr<NotesModel> inner_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

inline std::string promptFixture(const std::string& name) {
  return readFile(fixturePath("NotesPrompts/" + name));
}

class NotesWriterServer : public ::testing::Test {
 protected:
  LoopbackHttpServer server;
  std::shared_ptr<RecordingNotesModel> model = std::make_shared<RecordingNotesModel>(
      std::make_shared<OllamaNotesModel>("gemma4:e2b", server.url()));
  NotesWriter writer{model};

  // The next answer's message content.
  void answer(const std::string& content) {
    server.reply({.body = LoopbackHttpServer::chatAnswer(content)});
  }
  void answer(const char* content) { answer(std::string(content)); }
  void answer(const Json& content) { answer(content.dump()); }

  // Request `index` as the model was asked and as the server received it.
  void expectRequest(std::size_t index, const std::string& system, const std::string& user,
                     const std::string& schema, int maxTokens) const {
    const auto calls = model->calls();
    const auto received = server.requests();
    ASSERT_LT(index, calls.size());
    ASSERT_LT(index, received.size());
    EXPECT_EQ(calls[index].system, system);
    EXPECT_EQ(calls[index].user, user);
    EXPECT_EQ(calls[index].schema, schema);
    EXPECT_EQ(calls[index].maxTokens, maxTokens);
    const Json body = Json::parse(received[index].body);
    EXPECT_EQ(body["messages"], Json::array({Json{{"role", "system"}, {"content", system}},
                                             Json{{"role", "user"}, {"content", user}}}));
    EXPECT_EQ(body["format"], Json::parse(schema));
    EXPECT_EQ(body["options"]["num_predict"], Json(maxTokens));
    EXPECT_EQ(body["model"], Json("gemma4:e2b"));
  }

  // The user text of request `index` as the server received it.
  std::string userText(std::size_t index) const {
    const auto received = server.requests();
    if (index >= received.size()) return {};
    return Json::parse(received[index].body)["messages"][1]["content"].get<std::string>();
  }
};

}  // namespace nelva::testing
