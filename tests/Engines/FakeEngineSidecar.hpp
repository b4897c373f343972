#pragma once

// The engine tests' view of tests/Fixtures/fake_engine_sidecar.py: where its log and its reply
// overrides live for one test, the request lines its children received (with the pid of the
// child that received each), and the files that release held replies.
//
//   FakeEngineSidecar fake;
//   ZipformerEngine engine(configuration, fake.lookup());
//   fake.override("cut", {{"error", "no model"}});
//   ...
//   EXPECT_EQ(fake.ops(), (std::vector<std::string>{"load", "start", "audio", "cut"}));

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Engines/SidecarLifecycle.hpp"
#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

// Debian's interpreter starts faster than a version-manager shim on the PATH.
inline std::string testPython() {
  if (::access("/usr/bin/python3", X_OK) == 0) return "/usr/bin/python3";
  return "/bin/python3";
}

// Waits for a condition with a generous bound; true when it came.
template <class Condition>
bool eventually(Condition condition,
                std::chrono::milliseconds bound = std::chrono::milliseconds(20000)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class FakeEngineSidecar {
 public:
  struct Request {
    long pid = 0;
    std::string raw;  // the line as the child received it
    Json line;        // the same, parsed
  };

  std::filesystem::path script() const { return fixturePath("fake_engine_sidecar.py"); }
  SidecarLifecycle::ScriptLookup lookup() const {
    return [path = script()] { return std::optional<std::filesystem::path>(path); };
  }
  const std::filesystem::path& folder() const { return temp_.path(); }

  // The requests every child received so far, in order.
  std::vector<Request> requests() const {
    std::vector<Request> result;
    for (const Json& entry : entries()) {
      if (!entry.contains("line")) continue;
      const std::string raw = entry["line"].get<std::string>();
      result.push_back({entry["pid"].get<long>(), raw, Json::parse(raw)});
    }
    return result;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> result;
    for (const Request& request : requests()) result.push_back(request.line.value("op", ""));
    return result;
  }
  std::size_t count(const std::string& op) const {
    std::size_t n = 0;
    for (const std::string& each : ops()) n += each == op;
    return n;
  }
  // The requests with that op, in order.
  std::vector<Request> requestsOf(const std::string& op) const {
    std::vector<Request> result;
    for (Request& request : requests()) {
      if (request.line.value("op", "") == op) result.push_back(std::move(request));
    }
    return result;
  }
  // The pids of the children that have started, in order.
  std::vector<long> starts() const {
    std::vector<long> result;
    for (const Json& entry : entries()) {
      if (entry.contains("started")) result.push_back(entry["pid"].get<long>());
    }
    return result;
  }
  bool waitForCount(const std::string& op, std::size_t n) const {
    return eventually([&] { return count(op) >= n; });
  }

  // How the fake answers one op from now on (see the fixture's description).
  void override(const std::string& op, Json spec) {
    overrides_[op] = std::move(spec);
    writeFileAtomically(repliesPath_, overrides_.dump());
  }
  void clearOverride(const std::string& op) {
    overrides_.erase(op);
    writeFileAtomically(repliesPath_, overrides_.dump());
  }
  // A file whose appearance releases the replies held on it.
  std::filesystem::path holdFile(const std::string& name) const {
    return temp_.path() / ("hold-" + name);
  }
  void release(const std::string& name) const { writeFile(holdFile(name), ""); }

 private:
  std::vector<Json> entries() const {
    std::vector<Json> result;
    std::ifstream in(logPath_);
    std::string line;
    while (std::getline(in, line)) {
      // A line still being written has no line feed yet and does not parse.
      Json entry = Json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (entry.is_object()) result.push_back(std::move(entry));
    }
    return result;
  }

  TemporaryFolder temp_;
  std::filesystem::path logPath_ = temp_.path() / "requests.jsonl";
  std::filesystem::path repliesPath_ = temp_.path() / "replies.json";
  Json overrides_ = Json::object();
  ScopedEnvironment log_{"FAKE_SIDECAR_LOG", logPath_.string()};
  ScopedEnvironment replies_{"FAKE_ENGINE_REPLIES", repliesPath_.string()};
  ScopedEnvironment quiet_{"NELVA_SIDECAR_LOG", std::nullopt};
};

}  // namespace nelva::testing
