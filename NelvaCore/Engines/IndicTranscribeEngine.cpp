/*
 * Reads finished audio with a model in a Python sidecar, leaving the process, the load and the
 * gate to a SidecarLifecycle built in the constructor. The model folder's name steers the setup:
 * an "-int4" ending selects the installation marker, the key of the load request and whether a
 * place in the gate is taken. The static functions choose a folder, a precision and a gate policy,
 * then go through that same constructor. Both transcribe overloads share one "core" request, and
 * the one with a context wraps the text in a Segment.
 */
#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"

#include <system_error>
#include <utility>

#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva {

namespace {

bool endsWith(const std::string& text, std::string_view suffix) {
  // The length test must come first: for a shorter text the subtraction would wrap around and
  // compare would throw std::out_of_range.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The folder must come without a trailing slash, since filename() is then empty and an INT4 folder
// would not be recognised.
bool folderIsInt4(const std::filesystem::path& folder) {
  return endsWith(folder.filename().string(), "-int4");
}

bool markerExists(const std::filesystem::path& folder) {
  // One file stands for the whole model, so a folder that holds it counts as installed even when
  // other pieces are absent.
  const std::filesystem::path marker =
      folderIsInt4(folder) ? folder / "onnx" / "encoder.onnx.data" : folder / "model.safetensors";
  std::error_code error;
  // The error_code overload does not throw on a file system error; a folder that cannot be
  // examined counts as not installed.
  return std::filesystem::exists(marker, error) && !error;
}

// A folder "m/indic-transcribe-core" with dtype "fp16" and no mode gives "core" and "dtype";
// "m/indic-transcribe-core-int4" gives "core_int4" alone. An unset mode is left out, not sent
// empty.
Json loadFields(const IndicTranscribeEngine::Configuration& configuration) {
  const std::string folder = configuration.modelDirectory.string();
  Json fields = Json::object();
  if (folderIsInt4(configuration.modelDirectory)) {
    // The INT4 build runs at its own precision: it is never told a dtype.
    fields["core_int4"] = folder;
  } else {
    fields["core"] = folder;
    fields["dtype"] = configuration.dtype;
  }
  if (configuration.mode) fields["mode"] = *configuration.mode;
  return fields;
}

}  // namespace

// The initialisers read configuration_, as the parameter has been moved from. Members are built in
// declaration order, so configuration_ has to be declared before gateID_ and lifecycle_, and
// gateID_ before lifecycle_.
IndicTranscribeEngine::IndicTranscribeEngine(Configuration configuration,
                                             SidecarLifecycle::ScriptLookup findScript)
    : configuration_(std::move(configuration)),
      gateID_(configuration_.modelDirectory.filename().string() + "-" +
              std::to_string(nextEngineIdentity())),
      lifecycle_(SidecarLifecycle::make({
          .modelDirectory = configuration_.modelDirectory,
          .python = configuration_.python,
          .isInstalled = [folder = configuration_.modelDirectory] { return markerExists(folder); },
          .loadFields = loadFields(configuration_),
          // The INT4 build takes no place in the gate, but it still marks itself busy and gives
          // the gate back like the large models; for an id that is not listed both change
          // nothing.
          .gate =
              SidecarLifecycle::GateUse{
                  .gate = configuration_.gate,
                  .id = gateID_,
                  .acquire = !folderIsInt4(configuration_.modelDirectory),
                  .wait = configuration_.waitForGate,
                  .markBusy = true,
              },
          .findScript = std::move(findScript),
          .loadSeconds = configuration_.loadSeconds,
          .requestSeconds = configuration_.requestSeconds,
      })) {}

IndicTranscribeEngine::IndicTranscribeEngine(const BanglaStackPaths& paths)
    : IndicTranscribeEngine(Configuration{
          .modelDirectory = paths.coreDirectory(),
          .python = paths.python,
          .dtype = "fp32",
          .waitForGate = true,
          .useWithoutMerge = true,
      }) {}

IndicTranscribeEngine::~IndicTranscribeEngine() = default;

// The dtype given here never reaches the sidecar, because the folder's "-int4" ending makes
// loadFields leave it out.
std::shared_ptr<IndicTranscribeEngine> IndicTranscribeEngine::dictationInt4(
    const BanglaStackPaths& paths) {
  return std::make_shared<IndicTranscribeEngine>(Configuration{
      .modelDirectory = paths.coreInt4Directory(),
      .python = paths.python,
      .dtype = "fp32",
      .waitForGate = false,
      .useWithoutMerge = true,
  });
}

// Uses the same folder as the constructor from paths, but with fp16 and without waiting for the
// gate. DeadlineFallbackEngine relies on such a primary failing with LargeModelGate::Busy instead
// of blocking, and then answers from its fallback.
std::shared_ptr<IndicTranscribeEngine> IndicTranscribeEngine::dictation(
    const BanglaStackPaths& paths, bool useWithoutMerge) {
  return std::make_shared<IndicTranscribeEngine>(Configuration{
      .modelDirectory = paths.coreDirectory(),
      .python = paths.python,
      .dtype = "fp16",
      .waitForGate = false,
      .useWithoutMerge = useWithoutMerge,
  });
}

// The flex folder has no "-int4" ending, so it is loaded under the "core" key like the core model;
// the folder and the mode tell the two apart.
std::shared_ptr<IndicTranscribeEngine> IndicTranscribeEngine::flex(const BanglaStackPaths& paths,
                                                                   std::string mode) {
  return std::make_shared<IndicTranscribeEngine>(Configuration{
      .modelDirectory = paths.flexDirectory(),
      .python = paths.python,
      .mode = std::move(mode),
      .dtype = "fp32",
      .waitForGate = true,
      .useWithoutMerge = true,
  });
}

// Gives null for any model other than core and flex, so the result must be checked before use.
std::shared_ptr<IndicTranscribeEngine> IndicTranscribeEngine::afterCall(
    const BanglaStackPaths& paths, SpeechModel model) {
  switch (model) {
    case SpeechModel::core: return std::make_shared<IndicTranscribeEngine>(paths);
    case SpeechModel::flex: return flex(paths, mixedMode);
    default: return nullptr;
  }
}

std::shared_ptr<IndicTranscribeEngine> IndicTranscribeEngine::afterCall(
    const BanglaStackPaths& paths) {
  auto flexible = flex(paths, mixedMode);
  // Only flex is tested. The core engine is returned without a check, so the result may still be
  // one whose model is not installed.
  if (flexible->isInstalled()) return flexible;
  return std::make_shared<IndicTranscribeEngine>(paths);
}

bool IndicTranscribeEngine::isInt4() const { return folderIsInt4(configuration_.modelDirectory); }

bool IndicTranscribeEngine::isInstalled() const {
  return markerExists(configuration_.modelDirectory);
}

// A folder "indic-transcribe-flex" with mode "x" gives "indic-transcribe-flex (x)"; without a mode
// the folder name stands alone.
std::string IndicTranscribeEngine::label() const {
  std::string text = configuration_.modelDirectory.filename().string();
  if (configuration_.mode) text += " (" + *configuration_.mode + ")";
  return text;
}

void IndicTranscribeEngine::prepare() { lifecycle_->prepare(); }

std::string IndicTranscribeEngine::transcribe(std::span<const float> samples) {
  const SidecarProcess::Reply reply =
      lifecycle_->request("core", {{"pcm", SidecarProcess::encode(samples)}});
  // A reply without text becomes an empty string rather than an error, so callers cannot tell it
  // from an empty reading.
  return SidecarProcess::text(reply, "text").value_or("");
}

Segment IndicTranscribeEngine::transcribe(std::span<const float> samples,
                                          const RecognitionContext& /*context*/) {
  const std::string text = transcribe(samples);
  // The language is fixed, not taken from the reply, so it says Bangla whatever mode the model was
  // loaded with.
  return Segment{.id = makeUUID(),
                 .words = ZipformerEngine::words(text),
                 .language = SpokenLanguage::bangla,
                 .isFinal = true};
}

void IndicTranscribeEngine::shutdown() { lifecycle_->shutdown(); }

std::shared_ptr<SidecarProcess> IndicTranscribeEngine::sidecar() const {
  return lifecycle_->sidecar();
}

}  // namespace nelva
