// OllamaTextModel against a real HTTP server on the loopback interface: the request exactly as
// the server received it, deadlines as a total time limit, the failure mapping of answers, the
// warm-up, and requests in flight together.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "NelvaCore/Engines/OllamaTextModel.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "tests/Engines/LoopbackHttpServer.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using nelva::testing::LoopbackHttpServer;
using Reply = LoopbackHttpServer::Reply;

// The prefix travels as the system message, the body as the user message and maxTokens as
// num_predict. The body mixes Bangla and Latin script, so the request tests also cover text beyond
// ASCII.
const TextPrompt prompt{
    .prefix = "Merge the two readings.", .body = "আমি office যাব", .maxTokens = 77};

// How one call ended, in a form a table can name.
struct Outcome {
  // No test expects `other`: an exception of an unforeseen type lands there, and its description
  // shows up in the failed comparison.
  enum class Kind { answer, deadlineExceeded, modelMissing, jsonError, transport, other };
  Kind kind;
  std::string text;  // the answer, the modelMissing text, or a description
  bool operator==(const Outcome&) const = default;
};

// Prints the kind as its position in the enum: 0 is an answer, 1 a passed deadline, 4 a transport
// error.
std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  return out << "kind " << static_cast<int>(outcome.kind) << " \"" << outcome.text << "\"";
}

// Runs a call and turns its return value or exception into an Outcome, so a table can compare both
// in the same way. Handlers are tried in order, so the one for std::exception has to stay last or
// it could take errors meant for the others.
Outcome outcomeOf(const std::function<std::string()>& call) {
  using Kind = Outcome::Kind;
  try {
    return {Kind::answer, call()};
  } catch (const NelvaError& error) {
    if (error.kind() == NelvaError::Kind::deadlineExceeded) return {Kind::deadlineExceeded, ""};
    if (error.kind() == NelvaError::Kind::modelMissing) return {Kind::modelMissing, error.text()};
    return {Kind::other, error.what()};
  } catch (const JsonDecodingError& error) {
    return {Kind::jsonError, ""};
  } catch (const OllamaTextModel::TransportError& error) {
    // The transport kind is kept as a number in the text, which lets the default comparison tell
    // one transport failure from another.
    return {Kind::transport, std::to_string(static_cast<int>(error.kind()))};
  } catch (const std::exception& error) {
    return {Kind::other, error.what()};
  }
}

Outcome answer(std::string text) { return {Outcome::Kind::answer, std::move(text)}; }
Outcome modelMissing(std::string text) { return {Outcome::Kind::modelMissing, std::move(text)}; }
// Must encode the kind exactly as outcomeOf does, or equal failures would compare as different.
Outcome transport(OllamaTextModel::TransportError::Kind kind) {
  return {Outcome::Kind::transport, std::to_string(static_cast<int>(kind))};
}
const Outcome deadlineExceeded{Outcome::Kind::deadlineExceeded, ""};
const Outcome jsonError{Outcome::Kind::jsonError, ""};

// Comparing the full set of keys catches an extra key as well as a missing one, which looking up
// single keys would not.
std::set<std::string> keysOf(const Json& object) {
  std::set<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.insert(key);
  return keys;
}

// GoogleTest builds a new fixture for each test, so request counts start at zero and the model
// starts cold.
class OllamaTextModelServer : public ::testing::Test {
 protected:
  // Has to stay above the model, whose initializer asks for the server's address. Members are
  // built in this order and destroyed in reverse, so the server also outlives the model.
  LoopbackHttpServer server;
  OllamaTextModel model{server.url(), "gemma4:e2b"};
};

TEST_F(OllamaTextModelServer, SendsTheChatRequestWithExactlyItsSixKeys) {
  // No reply is queued, so this "OK" is what the server answers by default. Other tests rely on it
  // too.
  EXPECT_EQ(model.complete(prompt, deadlineAfter(10)), "OK");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/api/chat");
  EXPECT_EQ(request.contentType, "application/json");

  const Json body = Json::parse(request.body);
  // Compact: the text is the parser's own compact form, with nothing between the tokens.
  EXPECT_EQ(request.body, body.dump());
  // A set compares without regard to order, so the keys may be written in another order but none
  // may be added or dropped.
  EXPECT_EQ(keysOf(body), (std::set<std::string>{"model", "stream", "think", "keep_alive",
                                                 "options", "messages"}));
  EXPECT_EQ(body["model"], Json("gemma4:e2b"));
  EXPECT_EQ(body["stream"], Json(false));
  EXPECT_EQ(body["think"], Json(false));
  EXPECT_EQ(body["keep_alive"], Json("30m"));

  const Json& options = body["options"];
  EXPECT_EQ(keysOf(options), (std::set<std::string>{"temperature", "num_predict", "num_ctx"}));
  for (const char* key : {"temperature", "num_predict", "num_ctx"}) {
    SCOPED_TRACE(key);
    // 0.0 would parse as a floating-point number: the wire text must hold integers.
    EXPECT_TRUE(options[key].is_number_integer());
  }
  EXPECT_EQ(options["temperature"], Json(0));
  // The maxTokens of the prompt above, passed on unchanged.
  EXPECT_EQ(options["num_predict"], Json(77));
  EXPECT_EQ(options["num_ctx"], Json(32768));

  // Array order counts: the system message must come before the user message.
  EXPECT_EQ(body["messages"],
            Json::array({Json{{"role", "system"}, {"content", "Merge the two readings."}},
                         Json{{"role", "user"}, {"content", "আমি office যাব"}}}));
}

TEST_F(OllamaTextModelServer, CompleteDoesNotWarmTheModel) {
  EXPECT_EQ(model.complete(prompt, deadlineAfter(10)), "OK");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(Json::parse(server.requests()[0].body)["messages"][1]["content"], Json(prompt.body));
  // A successful completion does not count as a warm-up, so a later prepare would still send its
  // own request.
  EXPECT_FALSE(model.isWarmed());
}

TEST(OllamaTextModelAddress, ChatPathIsAppendedToTheBaseAddressPath) {
  LoopbackHttpServer server;
  struct Case {
    std::string suffix;
    std::string path;
  };
  const Case cases[] = {
      {"", "/api/chat"},
      {"/", "/api/chat"},
      {"/ollama", "/ollama/api/chat"},
      {"/ollama/", "/ollama/api/chat"},
  };
  // The server is shared by the cases, so its request list grows. The running count checks that
  // each case added exactly one.
  std::size_t sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    OllamaTextModel model(server.url() + c.suffix, "m");
    // The address is reported as it was given, trailing slash included. Only the request path is
    // joined cleanly.
    EXPECT_EQ(model.baseURL(), server.url() + c.suffix);
    EXPECT_EQ(model.complete(prompt, deadlineAfter(10)), "OK");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), ++sent);
    EXPECT_EQ(requests.back().path, c.path);
  }
}

TEST_F(OllamaTextModelServer, PassedDeadlineFailsWithoutSendingAnything) {
  const Deadline now = MonotonicClock::now();
  // `now` is read once before the loop, so by the time of the call even the third deadline is no
  // longer ahead. The limit itself thus counts as passed, not just times before it.
  for (Deadline deadline : {now - 1s, now - 1ns, now}) {
    EXPECT_EQ(outcomeOf([&] { return model.complete(prompt, deadline); }), deadlineExceeded);
  }
  // Nothing may reach the server: the check comes before the request, so a late caller costs it no
  // work.
  EXPECT_EQ(server.requestCount(), 0u);
  // The server is there and answers: a deadline still ahead reaches it.
  EXPECT_EQ(model.complete(prompt, deadlineAfter(10)), "OK");
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(OllamaTextModelServer, SlowAnswerFailsWithDeadlineExceededAtTheDeadline) {
  // Far longer than the deadline, so waiting for the answer could not be mistaken for ending on
  // time.
  server.reply({.body = LoopbackHttpServer::chatAnswer("late"), .delay = 20s});
  const Deadline deadline = deadlineAfter(0.3);
  EXPECT_EQ(outcomeOf([&] { return model.complete(prompt, deadline); }), deadlineExceeded);
  const Deadline ended = MonotonicClock::now();
  // The request did arrive, so the failure came while waiting and not from the check made before
  // sending.
  EXPECT_TRUE(server.waitForRequests(1, 10s));
  // Not before the deadline (the time limit is rounded up to whole milliseconds), and soon after.
  EXPECT_GE(millisecondsBetween(deadline, ended), -1.0);
  EXPECT_LT(millisecondsBetween(deadline, ended), 1000.0);
}

TEST_F(OllamaTextModelServer, TricklingAnswerCannotStretchTheTimeLimit) {
  // A byte every 20 ms keeps the connection busy for two seconds: an idle time-out would never
  // fire, a total time limit does.
  server.reply(
      {.body = std::string(100, ' ') + LoopbackHttpServer::chatAnswer("late"), .trickle = 20ms});
  // The 100 leading spaces alone take 100 * 20 ms = 2 s, against a limit of 0.3 s. Spaces before a
  // JSON value are valid, so a client that waited would end with the good answer "late" and fail
  // this test.
  const Deadline deadline = deadlineAfter(0.3);
  EXPECT_EQ(outcomeOf([&] { return model.complete(prompt, deadline); }), deadlineExceeded);
  EXPECT_LT(millisecondsBetween(deadline, MonotonicClock::now()), 1000.0);
}

TEST_F(OllamaTextModelServer, TricklingAnswerWithinTheDeadlineArrivesWhole) {
  // The counterpart to the test above: an answer that comes byte by byte is collected to its end
  // and not parsed early.
  server.reply({.body = LoopbackHttpServer::chatAnswer("ok"), .trickle = 1ms});
  EXPECT_EQ(model.complete(prompt, deadlineAfter(20)), "ok");
}

TEST_F(OllamaTextModelServer, NearDeadlineStillGivesTheRequestFiftyMilliseconds) {
  server.reply({.body = LoopbackHttpServer::chatAnswer("late"), .delay = 20s});
  const Deadline started = MonotonicClock::now();
  // Ten milliseconds counted from `started`, so the elapsed time and the deadline share one
  // starting point.
  const Deadline deadline = deadlineAfter(0.01, started);
  EXPECT_EQ(outcomeOf([&] { return model.complete(prompt, deadline); }), deadlineExceeded);
  const double elapsed = millisecondsBetween(started, MonotonicClock::now());
  // The request ran past the caller's 10 ms, to its own shortest limit of 50 ms.
  EXPECT_GE(elapsed, 49.0);
  // The minimum applies to this request only: the call must still end soon after its 50 ms and not
  // wait for the server's 20 s.
  EXPECT_LT(elapsed, 1000.0);
  // Shows that a request was really sent, although the deadline was so close.
  EXPECT_TRUE(server.waitForRequests(1, 10s));
}

// One row is used by two tests: for a completion, and, unless it expects an answer, for a warm-up.
struct AnswerCase {
  const char* name;
  int status;
  std::string body;
  Outcome expected;
};

// Kept as a constant because the same text is both the server's body and the end of the expected
// error text.
const std::string notFound = R"({"error":"model 'gemma4:e2b' not found"})";

// Only status 200 counts, so even a good answer sent with 201 is a failure. A 200 body that is not
// JSON gives jsonError, while JSON of the wrong shape gives modelMissing with the body quoted
// after the model name. A body that is not UTF-8 is left out of that text, which then ends after
// the colon. Content comes back untrimmed, and empty content is an answer, not a failure.
const AnswerCase answerCases[] = {
    {"content returned as it is", 200,
     R"({"model":"x","message":{"role":"assistant","content":"  দুই\n"},"extra":[1]})",
     answer("  দুই\n")},
    {"empty content", 200, R"({"message":{"content":""}})", answer("")},
    {"404 with a JSON error", 404, notFound, modelMissing("ollama gemma4:e2b: " + notFound)},
    {"500 with text", 500, "boom", modelMissing("ollama gemma4:e2b: boom")},
    {"201 with a good answer", 201, LoopbackHttpServer::chatAnswer("x"),
     modelMissing("ollama gemma4:e2b: " + LoopbackHttpServer::chatAnswer("x"))},
    {"no message", 200, R"({"done":true})", modelMissing(R"(ollama gemma4:e2b: {"done":true})")},
    {"message not an object", 200, R"({"message":"hi"})",
     modelMissing(R"(ollama gemma4:e2b: {"message":"hi"})")},
    {"content not a string", 200, R"({"message":{"content":42}})",
     modelMissing(R"(ollama gemma4:e2b: {"message":{"content":42}})")},
    {"top level not an object", 200, R"([{"message":{"content":"x"}}])",
     modelMissing(R"(ollama gemma4:e2b: [{"message":{"content":"x"}}])")},
    {"error body not UTF-8", 503, "\xff\xfe oops", modelMissing("ollama gemma4:e2b: ")},
    {"200 with text that is not JSON", 200, "not json", jsonError},
    {"200 with an empty body", 200, "", jsonError},
    {"200 with a cut-off JSON body", 200, R"({"message":{"content":"x")", jsonError},
};

TEST_F(OllamaTextModelServer, AnswersMapToTextOrFailure) {
  for (const auto& c : answerCases) {
    SCOPED_TRACE(c.name);
    server.reply({.status = c.status, .body = c.body});
    EXPECT_EQ(outcomeOf([&] { return model.complete(prompt, deadlineAfter(10)); }), c.expected);
  }
  // One request for each case: a failed answer is not tried again.
  EXPECT_EQ(server.requestCount(), std::size(answerCases));
}

TEST_F(OllamaTextModelServer, WarmUpFailuresMapLikeAnswersAndLeaveTheModelCold) {
  for (const auto& c : answerCases) {
    // A good answer would warm the model, and the later cases would then send nothing.
    if (c.expected.kind == Outcome::Kind::answer) continue;
    SCOPED_TRACE(c.name);
    server.reply({.status = c.status, .body = c.body});
    // prepare returns nothing, so the lambda supplies an empty string. If prepare wrongly
    // succeeded, the outcome would be an empty answer and match no expected failure.
    EXPECT_EQ(outcomeOf([&] {
                model.prepare();
                return std::string();
              }),
              c.expected);
    EXPECT_FALSE(model.isWarmed());
  }
}

TEST_F(OllamaTextModelServer, PrepareSendsOnceAfterSuccessAndAgainAfterFailure) {
  // Only the first request meets this failure. The next one gets the server's default answer,
  // which is what lets the second prepare succeed.
  server.reply({.status = 500, .body = "loading failed"});
  EXPECT_EQ(outcomeOf([&] {
              model.prepare();
              return std::string();
            }),
            modelMissing("ollama gemma4:e2b: loading failed"));
  EXPECT_FALSE(model.isWarmed());
  EXPECT_EQ(server.requestCount(), 1u);

  model.prepare();
  EXPECT_TRUE(model.isWarmed());
  EXPECT_EQ(server.requestCount(), 2u);

  // The model is warm by now, so both calls return without a request and the count stays at 2.
  model.prepare();
  model.prepare();
  EXPECT_EQ(server.requestCount(), 2u);

  // Covers the failed request as well as the good one: both carry the same short warm-up prompt
  // with a limit of one token.
  for (const auto& request : server.requests()) {
    const Json body = Json::parse(request.body);
    EXPECT_EQ(body["options"]["num_predict"], Json(1));
    EXPECT_EQ(body["messages"],
              Json::array({Json{{"role", "system"}, {"content", "Reply with OK."}},
                           Json{{"role", "user"}, {"content", "OK"}}}));
    EXPECT_EQ(body["model"], Json("gemma4:e2b"));
  }
}

// A port on which nothing accepts: bound, never listening, held for the test's length so that
// no other program can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Zero-initialised, so the port is 0 and the kernel picks a free one. getsockname then writes
    // the chosen port back into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The conditions run from left to right and stop at the first failure, so bind is not tried
    // without a socket, nor getsockname without a bound one.
    if (!socket_ || ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    // The port comes back in network byte order and must be converted before it can stand in a
    // URL.
    port_ = ntohs(address.sin_port);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Kept as a member because the port stays reserved only while the socket is open.
  UniqueFd socket_;
  int port_ = 0;
};

TEST(OllamaTextModelTransport, UnreachableServerIsATransportErrorNotADeadline) {
  RefusingPort port;
  OllamaTextModel model(port.url(), "m");
  const auto refused = transport(OllamaTextModel::TransportError::Kind::cannotConnect);
  // The deadline is ten seconds away, so a refused connection must be reported as such and not as
  // time running out.
  EXPECT_EQ(outcomeOf([&] { return model.complete(prompt, deadlineAfter(10)); }), refused);
  EXPECT_EQ(outcomeOf([&] {
              model.prepare();
              return std::string();
            }),
            refused);
  // A warm-up that could not connect leaves the model cold, so a later prepare can try again.
  EXPECT_FALSE(model.isWarmed());
}

TEST(OllamaTextModelTransport, SchemeOtherThanHTTPIsRefusedBeforeConnecting) {
  // Building the model with this address does not throw. The scheme is refused when a request is
  // made, and with `failed`, not with the `cannotConnect` of a port where nothing listens.
  OllamaTextModel model("ftp://127.0.0.1:1/", "m");
  EXPECT_EQ(model.baseURL(), "ftp://127.0.0.1:1/");
  EXPECT_EQ(outcomeOf([&] { return model.complete(prompt, deadlineAfter(10)); }),
            transport(OllamaTextModel::TransportError::Kind::failed));
}

TEST_F(OllamaTextModelServer, OversizedAnswerIsRefused) {
  // The content alone is as long as the limit, and the JSON around it adds 23 bytes in front and 3
  // behind, so the body is 26 bytes too long. It is otherwise a good answer, so only its size can
  // cause the refusal.
  server.reply({.body = R"({"message":{"content":")" +
                        std::string(OllamaTextModel::maxAnswerBytes, 'a') + R"("}})"});
  EXPECT_EQ(outcomeOf([&] { return model.complete(prompt, deadlineAfter(20)); }),
            transport(OllamaTextModel::TransportError::Kind::failed));
}

// One model object is used from three threads at once, without a lock in the test.
TEST_F(OllamaTextModelServer, SeveralCompletionsAreInFlightAtOnce) {
  constexpr std::size_t callers = 3;
  // Each request is held until all of them have arrived, so the calls only succeed in time when
  // the model sends them side by side.
  server.setFallback({.holdUntilInFlight = callers, .bodyFor = [](const auto& received) {
                        const Json body = Json::parse(received.body);
                        return LoopbackHttpServer::chatAnswer(
                            "echo " + body["messages"][1]["content"].get<std::string>());
                      }});
  // Sized before the threads start: a thread writes only its own element and the vector does not
  // grow, so no lock is needed.
  std::vector<Outcome> outcomes(callers);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for the callers and the
    // outcomes can be read after it.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < callers; ++i) {
      threads.emplace_back([&, i] {
        // A copy for this thread, because the shared prompt is const and each caller needs its own
        // body.
        TextPrompt mine = prompt;
        mine.body = "caller " + std::to_string(i);
        outcomes[i] = outcomeOf([&] { return model.complete(mine, deadlineAfter(5)); });
      });
    }
  }
  EXPECT_EQ(server.mostInFlight(), callers);
  for (std::size_t i = 0; i < callers; ++i) {
    // Each caller must get the reply to its own text, not merely some successful answer.
    EXPECT_EQ(outcomes[i], answer("echo caller " + std::to_string(i)));
  }
}

}  // namespace
}  // namespace nelva
