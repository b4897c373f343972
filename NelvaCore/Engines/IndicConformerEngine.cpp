#include "NelvaCore/Engines/IndicConformerEngine.hpp"

#include <utility>

#include "NelvaCore/Engines/ModelCatalog.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva {

namespace {

using Variant = IndicConformerEngine::Variant;

SpeechModel catalogueModel(Variant variant) {
  return variant == Variant::multi600 ? SpeechModel::indicConformer600
                                      : SpeechModel::indicConformer120;
}

Json loadFields(const IndicConformerEngine::Configuration& configuration) {
  const std::string folder = configuration.modelDirectory.string();
  if (configuration.variant == Variant::multi600) {
    return {{"indic600", folder}, {"decoding", "rnnt"}};
  }
  return {{"indic", folder}};
}

}  // namespace

std::ostream& operator<<(std::ostream& out, Variant variant) { return out << toString(variant); }

IndicConformerEngine::IndicConformerEngine(Configuration configuration,
                                           SidecarLifecycle::ScriptLookup findScript)
    : configuration_(std::move(configuration)),
      gateID_("indicconformer-" + std::string(toString(configuration_.variant)) + "-" +
              std::to_string(nextEngineIdentity())),
      lifecycle_(SidecarLifecycle::make({
          .modelDirectory = configuration_.modelDirectory,
          .python = configuration_.python,
          // The catalogue's test of the variant's model, in the folder that holds this engine's
          // model folder: the marker is looked for under the catalogue's folder name, whatever
          // this engine's own folder is called.
          .isInstalled =
              [model = catalogueModel(configuration_.variant),
               models = configuration_.modelDirectory.parent_path().string()] {
                return isInstalled(model, models);
              },
          .loadFields = loadFields(configuration_),
          // bn120 takes no place in the gate and never marks itself busy, but gives the gate back
          // on shutdown and after a failed load like multi600; for its id that removes nothing.
          .gate =
              SidecarLifecycle::GateUse{
                  .gate = configuration_.gate,
                  .id = gateID_,
                  .acquire = configuration_.variant == Variant::multi600,
                  .wait = false,
                  .markBusy = configuration_.variant == Variant::multi600,
              },
          .findScript = std::move(findScript),
          .loadSeconds = configuration_.loadSeconds,
          .requestSeconds = configuration_.requestSeconds,
      })) {}

IndicConformerEngine::IndicConformerEngine(const BanglaStackPaths& paths, Variant variant)
    : IndicConformerEngine(Configuration{
          .modelDirectory =
              variant == Variant::multi600 ? paths.indic600Directory() : paths.indicDirectory(),
          .python = paths.python,
          .variant = variant,
      }) {}

IndicConformerEngine::~IndicConformerEngine() = default;

void IndicConformerEngine::prepare() { lifecycle_->prepare(); }

Segment IndicConformerEngine::transcribe(std::span<const float> samples,
                                         const RecognitionContext& /*context*/) {
  const SidecarProcess::Reply reply =
      lifecycle_->request("indic", {{"pcm", SidecarProcess::encode(samples)}});
  return Segment{.id = makeUUID(),
                 .words = ZipformerEngine::words(SidecarProcess::text(reply, "text").value_or("")),
                 .language = SpokenLanguage::bangla,
                 .isFinal = true};
}

void IndicConformerEngine::shutdown() { lifecycle_->shutdown(); }

std::shared_ptr<SidecarProcess> IndicConformerEngine::sidecar() const {
  return lifecycle_->sidecar();
}

}  // namespace nelva
