/*
 * Drives a speech sidecar through three requests: speak_begin starts a job, speak_poll collects
 * its finished pieces and speak_cancel stops it. Loading, sending and ending the process are left
 * to the lifecycle object, while this code picks the voice folder, names the job and points the
 * sidecar at the scratch folder. begin stores the job's name, and poll uses that name to find the
 * piece files, so begin has to come first.
 */
#include "NelvaCore/ReadAloud/ChatterboxEngine.hpp"

#include <array>
#include <exception>
#include <utility>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {

namespace {

constexpr std::array<const char*, 7> modelFiles{"embed_tokens_q4.onnx",
                                                "embed_tokens_q4.onnx_data",
                                                "language_model_q4.onnx",
                                                "language_model_q4.onnx_data",
                                                "conditional_decoder_q4.onnx",
                                                "conditional_decoder_q4.onnx_data",
                                                "tokenizer.json"};

bool hasModelFiles(const std::filesystem::path& folder) {
  for (const char* name : modelFiles) {
    std::error_code error;
    // The error_code overload does not throw; a file whose check fails counts as absent, and so
    // the model as not installed.
    if (!std::filesystem::exists(folder / name, error)) return false;
  }
  return true;
}

}  // namespace

// configuration_ is declared before lifecycle_ and so is ready when the lifecycle's options are
// built from it. The isInstalled callback captures a copy of the folder rather than this, so it
// does not depend on the engine's lifetime.
ChatterboxEngine::ChatterboxEngine(Configuration configuration,
                                   SidecarLifecycle::ScriptLookup findScript)
    : configuration_(std::move(configuration)),
      lifecycle_(SidecarLifecycle::make({
          .modelDirectory = configuration_.modelDirectory,
          .python = configuration_.python,
          .isInstalled = [folder = configuration_.modelDirectory] { return hasModelFiles(folder); },
          .loadFields = {{"chatterbox", configuration_.modelDirectory.string()}},
          .findScript = std::move(findScript),
          .loadSeconds = configuration_.loadSeconds,
          .requestSeconds = configuration_.requestSeconds,
      })) {}

ChatterboxEngine::ChatterboxEngine(const BanglaStackPaths& paths)
    : ChatterboxEngine(
          Configuration{.modelDirectory = paths.chatterboxDirectory(), .python = paths.python}) {}

ChatterboxEngine::~ChatterboxEngine() = default;

bool ChatterboxEngine::isInstalled() const { return hasModelFiles(configuration_.modelDirectory); }

void ChatterboxEngine::prepare() {
  lifecycle_->prepare();
  try {
    scratch_.ensure();
  } catch (const std::exception& error) {
    Diagnostics::report("ChatterboxEngine", "scratch folder not made", error.what());
  }
}

void ChatterboxEngine::begin(const std::vector<std::string>& texts, EnglishVoice voice) {
  // Checked before prepare, so a missing voice fails at once instead of after a model load that
  // may take minutes.
  const auto voiceFolder = folder(renderedVoice(voice));
  if (!voiceFolder) throw NelvaError::modelMissing("ChatterboxVoices");
  prepare();
  // No lock of this engine spans prepare and this check, so a shutdown on another thread can come
  // in between.
  if (!lifecycle_->loaded()) throw NelvaError::engineNotReady();
  const std::filesystem::path folder = scratch_.ensure();
  std::string job;
  {
    // The number rises with each job, giving read-1, read-2 and so on, so one job's files are not
    // taken for another's. The lock is released before the request is sent.
    std::lock_guard guard(lock_);
    job = "read-" + std::to_string(++counter_);
    job_ = job;
  }
  lifecycle_->send(
      "speak_begin",
      {{"texts", texts}, {"voice", voiceFolder->string()}, {"out", (folder / job).string()}},
      deadlineAfter(configuration_.requestSeconds));
}

PiecePoll ChatterboxEngine::poll() {
  // The sidecar may spend the budget before it answers, so the deadline is extended by it: 30 +
  // 400 / 1000.0 = 30.4 s by default. Dividing by the integer 1000 would add 0.
  const SidecarProcess::Reply reply =
      lifecycle_->send("speak_poll", {{"budget_ms", pollBudgetMs}},
                       deadlineAfter(configuration_.requestSeconds + pollBudgetMs / 1000.0));
  std::string job;
  {
    std::lock_guard guard(lock_);
    job = job_;
  }
  return readPolledPieces(reply, scratch_.path(), job);
}

void ChatterboxEngine::cancel() {
  if (!lifecycle_->loaded()) return;
  try {
    lifecycle_->send("speak_cancel", Json::object(), deadlineAfter(configuration_.requestSeconds));
  } catch (const std::exception& error) {
    Diagnostics::report("ChatterboxEngine", "speak_cancel failed", error.what());
  }
}

void ChatterboxEngine::shutdown() { lifecycle_->shutdown(); }

std::shared_ptr<SidecarProcess> ChatterboxEngine::sidecar() const { return lifecycle_->sidecar(); }

}  // namespace nelva
