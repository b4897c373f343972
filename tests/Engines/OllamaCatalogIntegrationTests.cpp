// The Ollama model list read from a real HTTP server on 127.0.0.1: the names of a good list, and
// none for every other answer, for a server that is gone or too slow, and for an address that is
// no URL.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "NelvaCore/Engines/OllamaCatalog.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "tests/Engines/LoopbackHttpServer.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using Names = std::optional<std::set<std::string>>;

// The second entry has no size and the first no details, so the reader may depend on nothing but
// the name.
constexpr const char* goodList =
    R"({"models":[{"name":"gemma4:e2b","size":7162394016},{"name":"qwen3:8b","details":{}}]})";

TEST(OllamaCatalog, AGoodListGivesItsNamesFromAGetOfTheTagsPath) {
  testing::LoopbackHttpServer server;
  server.reply({.body = goodList});
  EXPECT_EQ(OllamaCatalog::installed(server.url(), 5), (Names{{"gemma4:e2b", "qwen3:8b"}}));
  // An assertion, not an expectation: the next lines index the first request and must not run
  // without one.
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].path, "/api/tags");
}

TEST(OllamaCatalog, ABaseURLWithAPathAsksUnderThatPath) {
  // With or without the trailing slash the request path must be the same, with no doubled slash
  // before "api".
  for (const char* prefix : {"/ollama", "/ollama/"}) {
    SCOPED_TRACE(prefix);
    testing::LoopbackHttpServer server;
    server.reply({.body = goodList});
    EXPECT_TRUE(OllamaCatalog::installed(server.url() + prefix, 5).has_value());
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/ollama/api/tags");
  }
}

TEST(OllamaCatalog, OnlyASuccessfulAnswerShapedLikeAListCounts) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    Names expected;
  };
  // An empty set means the server answered and has no models; nullopt means there is no usable
  // answer. An object without a text name costs only that entry, but an element that is no object
  // voids the whole list. The status decides before the body does: a good list sent with 500 is no
  // list.
  const Case cases[] = {
      {"an empty list", 200, R"({"models":[]})", Names{std::set<std::string>{}}},
      {"elements without a text name are passed over", 200,
       R"({"models":[{"model":"x"},{"name":7},{"name":"gemma4:e2b"}]})", Names{{"gemma4:e2b"}}},
      {"any success status", 203, goodList, Names{{"gemma4:e2b", "qwen3:8b"}}},
      {"a server error shaped like a list", 500, goodList, std::nullopt},
      {"not found", 404, R"({"error":"not found"})", std::nullopt},
      {"a body that is not JSON", 200, "<html>ollama</html>", std::nullopt},
      {"a JSON array", 200, R"([{"name":"gemma4:e2b"}])", std::nullopt},
      {"an object without models", 200, R"({"name":"gemma4:e2b"})", std::nullopt},
      {"models that is no array", 200, R"({"models":{"name":"gemma4:e2b"}})", std::nullopt},
      {"an element that is no object", 200, R"({"models":["gemma4:e2b"]})", std::nullopt},
      {"an empty body", 200, "", std::nullopt},
  };
  testing::LoopbackHttpServer server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Queues one answer for the one request that follows, so the cases can share a server.
    server.reply({.status = c.status, .body = c.body});
    EXPECT_EQ(OllamaCatalog::installed(server.url(), 5), c.expected);
  }
}

TEST(OllamaCatalog, ASlowServerIsNoListOnceTheTimeOutPasses) {
  testing::LoopbackHttpServer server;
  // The body is a good list, so only the time limit can turn the result into nullopt.
  server.reply({.body = goodList, .delay = 10s});
  const auto started = MonotonicClock::now();
  EXPECT_EQ(OllamaCatalog::installed(server.url(), 0.3), std::nullopt);
  // Half the server's delay: staying below it shows the call did not wait for the answer, with
  // ample room above the 0.3 s limit for a busy machine.
  EXPECT_LT(millisecondsBetween(started, MonotonicClock::now()), 5000);
}

TEST(OllamaCatalog, NoServerAndNoURLAreNoList) {
  std::string gone;
  {
    // The server ends with this block, which leaves an address that was valid a moment ago but has
    // nothing behind it.
    testing::LoopbackHttpServer server;
    gone = server.url();
  }
  EXPECT_EQ(OllamaCatalog::installed(gone, 5), std::nullopt);
  // A malformed address has to come back as nullopt too, not as an exception.
  for (const char* address : {"", "not a url", "127.0.0.1:11434 with spaces", "http://"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(OllamaCatalog::installed(address, 1), std::nullopt);
  }
}

TEST(OllamaCatalog, ALoopbackServerIsReachedDirectlyAndRedirectsAreNotFollowed) {
  std::string deadProxy;
  {
    testing::LoopbackHttpServer server;
    deadProxy = server.url();
  }
  // Both proxy variables point at a dead address, so a request sent through either of them would
  // fail. The list can only arrive over a direct connection.
  testing::ScopedEnvironment httpProxy("http_proxy", deadProxy);
  testing::ScopedEnvironment allProxy("ALL_PROXY", deadProxy);
  testing::LoopbackHttpServer server;
  server.reply({.body = goodList});
  EXPECT_TRUE(OllamaCatalog::installed(server.url(), 5).has_value());

  // Two answers are queued. A client that followed the redirect would receive the good list as the
  // second one and return names, so nullopt shows that it stopped at the 302.
  server.reply({.status = 302, .body = "", .headers = {{"Location", "/api/moved"}}});
  server.reply({.body = goodList});
  EXPECT_EQ(OllamaCatalog::installed(server.url(), 5), std::nullopt);
  EXPECT_EQ(server.requestCount(), 2u);  // the moved list was never asked for
}

}  // namespace
}  // namespace nelva
