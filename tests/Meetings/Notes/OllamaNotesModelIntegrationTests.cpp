// OllamaNotesModel against a real HTTP server on the loopback interface (it stands in for the
// language-model server, which cannot run here): the request exactly as the server received it,
// the mapping of answers to results and failures, and the two time limits of a request.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <thread>

#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Meetings/Notes/OllamaNotesModel.hpp"
#include "tests/Engines/LoopbackHttpServer.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using nelva::testing::LoopbackHttpServer;
using TransportKind = OllamaTransportError::Kind;

// The line break between tokens matters: if this text were pasted into the request as it stands,
// the body would no longer equal its compact form.
const std::string schema =
    "{\"type\":\"object\",\"required\":[\"keep\"],\n\"properties\":{\"keep\":{\"type\":\"array\"}}"
    "}";

// How one call ended, in a form a table can name.
struct Outcome {
  // The value other collects whatever the tests do not expect, so that a surprise shows up as a
  // readable mismatch.
  enum class Kind { reply, modelMissing, jsonError, transport, other };
  Kind kind;
  std::string text;  // the reply, the modelMissing text, or the transport kind
  // Both fields are compared, so a failure of the right kind with the wrong text still fails a
  // test.
  bool operator==(const Outcome&) const = default;
};

// Lets GoogleTest print both sides of a failed EXPECT_EQ in words instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "kind " << static_cast<int>(outcome.kind) << " \"" << outcome.text << "\"";
}

// Runs the call and turns its return value or its exception into an Outcome, so that success and
// failure can be compared the same way. Handlers are tried from top to bottom, so the one for
// std::exception must stay last or it would take the more specific types derived from it.
Outcome outcomeOf(const std::function<std::string()>& call) {
  using Kind = Outcome::Kind;
  try {
    return {Kind::reply, call()};
  } catch (const NelvaError& error) {
    // Only this kind keeps its text for comparison; a NelvaError of another kind falls through to
    // other and so cannot match a modelMissing expectation.
    if (error.kind() == NelvaError::Kind::modelMissing) return {Kind::modelMissing, error.text()};
    return {Kind::other, error.what()};
  } catch (const JsonDecodingError&) {
    // The parser's message is dropped, so the expectations do not depend on its wording.
    return {Kind::jsonError, ""};
  } catch (const OllamaTransportError& error) {
    // The kind is kept as its number in text form; transport() below builds the same form and the
    // two must stay in step.
    return {Kind::transport, std::to_string(static_cast<int>(error.kind()))};
  } catch (const std::exception& error) {
    return {Kind::other, error.what()};
  }
}

Outcome reply(std::string text) { return {Outcome::Kind::reply, std::move(text)}; }
Outcome modelMissing(std::string text) { return {Outcome::Kind::modelMissing, std::move(text)}; }
Outcome transport(TransportKind kind) {
  return {Outcome::Kind::transport, std::to_string(static_cast<int>(kind))};
}
const Outcome jsonError{Outcome::Kind::jsonError, ""};

// A set ignores the order of the keys but still exposes a missing or an extra one.
std::set<std::string> keysOf(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

class OllamaNotesModelServer : public ::testing::Test {
 protected:
  // Must be declared before the model: members are initialised in this order and the model's
  // initialiser calls server.url().
  LoopbackHttpServer server;
  OllamaNotesModel model{"gemma4:e2b", server.url()};

  Json onlyRequestBody() const {
    const auto requests = server.requests();
    // EXPECT and not ASSERT, because a fatal assertion returns nothing and so cannot stand in a
    // function with a result. Execution goes on after a failure, hence the check for an empty list
    // before front().
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? Json() : Json::parse(requests.front().body);
  }
};

TEST_F(OllamaNotesModelServer, JsonSendsOneChatRequestWithTheParsedSchemaAsFormat) {
  // No answer is scripted here, so the "OK" is what the loopback server replies by itself.
  EXPECT_EQ(model.json("Pick the notes.", "Notes:\n1. [00:05] (point) আমি office যাব", schema, 200),
            "OK");

  const auto requests = server.requests();
  // Fatal, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/chat");
  EXPECT_EQ(requests[0].contentType, "application/json");
  const Json body = Json::parse(requests[0].body);
  // Written compactly: the parser's own compact form, nothing between the tokens.
  EXPECT_EQ(requests[0].body, body.dump());
  // The whole set of keys is compared, so a field added to the request must be added here too.
  EXPECT_EQ(keysOf(body), (std::set<std::string>{"model", "messages", "stream", "think",
                                                 "keep_alive", "options", "format"}));
  EXPECT_EQ(body["model"], Json("gemma4:e2b"));
  EXPECT_EQ(body["messages"],
            Json::array({Json{{"role", "system"}, {"content", "Pick the notes."}},
                         Json{{"role", "user"},
                              {"content", "Notes:\n1. [00:05] (point) আমি office যাব"}}}));
  EXPECT_EQ(body["stream"], Json(false));
  EXPECT_EQ(body["think"], Json(false));
  EXPECT_EQ(body["keep_alive"], Json("30m"));
  EXPECT_EQ(body["options"], Json({{"temperature", 0}, {"num_predict", 200}, {"num_ctx", 32768}}));
  // JSON equality treats 0 and 0.0 as the same number, so the comparison above would accept a
  // floating-point value; this loop insists on integers.
  for (const char* key : {"temperature", "num_predict", "num_ctx"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(body["options"][key].is_number_integer());
  }
  // The schema goes in as a JSON object, not as its text.
  ASSERT_TRUE(body["format"].is_object());
  EXPECT_EQ(body["format"], Json::parse(schema));
}

TEST_F(OllamaNotesModelServer, SchemaTextThatIsNotJsonIsLeftOut) {
  // The schema lacks its closing brace. The call still goes out and succeeds, only without
  // "format", so a broken schema does not surface as an error.
  EXPECT_EQ(model.json("s", "u", "{\"type\":\"object\",", 10), "OK");
  const Json body = onlyRequestBody();
  EXPECT_FALSE(body.contains("format"));
  EXPECT_EQ(body["options"]["num_predict"], Json(10));
}

TEST_F(OllamaNotesModelServer, EmptyTextsAreStillSentAsBothMessages) {
  EXPECT_EQ(model.json("", "", schema, 5), "OK");
  EXPECT_EQ(onlyRequestBody()["messages"], Json::array({Json{{"role", "system"}, {"content", ""}},
                                                        Json{{"role", "user"}, {"content", ""}}}));
}

TEST_F(OllamaNotesModelServer, PrepareSendsTheWarmUpWithOneTokenAndNoFormat) {
  // The answer is not the exact "OK" that was asked for, and prepare still succeeds: the wording
  // of the reply does not matter to it.
  server.reply({.body = LoopbackHttpServer::chatAnswer("Sure, OK.")});
  model.prepare();
  const Json body = onlyRequestBody();
  EXPECT_FALSE(body.contains("format"));
  EXPECT_EQ(body["options"]["num_predict"], Json(1));
  EXPECT_EQ(body["messages"], Json::array({Json{{"role", "system"}, {"content", "Reply with OK."}},
                                           Json{{"role", "user"}, {"content", "OK"}}}));
  EXPECT_EQ(body["model"], Json("gemma4:e2b"));
}

TEST_F(OllamaNotesModelServer, PrepareFailsAsTheRequestFails) {
  server.reply({.status = 404, .body = R"({"error":"model 'gemma4:e2b' not found"})"});
  // prepare returns nothing, so the lambda supplies an empty string. If prepare wrongly succeeded,
  // the outcome would be an empty reply and differ from the expected failure.
  EXPECT_EQ(outcomeOf([&] {
              model.prepare();
              return std::string();
            }),
            modelMissing(R"(ollama gemma4:e2b: {"error":"model 'gemma4:e2b' not found"})"));
}

// 299 ASCII bytes and then "আ" (three bytes): byte 300 cuts the letter in two.
const std::string cutLetter = std::string(299, 'x') + "আর কিছু";

struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  Outcome expected;
};

// A status other than 200 gives modelMissing with the body as detail, and so does a 200 whose JSON
// has no string at message.content. A 200 that does not parse gives a JSON error instead. The
// detail holds at most 300 bytes and ends on a whole letter: 297 + 3 bytes keep the আ, while 299 +
// 3 drop it.
const AnswerCase answerCases[] = {
    {"content exactly as sent", 200,
     R"({"model":"m","message":{"role":"assistant","content":"  {\"keep\":[1]}\n"},"done":true})",
     reply("  {\"keep\":[1]}\n")},
    {"empty content", 200, R"({"message":{"content":""}})", reply("")},
    {"content not a string", 200, R"({"message":{"content":42}})",
     modelMissing(R"(ollama gemma4:e2b: {"message":{"content":42}})")},
    {"message not an object", 200, R"({"message":["x"]})",
     modelMissing(R"(ollama gemma4:e2b: {"message":["x"]})")},
    {"no message", 200, R"({"done":true})", modelMissing(R"(ollama gemma4:e2b: {"done":true})")},
    {"404 model missing", 404,
     R"({"error":"model \"gemma4:e2b\" not found, try pulling it first"})",
     modelMissing(
         R"(ollama gemma4:e2b: {"error":"model \"gemma4:e2b\" not found, try pulling it first"})")},
    {"500 with a long body", 500, std::string(1000, 'e'),
     modelMissing("ollama gemma4:e2b: " + std::string(300, 'e'))},
    {"500 whose 300th byte cuts a letter", 500, cutLetter,
     modelMissing("ollama gemma4:e2b: " + std::string(299, 'x'))},
    {"500 whose 300th byte ends a letter", 500, std::string(297, 'x') + "আর",
     modelMissing("ollama gemma4:e2b: " + std::string(297, 'x') + "আ")},
    {"503 with bytes that are not UTF-8", 503, "\xff\xfe busy",
     modelMissing("ollama gemma4:e2b: ")},
    {"200 body that is not JSON", 200, "model is loading", jsonError},
    {"200 body cut off", 200, R"({"message":{"content":"x")", jsonError},
};

// One model and one server serve the whole table, so a failed answer must not disturb the call
// after it.
TEST_F(OllamaNotesModelServer, AnswersMapToTheReplyOrToAFailure) {
  for (const auto& c : answerCases) {
    SCOPED_TRACE(c.name);
    server.reply({.status = c.status, .body = c.body});
    EXPECT_EQ(outcomeOf([&] { return model.json("s", "u", schema, 50); }), c.expected);
  }
  // One request per row means that nothing is retried, not even after a 503 or a body cut short.
  EXPECT_EQ(server.requestCount(), std::size(answerCases));
}

TEST(OllamaNotesModelAddress, TextThatIsNotAURLGivesTheLoopbackDefault) {
  // The last text has a host and a port but no scheme, which is not enough to count as a URL.
  for (const char* text : {"", "not a url", "127.0.0.1:11434"}) {
    SCOPED_TRACE(text);
    OllamaNotesModel model("m", text);
    EXPECT_EQ(model.baseURL(), "http://127.0.0.1:11434");
    EXPECT_EQ(model.chatURL(), "http://127.0.0.1:11434/api/chat");
    EXPECT_EQ(model.name(), "m");
  }
  // A path in the given address is kept, and /api/chat is added after it.
  OllamaNotesModel model("m", "http://localhost:8080/ollama");
  EXPECT_EQ(model.chatURL(), "http://localhost:8080/ollama/api/chat");
}

TEST(OllamaNotesModelLimits, DefaultsAreAMinuteOfSilenceAndTenMinutesInAll) {
  OllamaNotesModel model("m", "");
  EXPECT_EQ(model.timeLimits().noDataSeconds, 60.0);
  EXPECT_EQ(model.timeLimits().totalSeconds, 600.0);
  // Each entry spoils one limit and leaves the other at its default, so a throw can be traced to
  // that one value. Zero, negative and infinite limits are refused by the constructor, before any
  // request is made.
  for (auto limits :
       {OllamaNotesModel::TimeLimits{.noDataSeconds = 0},
        OllamaNotesModel::TimeLimits{.totalSeconds = -1},
        OllamaNotesModel::TimeLimits{.noDataSeconds = std::numeric_limits<double>::infinity()}}) {
    EXPECT_THROW(OllamaNotesModel("m", "", limits), std::invalid_argument);
  }
}

// A port that takes connections and requests (the kernel queues them) but never answers: a
// listening socket that nobody accepts on.
class SilentPort {
 public:
  SilentPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Zeroed, so the port is 0 and bind lets the kernel choose a free one; tests running at the
    // same time do not collide on a fixed number.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The steps depend on each other and stop at the first failure. getsockname comes last because
    // it writes the chosen port back into address, replacing the 0.
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(socket_.get(), 8) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on a loopback port");
    }
    // The port is stored in network byte order and must be converted before it goes into the URL.
    port_ = ntohs(address.sin_port);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  UniqueFd socket_;
  int port_ = 0;
};

// Limits short enough for a test. The silence limit is checked about once a second, so it may
// fire up to a second late; every bound below leaves room for that.
constexpr OllamaNotesModel::TimeLimits shortLimits{.noDataSeconds = 0.3, .totalSeconds = 1.5};

double secondsSince(MonotonicClock::time_point start) {
  return std::chrono::duration<double>(MonotonicClock::now() - start).count();
}

TEST(OllamaNotesModelLimits, ServerThatAnswersNothingFailsAtTheSilenceLimit) {
  SilentPort port;
  OllamaNotesModel model("m", port.url(),
                         OllamaNotesModel::TimeLimits{.noDataSeconds = 0.3, .totalSeconds = 20});
  const auto started = MonotonicClock::now();
  // Both limits report timedOut, so only the time taken shows which of them fired.
  EXPECT_EQ(outcomeOf([&] { return model.json("s", "u", schema, 5); }),
            transport(TransportKind::timedOut));
  const double took = secondsSince(started);
  // The lower bound rules out an immediate failure, such as a refused connection, passing as a
  // timeout.
  EXPECT_GE(took, 0.3);
  EXPECT_LT(took, 3.0);  // far from the total limit of 20 s
}

class OllamaNotesModelSlowServer : public ::testing::Test {
 protected:
  LoopbackHttpServer server;
  // Uses the short limits, 0.3 s of silence and 1.5 s in all; a test that needs longer builds its
  // own model.
  OllamaNotesModel model{"m", server.url(), shortLimits};
};

TEST_F(OllamaNotesModelSlowServer, LongGenerationAfterTheServerTookTheRequestSucceeds) {
  // The answer begins only after 1.2 s, four times the silence limit (and past its latest
  // check), as a non-streaming answer does while the model writes it.
  server.reply({.body = LoopbackHttpServer::chatAnswer(R"({"keep":[2]})"), .delay = 1200ms});
  const auto started = MonotonicClock::now();
  EXPECT_EQ(model.json("s", "u", schema, 5), R"({"keep":[2]})");
  EXPECT_GE(secondsSince(started), 1.2);
}

// With nothing sent for 20 s, the silence limit must still not fire once the server has taken the
// request: a failure at about 0.3 s to 1.3 s would break the lower bound of 1.49.
TEST_F(OllamaNotesModelSlowServer, GenerationPastTheTotalLimitFailsAtIt) {
  server.reply({.body = LoopbackHttpServer::chatAnswer("late"), .delay = 20s});
  const auto started = MonotonicClock::now();
  EXPECT_EQ(outcomeOf([&] { return model.json("s", "u", schema, 5); }),
            transport(TransportKind::timedOut));
  const double took = secondsSince(started);
  EXPECT_GE(took, 1.49);
  EXPECT_LT(took, 3.0);
}

TEST_F(OllamaNotesModelSlowServer, AnswerThatStopsAfterItsHeadersFailsAtTheSilenceLimit) {
  // The status line and headers come at once, the first byte of the body only after 20 s.
  server.reply({.body = LoopbackHttpServer::chatAnswer("late"), .trickle = 20s});
  const auto started = MonotonicClock::now();
  EXPECT_EQ(outcomeOf([&] { return model.json("s", "u", schema, 5); }),
            transport(TransportKind::timedOut));
  const double took = secondsSince(started);
  EXPECT_GE(took, 0.3);
  EXPECT_LT(took, 1.49);  // before the total limit
}

TEST_F(OllamaNotesModelSlowServer, AnswerThatKeepsComingMayTakeLongerThanTheSilenceLimit) {
  // A byte every 10 ms for over a second: four times the silence limit in all, never silent.
  OllamaNotesModel patient("m", server.url(),
                           OllamaNotesModel::TimeLimits{.noDataSeconds = 0.3, .totalSeconds = 10});
  // Leading spaces are valid JSON whitespace, so they lengthen the transfer without changing the
  // parsed answer.
  const std::string body = std::string(50, ' ') + LoopbackHttpServer::chatAnswer("slow");
  server.reply({.body = body, .trickle = 10ms});
  const auto started = MonotonicClock::now();
  EXPECT_EQ(patient.json("s", "u", schema, 5), "slow");
  EXPECT_GE(secondsSince(started), 1.2);
}

TEST_F(OllamaNotesModelSlowServer, AnswerThatTricklesPastTheTotalLimitFailsAtIt) {
  // The 200 spaces alone take 200 × 20 ms = 4 s, well past the total limit of 1.5 s, while each
  // gap of 20 ms stays far below the silence limit. Only the total limit can end this call.
  server.reply(
      {.body = std::string(200, ' ') + LoopbackHttpServer::chatAnswer("late"), .trickle = 20ms});
  const auto started = MonotonicClock::now();
  EXPECT_EQ(outcomeOf([&] { return model.json("s", "u", schema, 5); }),
            transport(TransportKind::timedOut));
  const double took = secondsSince(started);
  EXPECT_GE(took, 1.49);
  EXPECT_LT(took, 3.0);
}

TEST_F(OllamaNotesModelServer, RequestsFromSeveralThreadsAreInFlightTogether) {
  constexpr std::size_t callers = 3;
  // Each request is held until all have arrived: the calls succeed only side by side.
  server.setFallback({.holdUntilInFlight = callers, .bodyFor = [](const auto& received) {
                        const Json body = Json::parse(received.body);
                        return LoopbackHttpServer::chatAnswer(
                            body["messages"][1]["content"].get<std::string>());
                      }});
  // Sized before the threads start, so each one writes to its own element and no lock is needed;
  // growing the vector meanwhile would move the elements.
  std::vector<Outcome> outcomes(callers);
  {
    // The jthreads join when this block closes, so every outcome is written before the checks read
    // it.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < callers; ++i) {
      // The index is captured by value because the loop changes i while the threads are running.
      threads.emplace_back([&, i] {
        // outcomeOf also keeps a failed request from ending the process, as an exception that
        // leaves a thread's function would.
        outcomes[i] =
            outcomeOf([&] { return model.json("s", "caller " + std::to_string(i), schema, 5); });
      });
    }
  }
  EXPECT_EQ(server.mostInFlight(), callers);
  for (std::size_t i = 0; i < callers; ++i) {
    EXPECT_EQ(outcomes[i], reply("caller " + std::to_string(i)));
  }
}

}  // namespace
}  // namespace nelva
