#pragma once

// The speaker models of a `nelva` child process, stood in for: the build's own sidecar script
// (from the resource bundle) beside the stand-in sherpa-onnx package of the fixtures (the real one
// cannot be installed here), so that the script's real speaker code runs on it, and a folder with
// the two model files under the names the host looks for. The stand-in logs every event to a file
// of its own (see tests/Fixtures/FakeSherpaOnnx/sherpa_onnx/__init__.py).
//
//   StandInSpeakerModels speakers("0.25");
//   auto environment = speakers.environment();  // plus the run's HOME and the rest
//   ... run `nelva meeting` ...
//   EXPECT_GT(speakers.diarizations(), 0u);

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "NelvaCore/Foundation/Json.hpp"
#include "tests/Engines/FakeEngineSidecar.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva::testing {

class StandInSpeakerModels {
 public:
  // frame: the stand-in's frame in seconds (FAKE_SHERPA_FRAME), where speech on a constant offset
  // is one voice per offset; none: every stretch of equal samples is a segment.
  explicit StandInSpeakerModels(std::optional<std::string> frame) : frame_(std::move(frame)) {
    const std::filesystem::path bundle = buildBinPath("Nelva_NelvaCore.bundle");
    std::filesystem::copy_file(bundle / "nelva_sidecar.py", script_.path() / "nelva_sidecar.py");
    std::filesystem::copy(bundle / "nelva_speech", script_.path() / "nelva_speech",
                          std::filesystem::copy_options::recursive);
    // Beside the script, the stand-in is found before any installed package.
    std::filesystem::copy(fixturePath("FakeSherpaOnnx/sherpa_onnx"), script_.path() / "sherpa_onnx",
                          std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(models_.path() / "sherpa-onnx-pyannote-segmentation-3-0");
    writeFile(models_.path() / "sherpa-onnx-pyannote-segmentation-3-0/model.onnx", "");
    writeFile(models_.path() / "3dspeaker_speech_eres2net_base_sv_zh-cn_3dspeaker_16k.onnx", "");
  }

  // The variables that make a `nelva` child run its speaker stage on the stand-in (a value of
  // none: the variable is unset).
  std::map<std::string, std::optional<std::string>> environment() const {
    return {{"NELVA_PYTHON", testPython()},
            {"NELVA_SIDECAR", (script_.path() / "nelva_sidecar.py").string()},
            {"NELVA_SIDECAR_LOG", std::nullopt},
            {"NELVA_SPEAKER_MODELS", models_.path().string()},
            {"FAKE_SHERPA_FRAME", frame_},
            {"FAKE_SHERPA_LOG", log().string()}};
  }

  // The stand-in's log, one JSON object per line.
  std::filesystem::path log() const { return script_.path() / "sherpa.jsonl"; }

  // The diarizations that reached the stand-in so far.
  std::size_t diarizations() const {
    std::size_t count = 0;
    std::ifstream in(log());
    std::string line;
    while (std::getline(in, line)) {
      const Json entry = Json::parse(line, nullptr, /*allow_exceptions=*/false);
      if (entry.is_object() && entry.value("event", "") == "diarize") ++count;
    }
    return count;
  }

 private:
  std::optional<std::string> frame_;
  TemporaryFolder script_;
  TemporaryFolder models_;
};

}  // namespace nelva::testing
