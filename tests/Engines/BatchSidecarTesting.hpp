#pragma once

// What the suites of the sidecar engines and their lifecycle share: a models folder in which each
// model can be installed by its marker file, audio the fake sidecar hears as one word, a failure
// turned into the text a table can compare, the end of a child awaited by its pid, and a gate
// whose waits can be counted.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/LargeModelGate.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

// The text of what an action threw: a sidecar failure's description, "busy" for a refused gate,
// a NelvaError's "kind(text)", "other: ..." for anything else; "no failure" when nothing was
// thrown.
template <class Action>
std::string failureOf(Action action) {
  try {
    action();
  } catch (const SidecarProcess::Failure& failure) {
    return failure.description;
  } catch (const LargeModelGate::Busy&) {
    return "busy";
  } catch (const NelvaError& error) {
    return error.what();
  } catch (const std::exception& other) {
    return std::string("other: ") + other.what();
  }
  return "no failure";
}

// Whether the process has ended (waited for with a generous bound).
inline bool processGone(long pid) {
  return eventually([pid] { return ::kill(static_cast<pid_t>(pid), 0) != 0; });
}

// A gate of the test's own whose pause between looks is counted and barely sleeps.
inline std::shared_ptr<LargeModelGate> countingGate(std::atomic<int>& pauses) {
  return std::make_shared<LargeModelGate>([&pauses](std::chrono::milliseconds) {
    ++pauses;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

// A tenth of a second of sound: the fake sidecar hears one word in it.
inline std::vector<float> someSpeech(std::size_t count = 1600) {
  return std::vector<float>(count, 0.25f);
}

// A models folder of its own, with the interpreter of the tests.
class ModelsFolder {
 public:
  const std::filesystem::path& path() const { return folder_.path(); }
  BanglaStackPaths paths() const {
    BanglaStackPaths paths;
    paths.python = testPython();
    paths.models = folder_.path().string();
    return paths;
  }
  // Writes a file (and the folders above it) at a path inside the models folder.
  void install(const std::filesystem::path& relative) const {
    const auto file = folder_.path() / relative;
    std::filesystem::create_directories(file.parent_path());
    writeFile(file, "weights");
  }

 private:
  TemporaryFolder folder_;
};

}  // namespace nelva::testing
