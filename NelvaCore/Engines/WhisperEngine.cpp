/*
 * Turns audio samples into a language tag or English text by sending requests to a sidecar
 * process. Both kinds of call skip empty audio, encode the samples and go through ask, which turns
 * exceptions from the lifecycle into an empty result. prepare bypasses ask, so its errors reach
 * the caller. The lifecycle object owns loading and shutdown and uses the same folder test that
 * callers can run themselves.
 */
#include "NelvaCore/Engines/WhisperEngine.hpp"

#include <initializer_list>
#include <string_view>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

// The size test comes first because the unsigned subtraction would wrap around for a name shorter
// than the suffix.
bool endsWithAny(const std::string& name, std::initializer_list<std::string_view> suffixes) {
  for (std::string_view suffix : suffixes) {
    if (name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The lifecycle is built from the two members before it, so they must stay declared ahead of it in
// the class. The install test holds its own copy of the folder and needs no pointer to the engine.
WhisperEngine::WhisperEngine(std::filesystem::path modelDirectory, std::string python,
                             SidecarLifecycle::ScriptLookup findScript)
    : modelDirectory_(std::move(modelDirectory)),
      python_(std::move(python)),
      lifecycle_(SidecarLifecycle::make({
          .modelDirectory = modelDirectory_,
          .python = python_,
          .isInstalled = [folder = modelDirectory_] { return isInstalled(folder); },
          .loadFields = {{"whisper", modelDirectory_.string()}, {"threads", threads}},
          .gate = std::nullopt,
          .findScript = std::move(findScript),
          .loadSeconds = loadSeconds,
          .requestSeconds = requestSeconds,
      })) {}

WhisperEngine::WhisperEngine(const BanglaStackPaths& paths)
    : WhisperEngine(paths.whisperDirectory(), paths.python) {}

WhisperEngine::~WhisperEngine() = default;

bool WhisperEngine::isInstalled(const std::filesystem::path& folder) {
  bool encoder = false;
  bool decoder = false;
  bool tokens = false;
  std::error_code error;
  // With an error code the iterator reports failure through it instead of throwing, so a missing
  // folder simply yields false.
  std::filesystem::directory_iterator entries(folder, error);
  // A folder that cannot be listed, or stops being listable halfway, holds nothing more.
  for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    // Each flag stays set once found, so the three files may come in any order. Both suffixes are
    // needed: "small-encoder.int8.onnx" does not end in "encoder.onnx".
    encoder = encoder || endsWithAny(name, {"encoder.int8.onnx", "encoder.onnx"});
    decoder = decoder || endsWithAny(name, {"decoder.int8.onnx", "decoder.onnx"});
    tokens = tokens || endsWithAny(name, {"tokens.txt"});
  }
  return encoder && decoder && tokens;
}

void WhisperEngine::prepare() { lifecycle_->prepare(); }

std::optional<SidecarProcess::Reply> WhisperEngine::ask(const std::string& op, Json fields) {
  try {
    return lifecycle_->request(op, std::move(fields));
  } catch (const std::exception& error) {
    // Meeting transcription decides what to do without an answer; the cause (a missing model,
    // a failed load or request) is not theirs to act on here.
    Diagnostics::report("WhisperEngine", "request failed; no answer", error.what());
    return std::nullopt;
  }
}

std::optional<std::string> WhisperEngine::language(std::span<const float> samples) {
  // Returning before ask matters, as a request may first have to load the model.
  if (samples.empty()) return std::nullopt;
  const auto reply = ask("wlang", {{"pcm", SidecarProcess::encode(samples)}});
  if (!reply) return std::nullopt;
  return SidecarProcess::text(*reply, "lang");
}

std::optional<std::string> WhisperEngine::english(std::span<const float> samples) {
  return english(samples, std::nullopt);
}

std::optional<std::string> WhisperEngine::english(std::span<const float> samples,
                                                  const std::optional<std::string>& prompt) {
  if (samples.empty()) return std::nullopt;
  Json fields = {{"pcm", SidecarProcess::encode(samples)}};
  if (prompt) {
    // The trimmed text is a view into the prompt, so it is copied into the request. For example, "
    // Budget \n" is sent as "Budget", while " \n" leaves the field out altogether.
    const std::string_view trimmed = Unicode::trimWhitespace(*prompt);
    if (!trimmed.empty()) fields["prompt"] = std::string(trimmed);
  }
  const auto reply = ask("wen", std::move(fields));
  if (!reply) return std::nullopt;
  return SidecarProcess::text(*reply, "text");
}

void WhisperEngine::shutdown() { lifecycle_->shutdown(); }

std::shared_ptr<SidecarProcess> WhisperEngine::sidecar() const { return lifecycle_->sidecar(); }

}  // namespace nelva
