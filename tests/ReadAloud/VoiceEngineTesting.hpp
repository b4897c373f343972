#pragma once

// What the voice engine tests share: a models folder holding the files the two voices look for
// (empty: the fake sidecar and the stand-in voices read none of them), and the lookup of the
// fake voice sidecar (tests/Fixtures/fake_voice_sidecar.py), whose requests FakeEngineSidecar
// reads back.

#include <cmath>
#include <filesystem>
#include <optional>
#include <span>

#include "NelvaCore/Engines/SidecarLifecycle.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

class VoiceModels {
 public:
  VoiceModels() {
    const auto place = [this](const std::filesystem::path& relative) {
      std::filesystem::create_directories((folder_.path() / relative).parent_path());
      writeFile(folder_.path() / relative, "");
    };
    for (const char* name :
         {"embed_tokens_q4.onnx", "embed_tokens_q4.onnx_data", "language_model_q4.onnx",
          "language_model_q4.onnx_data", "conditional_decoder_q4.onnx",
          "conditional_decoder_q4.onnx_data", "tokenizer.json"}) {
      place(std::filesystem::path("chatterbox-turbo") / name);
    }
    place("indic-speak/model.safetensors");
    place("indic-speak/vocos/best.pt");
    place("snac-24khz/pytorch_model.bin");
  }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  TemporaryFolder folder_;
};

inline SidecarLifecycle::ScriptLookup fakeVoiceSidecar() {
  return [] { return std::optional<std::filesystem::path>(fixturePath("fake_voice_sidecar.py")); };
}

inline double rootMeanSquare(std::span<const float> samples) {
  double sum = 0;
  for (float value : samples) sum += double{value} * value;
  return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace nelva::testing
