#pragma once

// Where the heavy speech stack lives: the Python interpreter that runs the sidecar, the folder
// that holds every model, the hotword list shipped with the library, and the address and model
// of the local Ollama server. A plain value: it reads no file and starts nothing; safe to use
// from any thread.
//
//   auto paths = BanglaStackPaths::fromEnvironment(processEnvironment());
//   auto folder = paths.whisperDirectory();          // <models>/whisper-small
//   auto script = BanglaStackPaths::sidecarScript();  // none when it cannot be found

#include <filesystem>
#include <optional>
#include <string>

#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct BanglaStackPaths {
  std::string python;
  std::string models;
  std::optional<std::string> shippedHotwords;
  std::string ollamaURL;
  std::string ollamaModel;

  bool operator==(const BanglaStackPaths&) const = default;

  static constexpr const char* defaultOllamaURL = "http://127.0.0.1:11434";
  static constexpr const char* defaultOllamaModel = "gemma4:e2b";

  // NELVA_PYTHON, NELVA_MODELS_DIR / NELVA_MODELS, NELVA_HOTWORDS, NELVA_OLLAMA_URL and
  // NELVA_OLLAMA_MODEL of the given environment, with their defaults. Never fails.
  static BanglaStackPaths fromEnvironment(const Environment& environment);

  // The sidecar script: NELVA_SIDECAR of this process's environment when present (any value),
  // else the library resource "nelva_sidecar.py"; none when neither applies.
  static std::optional<std::filesystem::path> sidecarScript();

  // Model folders: `models` with one fixed component appended, whether or not it exists.
  std::filesystem::path indicDirectory() const { return modelFolder("indicconformer-bn"); }
  std::filesystem::path indic600Directory() const { return modelFolder("indicconformer-600m"); }
  std::filesystem::path coreDirectory() const { return modelFolder("indic-transcribe-core"); }
  std::filesystem::path coreInt4Directory() const {
    return modelFolder("indic-transcribe-core-int4");
  }
  std::filesystem::path flexDirectory() const { return modelFolder("indic-transcribe-flex"); }
  std::filesystem::path whisperDirectory() const { return modelFolder("whisper-small"); }
  std::filesystem::path zipformerDirectory() const { return modelFolder("zipformer-bn"); }
  std::filesystem::path chatterboxDirectory() const { return modelFolder("chatterbox-turbo"); }
  std::filesystem::path speakDirectory() const { return modelFolder("indic-speak"); }
  std::filesystem::path snacDirectory() const { return modelFolder("snac-24khz"); }
  std::filesystem::path speakMLXDirectory() const { return modelFolder("indic-speak-mlx"); }

 private:
  std::filesystem::path modelFolder(const char* component) const {
    return std::filesystem::path(models) / component;
  }
};

void to_json(Json& json, const BanglaStackPaths& paths);
void from_json(const Json& json, BanglaStackPaths& paths);

}  // namespace nelva
