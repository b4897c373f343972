/*
 * Renders speech through a sidecar process while telling a shared gate when the model is in use.
 * Both speak and begin first prepare the model, then take a number for their output files and a
 * busy mark from the gate. speak holds its mark in a local variable for the length of one request,
 * whereas begin stores its mark in jobBusy_, where it outlives the call. poll, cancel and shutdown
 * release that stored mark through endJob. The engine's lock covers just short reads and swaps of
 * shared fields; requests and the release of marks happen outside it.
 */
#include "NelvaCore/ReadAloud/IndicSpeakEngine.hpp"

#include <exception>
#include <utility>
#include <variant>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {

namespace {

bool hasModelFiles(const std::filesystem::path& model, const std::filesystem::path& snac) {
  std::error_code error;
  return std::filesystem::exists(model / "model.safetensors", error) &&
         std::filesystem::exists(model / "vocos" / "best.pt", error) &&
         std::filesystem::exists(snac / "pytorch_model.bin", error);
}

}  // namespace

// The members are initialised in declaration order, and the lifecycle's options depend on it:
// modelDirectory() and snacDirectory() read configuration_, and the gate entry uses gateID_. The
// lifecycle takes the gate but does not mark it busy, because speak and begin place their own
// marks, which must last as long as a render rather than a load. The callbacks capture copies of
// the paths, not this.
IndicSpeakEngine::IndicSpeakEngine(Configuration configuration,
                                   SidecarLifecycle::ScriptLookup findScript)
    : configuration_(std::move(configuration)),
      gateID_("indic-speak-" + std::to_string(nextEngineIdentity())),
      lifecycle_(SidecarLifecycle::make({
          .modelDirectory = modelDirectory(),
          .modelName = "indic-speak",
          .python = configuration_.python,
          .isInstalled = [model = modelDirectory(),
                          snac = snacDirectory()] { return hasModelFiles(model, snac); },
          .loadFields = {{"speak", modelDirectory().string()},
                         {"snac", snacDirectory().string()},
                         {"mlx", true}},
          .gate =
              SidecarLifecycle::GateUse{
                  .gate = configuration_.gate,
                  .id = gateID_,
                  .acquire = true,
                  .wait = true,
                  .markBusy = false,
              },
          .findScript = std::move(findScript),
          // The MLX runtime converts the model afresh on every load; a cache left by an older
          // model must not be used.
          .beforeLoad =
              [models = configuration_.models] { removeModelSubfolder(models, "indic-speak-mlx"); },
          .loadSeconds = configuration_.loadSeconds,
          .requestSeconds = configuration_.renderSeconds,
      })) {}

IndicSpeakEngine::IndicSpeakEngine(const BanglaStackPaths& paths,
                                   std::shared_ptr<LargeModelGate> gate)
    : IndicSpeakEngine(
          Configuration{.models = paths.models, .python = paths.python, .gate = std::move(gate)}) {}

IndicSpeakEngine::~IndicSpeakEngine() = default;

bool IndicSpeakEngine::isInstalled() const {
  return hasModelFiles(modelDirectory(), snacDirectory());
}

std::optional<std::string> IndicSpeakEngine::backend() const {
  std::lock_guard guard(lock_);
  return backend_;
}

void IndicSpeakEngine::prepare() {
  lifecycle_->prepare();
  if (const auto loaded = lifecycle_->loaded()) {
    // The field is optional and may hold another type; then named stays empty and replaces the
    // name kept from an earlier load.
    const auto member = loaded->reply.find("backend");
    std::optional<std::string> named;
    if (member != loaded->reply.end() && std::holds_alternative<std::string>(member->second)) {
      named = std::get<std::string>(member->second);
    }
    std::lock_guard guard(lock_);
    backend_ = std::move(named);
  }
  try {
    scratch_.ensure();
  } catch (const std::exception& error) {
    Diagnostics::report("IndicSpeakEngine", "scratch folder not made", error.what());
  }
}

std::pair<std::filesystem::path, std::uint64_t> IndicSpeakEngine::nextRender() {
  // The folder is made before the lock is taken, so file system work does not hold up other
  // threads and a failure uses up no number.
  std::filesystem::path folder = scratch_.ensure();
  std::lock_guard guard(lock_);
  return {std::move(folder), ++counter_};
}

LargeModelGate::BusyMark IndicSpeakEngine::markBusy() const {
  return configuration_.gate ? configuration_.gate->markBusy(gateID_) : LargeModelGate::BusyMark{};
}

void IndicSpeakEngine::endJob() {
  // Declared outside the locked block so that it is destroyed after the lock is released. Ending a
  // mark calls into the gate, which must not happen under this engine's lock. With no job running
  // the mark is empty and nothing changes.
  LargeModelGate::BusyMark ending;
  {
    std::lock_guard guard(lock_);
    ending = std::move(jobBusy_);
  }
  // The mark ends here, outside this engine's lock.
}

std::vector<float> IndicSpeakEngine::speak(const std::string& text, ReadAloudVoice voice) {
  prepare();
  if (!lifecycle_->loaded()) throw NelvaError::engineNotReady();
  const auto [folder, number] = nextRender();
  const std::filesystem::path piece = folder / ("piece-" + std::to_string(number) + ".f32");
  {
    // The mark covers the request alone: it ends with this block, before the piece file is read
    // and decoded, so other engines need not wait for that.
    LargeModelGate::BusyMark busy = markBusy();
    try {
      lifecycle_->send("speak",
                       {{"text", text}, {"speaker", speakerFor(voice)}, {"out", piece.string()}},
                       deadlineAfter(configuration_.renderSeconds));
    } catch (...) {
      // The non-throwing remove keeps the request's own error as the one that reaches the caller,
      // even when no file was written.
      std::error_code ignored;
      std::filesystem::remove(piece, ignored);
      throw;
    }
  }
  try {
    return samples(takeFile(piece));
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(piece, ignored);
    throw;
  }
}

void IndicSpeakEngine::begin(const std::vector<std::string>& texts, ReadAloudVoice voice) {
  prepare();
  if (!lifecycle_->loaded()) throw NelvaError::engineNotReady();
  const auto [folder, number] = nextRender();
  const std::string job = "read-" + std::to_string(number);
  // The mark is taken before the request is sent, so there is no moment when the sidecar renders a
  // job while the engine counts as idle.
  LargeModelGate::BusyMark mark = markBusy();
  LargeModelGate::BusyMark previous;
  {
    // The old mark is moved out under the lock and ended after it. The new mark is already held by
    // then, so the engine stays busy throughout the change of jobs.
    std::lock_guard guard(lock_);
    previous = std::move(jobBusy_);
    jobBusy_ = std::move(mark);
    job_ = job;
  }
  // A job begun before this one ends with it: the sidecar runs one job at a time.
  previous = {};
  try {
    lifecycle_->send(
        "speak_begin",
        {{"texts", texts}, {"speaker", speakerFor(voice)}, {"out", (folder / job).string()}},
        deadlineAfter(configuration_.requestSeconds));
  } catch (...) {
    // Another begin may have replaced the job while this request was waiting. If read-4 fails
    // after read-5 has taken over, job_ no longer matches and the mark of read-5 stays; otherwise
    // the failed job's mark is taken out here and ended once the lock is released.
    LargeModelGate::BusyMark ending;
    {
      std::lock_guard guard(lock_);
      if (job_ == job) ending = std::move(jobBusy_);
    }
    throw;
  }
}

PiecePoll IndicSpeakEngine::poll() {
  SidecarProcess::Reply reply;
  try {
    reply = lifecycle_->send("speak_poll", {{"budget_ms", pollBudgetMs}},
                             deadlineAfter(configuration_.requestSeconds + pollBudgetMs / 1000.0));
  } catch (const NelvaError& error) {
    // No sidecar: no job can still be running, and engines waiting for the gate must not wait
    // for it.
    if (error.kind() == NelvaError::Kind::engineNotReady) endJob();
    throw;
  } catch (const SidecarProcess::Failure& failure) {
    // These two descriptions mean that the process has ended, and the job with it. After other
    // failures, such as a late answer, the sidecar may still be rendering, so the mark stays.
    if (failure.description == SidecarProcess::exited ||
        failure.description == SidecarProcess::terminated) {
      endJob();
    }
    throw;
  }
  std::string job;
  {
    std::lock_guard guard(lock_);
    job = job_;
  }
  PiecePoll polled = readPolledPieces(reply, scratch_.path(), job);
  // Zero pieces left means the job is finished; the mark is released without waiting for a cancel
  // or shutdown.
  if (polled.left == 0) endJob();
  return polled;
}

void IndicSpeakEngine::cancel() {
  if (lifecycle_->loaded()) {
    try {
      lifecycle_->send("speak_cancel", Json::object(),
                       deadlineAfter(configuration_.requestSeconds));
    } catch (const std::exception& error) {
      Diagnostics::report("IndicSpeakEngine", "speak_cancel failed", error.what());
    }
  }
  // Runs even when no sidecar is loaded or the request failed, so a cancelled job cannot keep
  // other engines waiting at the gate.
  endJob();
}

void IndicSpeakEngine::shutdown() {
  // The process is ended before the job's mark, so the engine does not count as idle while its
  // sidecar could still be rendering.
  lifecycle_->shutdown();
  endJob();
}

std::shared_ptr<SidecarProcess> IndicSpeakEngine::sidecar() const { return lifecycle_->sidecar(); }

}  // namespace nelva
