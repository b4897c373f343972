// The local language-model runtime against a loopback HTTP server that plays Ollama: the model
// list for the status, and the streamed pull with its progress lines, error lines, statuses and
// streams that end or break before the success line.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "NelvaCore/Setup/OllamaSetup.hpp"
#include "NelvaCore/Setup/SetupError.hpp"
#include "NelvaCore/Setup/SetupHttp.hpp"
#include "tests/Setup/LoopbackHttp.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using OllamaSetup::PullProgress;
using OllamaSetup::Status;

using testing::deadBase;
using testing::LoopbackServer;

// Every place lies inside the test's folder, so an Ollama installed on the machine cannot change a
// result. Nothing is created here: a test makes the one application or one of the two commands
// when it needs it.
OllamaSetup::Places nowhere(const fs::path& folder) {
  return {{folder / "Applications/Ollama.app"}, {folder / "bin/ollama", folder / "local/ollama"}};
}

TEST(OllamaStatus, RunningServerReportsItsModelsAnEmptyListIncluded) {
  struct Case {
    const char* name;
    std::string body;
    Status expected;
  };
  // An entry without a name is passed over, so three entries give two models. A body that is not
  // JSON, or whose models are not a list, does not count as a running server, and as nothing is
  // installed either the status is notInstalled.
  const std::vector<Case> cases = {
      {"two models", R"({"models":[{"name":"gemma4:e2b"},{"size":3},{"name":"qwen3.5:4b"}]})",
       Status::running({"gemma4:e2b", "qwen3.5:4b"})},
      {"empty list", R"({"models":[]})", Status::running({})},
      {"not a list", R"({"models":3})", Status::notInstalled()},
      {"not json", "<html>", Status::notInstalled()},
  };
  testing::TemporaryFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer ollama;
    std::string path;
    ollama.server.Get("/api/tags",
                      [&](const httplib::Request& request, httplib::Response& response) {
                        path = request.path;
                        response.set_content(c.body, "application/json");
                      });
    ollama.start();
    // The base ends in a slash here, and the path seen by the server must still be /api/tags
    // without a doubled slash.
    EXPECT_EQ(OllamaSetup::status(ollama.base() + "/", nowhere(folder.path())), c.expected);
    EXPECT_EQ(path, "/api/tags");
  }
}

TEST(OllamaStatus, NoServerTellsInstalledFromMissing) {
  testing::TemporaryFolder folder;
  const auto places = nowhere(folder.path());
  const std::string base = deadBase();
  EXPECT_EQ(OllamaSetup::status(base, places), Status::notInstalled());
  // An address that cannot be used is treated like a server that does not answer; status() does
  // not throw for it.
  EXPECT_EQ(OllamaSetup::status("not a url", places), Status::notInstalled());

  // A command that is not executable does not count; at the second place, executable, it does.
  fs::create_directories(places.commands[1].parent_path());
  testing::writeFile(places.commands[1], "#!/bin/sh\n");
  EXPECT_EQ(OllamaSetup::status(base, places), Status::notInstalled());
  // Adds the right to execute, the only change between the notInstalled above and the notRunning
  // below.
  fs::permissions(places.commands[1], fs::perms::owner_all);
  // The first command place is still empty, so the search has to go on to the second.
  EXPECT_EQ(OllamaSetup::installedCommand(places), places.commands[1]);
  EXPECT_EQ(OllamaSetup::status(base, places), Status::notRunning());

  // The application counts as any kind of entry.
  fs::remove(places.commands[1]);
  fs::create_directories(places.apps[0]);
  EXPECT_EQ(OllamaSetup::installedApp(places), places.apps[0]);
  EXPECT_EQ(OllamaSetup::status(base, places), Status::notRunning());
}

TEST(OllamaSetupModels, EveryTierWantsTheMergeModelOnce) {
  for (const auto tier : allValues<ModelTier>()) {
    SCOPED_TRACE(toString(tier));
    EXPECT_EQ(OllamaSetup::models(tier), std::vector<std::string>{"gemma4:e2b"});
  }
  // The size table also covers qwen3.5:4b, which is in none of the tiers' lists above.
  EXPECT_DOUBLE_EQ(OllamaSetup::downloadSizesGB().at("gemma4:e2b"), 4.6);
  EXPECT_DOUBLE_EQ(OllamaSetup::downloadSizesGB().at("qwen3.5:4b"), 3.3);
}

// A pull server that answers with the given lines; `cut` drops the connection after them.
struct PullServer {
  LoopbackServer ollama;
  // Guards the two lists below, which the handler fills on a server thread.
  std::mutex lock;
  std::vector<std::string> bodies;
  std::vector<std::string> contentTypes;

  PullServer(std::vector<std::string> lines, int status = 200, bool cut = false) {
    // The handler runs long after the constructor has returned, so the lines, the status and the
    // flag are captured by copy.
    ollama.server.Post("/api/pull", [this, lines, status, cut](const httplib::Request& request,
                                                               httplib::Response& response) {
      {
        std::lock_guard guard(lock);
        bodies.push_back(request.body);
        contentTypes.push_back(request.get_header_value("Content-Type"));
      }
      response.status = status;
      // Sent in chunks without a length given beforehand, as a stream is, with one write for each
      // line.
      response.set_chunked_content_provider("application/x-ndjson",
                                            [lines, cut](std::size_t, httplib::DataSink& sink) {
                                              for (const auto& line : lines)
                                                sink.write(line.data(), line.size());
                                              // Returning false before done() drops the connection
                                              // without the closing chunk, so the client sees a
                                              // broken transfer and not a stream that ended early.
                                              if (cut) return false;
                                              sink.done();
                                              return true;
                                            });
    });
    // Comes last, since the handler has to be in place before the server starts.
    ollama.start();
  }
};

TEST(OllamaPull, ReportsEveryLineAndStopsAtSuccess) {
  // Seven lines give four reports. The text that is not JSON and the array are skipped, counts
  // that a line lacks are reported as 0, and the error after the success line no longer matters
  // because reading has ended by then.
  PullServer server({"{\"status\":\"pulling manifest\"}\n",
                     "{\"status\":\"downloading\",\"completed\":10,\"total\":100}\n", "garbage\n",
                     "[1,2]\n", "{\"status\":\"downloading\",\"completed\":100,\"total\":100}\n",
                     "{\"status\":\"success\"}\n", "{\"error\":\"after success\"}\n"});
  std::vector<PullProgress> seen;
  // The base address has to work with and without a slash at its end.
  for (const std::string suffix : {"", "/"}) {
    seen.clear();
    OllamaSetup::pull("gemma4:e2b", server.ollama.base() + suffix,
                      [&](const PullProgress& step) { seen.push_back(step); });
    EXPECT_EQ(seen, (std::vector<PullProgress>{{"pulling manifest", 0, 0},
                                               {"downloading", 10, 100},
                                               {"downloading", 100, 100},
                                               {"success", 0, 0}}));
  }
  ASSERT_EQ(server.bodies.size(), 2u);
  for (const auto& body : server.bodies) {
    // Both sides are parsed, so the order of the keys and the spacing do not matter.
    EXPECT_EQ(Json::parse(body), Json::parse(R"({"model":"gemma4:e2b","stream":true})"));
  }
}

TEST(OllamaPull, FailuresCarryTheirCaseAndText) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    SetupError::Kind kind;
    std::string text;
  };
  // The first two cases answer 200 and fail through what the stream says or lacks. The third sends
  // a success line under a 404, which must not count as success.
  const std::vector<Case> cases = {
      {"error line after progress",
       {"{\"status\":\"downloading\",\"completed\":5,\"total\":9}\n",
        "{\"error\":\"pull model manifest: file does not exist\"}\n"},
       200,
       SetupError::Kind::failed,
       "Ollama: pull model manifest: file does not exist"},
      {"stream ends without success",
       {"{\"status\":\"downloading\",\"completed\":5,\"total\":9}\n"},
       200,
       SetupError::Kind::failed,
       "Ollama: the download of gemma4:e2b stopped before it finished"},
      {"not found", {"{\"status\":\"success\"}\n"}, 404, SetupError::Kind::http, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PullServer server(c.lines, c.status);
    int calls = 0;
    try {
      OllamaSetup::pull("gemma4:e2b", server.ollama.base(), [&](const PullProgress&) { ++calls; });
      ADD_FAILURE() << "the pull succeeded";
    } catch (const SetupError& error) {
      EXPECT_EQ(error.kind(), c.kind);
      // An HTTP failure carries its status and address, and its description names the last part of
      // the path, here pull. The other failures carry a text of their own.
      if (c.kind == SetupError::Kind::http) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.url(), server.ollama.base() + "/api/pull");
        EXPECT_EQ(error.description(), "The server said 404 for pull.");
        // The body of a refused request is not read as progress, so the success line in it was not
        // reported.
        EXPECT_EQ(calls, 0);
      } else {
        EXPECT_EQ(error.text(), c.text);
        // Only the progress line reached the callback. An error line is thrown and not reported as
        // a step.
        EXPECT_EQ(calls, 1);
      }
    }
  }
}

TEST(OllamaPull, BrokenStreamAndBadAddressesThrow) {
  // The same single progress line as in the case of a stream that ends without success, but with
  // the connection dropped. That gives a TransportError, where the clean end gives a SetupError.
  // The empty callback must be accepted although a progress line arrives.
  PullServer server({"{\"status\":\"downloading\",\"completed\":5,\"total\":9}\n"}, 200, true);
  EXPECT_THROW(OllamaSetup::pull("gemma4:e2b", server.ollama.base(), {}),
               SetupHttp::TransportError);
  try {
    // An address that cannot be parsed is a SetupError with its own text, not a failed connection.
    OllamaSetup::pull("gemma4:e2b", "not a url", {});
    ADD_FAILURE() << "a bad address was sent";
  } catch (const SetupError& error) {
    EXPECT_EQ(error.description(), "Bad Ollama URL");
  }
  try {
    OllamaSetup::pull("gemma4:e2b", deadBase(), {});
    ADD_FAILURE() << "nothing listens there";
  } catch (const SetupHttp::TransportError& error) {
    // With no server at the port the pull must report cannotConnect, which tells this case from
    // the stream that broke off above.
    EXPECT_EQ(error.kind(), SetupHttp::TransportError::Kind::cannotConnect);
  }
}

}  // namespace
}  // namespace nelva
