// OllamaTextModel without a server: which base addresses count, where the chat requests go,
// and the request body the model builds.

#include <gtest/gtest.h>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/OllamaTextModel.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {
namespace {

TEST(OllamaTextModelAddress, TextThatIsNotAURLGivesTheLoopbackDefault) {
  for (const char* text : {"", "not a url", "http://", "://127.0.0.1:11434", "127.0.0.1:11434",
                           "http://bad host:11434", "http://[::1"}) {
    SCOPED_TRACE(text);
    OllamaTextModel model(text, "m");
    EXPECT_EQ(model.baseURL(), BanglaStackPaths::defaultOllamaURL);
    EXPECT_EQ(model.chatURL(), "http://127.0.0.1:11434/api/chat");
  }
  // A zero byte would hide the rest of the text from a C-string parser.
  const char withZero[] = "http://10.0.0.2\0:1";
  OllamaTextModel model(std::string(withZero, sizeof withZero - 1), "m");
  EXPECT_EQ(model.chatURL(), "http://127.0.0.1:11434/api/chat");
}

TEST(OllamaTextModelAddress, ValidAddressIsKeptAndGetsTheChatPath) {
  struct Case {
    const char* base;
    const char* chat;
  };
  const Case cases[] = {
      {"http://127.0.0.1:11434", "http://127.0.0.1:11434/api/chat"},
      {"http://localhost:8080/", "http://localhost:8080/api/chat"},
      {"https://models.example:443/ollama", "https://models.example:443/ollama/api/chat"},
      {"http://[::1]:11434/a/b/", "http://[::1]:11434/a/b/api/chat"},
      {"http://10.0.0.2:11434/x?key=1", "http://10.0.0.2:11434/x/api/chat?key=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    OllamaTextModel model(c.base, "gemma4:e2b");
    EXPECT_EQ(model.baseURL(), c.base);
    EXPECT_EQ(model.chatURL(), c.chat);
    EXPECT_EQ(model.model(), "gemma4:e2b");
    EXPECT_FALSE(model.isWarmed());
  }
}

TEST(OllamaTextModelRequest, BodyHoldsTheSixKeysWithIntegerOptions) {
  const Json body = ollamaChatRequest("m:1b", "system text", "user text", 400);
  EXPECT_EQ(JsonFields::compact(body),
            R"({"keep_alive":"30m","messages":[{"content":"system text","role":"system"},)"
            R"({"content":"user text","role":"user"}],"model":"m:1b",)"
            R"("options":{"num_ctx":32768,"num_predict":400,"temperature":0},)"
            R"("stream":false,"think":false})");
}

TEST(OllamaTextModelRequest, PastDeadlineFailsBeforeAnyAddressIsTried) {
  // Nothing listens on port 9 of the loopback; a sent request would fail as a transport error.
  OllamaTextModel model("http://127.0.0.1:9", "m");
  try {
    model.complete(TextPrompt{.prefix = "p", .body = "b", .maxTokens = 5},
                   MonotonicClock::now() - std::chrono::milliseconds(1));
    FAIL() << "no failure";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::deadlineExceeded());
  }
}

}  // namespace
}  // namespace nelva
