/*
 * Builds sample buffers and engines for the tests and turns what comes back into strings that can
 * be compared. An engine gets its script from the fixture's fake and its model folder from a
 * temporary one, so each test runs against its own log and files.
 */
#pragma once

// What the Zipformer engine's suites share: audio the fake sidecar hears (or not), dictionary
// entries, failures and stream ends as comparable text, and a fixture with a model folder and the
// python3 fake sidecar that behaves like a tiny recogniser.

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Engines/BatchSidecarTesting.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

using Texts = std::vector<std::string>;

// A constant level other than zero is what the fake hears as sound; other values serve to tell
// buffers apart once encoded.
inline std::vector<float> speech(std::size_t count, float value = 0.25f) {
  return std::vector<float>(count, value);
}
inline std::vector<float> silence(std::size_t count) { return std::vector<float>(count, 0.0f); }

inline DictionaryEntry entry(std::string written, EntryLanguage language = EntryLanguage::both,
                             bool enabled = true) {
  return DictionaryEntry{
      .id = makeUUID(), .written = std::move(written), .language = language, .enabled = enabled};
}

inline std::string errorText(std::exception_ptr error) {
  // std::rethrow_exception must not be given a null pointer, so a normal end is answered first.
  if (!error) return "none";
  try {
    std::rethrow_exception(error);
  } catch (const SidecarProcess::Failure& failure) {
    return failure.description;
  } catch (const std::exception& other) {
    // The prefix keeps a foreign exception from matching an expected sidecar text.
    return std::string("other: ") + other.what();
  }
}

inline Texts textsOf(const std::vector<TranscriptEvent>& events) {
  Texts texts;
  for (const auto& event : events) {
    // An empty reading gives "final " with the trailing blank, which the tests expect literally.
    texts.push_back(std::string(event.isFinal() ? "final " : "volatile ") + event.segment.text());
  }
  return texts;
}

class ZipformerEngineTest : public ::testing::Test {
 protected:
  ZipformerEngineTest() { std::filesystem::create_directories(modelFolder); }

  ZipformerEngine::Configuration configuration() const {
    return {.modelDirectory = modelFolder, .python = testPython()};
  }
  std::shared_ptr<ZipformerEngine> makeEngine(ZipformerEngine::Configuration configuration) {
    return std::make_shared<ZipformerEngine>(std::move(configuration), fake.lookup());
  }
  // A failing prepare throws from here and ends the test.
  std::shared_ptr<ZipformerEngine> preparedEngine(const RecognitionContext& context = {}) {
    auto made = makeEngine(configuration());
    made->prepare(context);
    return made;
  }

  FakeEngineSidecar fake;
  TemporaryFolder models;
  // Declared after models because members are initialised in order and this one reads its path.
  std::filesystem::path modelFolder = models.path() / "zipformer-bn";
};

}  // namespace nelva::testing
