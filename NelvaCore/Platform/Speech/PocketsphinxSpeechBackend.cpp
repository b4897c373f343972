/*
 * Answers which locales, model files and audio format pocketsphinx offers here, and builds
 * analysers from one fixed configuration. Calls that take a transcriber pass its locale through
 * supportedLocale, which folds English into en-US; that result then gives the model folder, the
 * Debian package and the key of the stored cepstral means. The mean store and the optional decoder
 * pool are made once per backend and handed to each analyser it makes, so its sessions share them.
 * Whether the model is present is asked anew on each call and not remembered here.
 */
#include "NelvaCore/Platform/Speech/PocketsphinxSpeechBackend.hpp"

#include <utility>

#include "NelvaCore/Platform/Speech/PocketsphinxAnalyzer.hpp"

#ifndef NELVA_POCKETSPHINX_MODEL_DIR
// Used only when the build has not defined the folder itself; defaultModelRoot makes it the
// default of Configuration::modelRoot.
#define NELVA_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model"
#endif

namespace nelva {

namespace {

// The model folder of a supported locale: its BCP 47 form in lower case, as Debian names it.
std::string modelName(const SpeechLocale& supported) {
  // For en-US this gives "en-us", which serves as folder name, package suffix and key of the mean
  // store.
  std::string name = supported.bcp47();
  for (char& c : name) {
    // Only ASCII capitals change, so the result does not depend on the process's C locale; hyphens
    // and digits pass through.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Debian's model packages cannot be installed by a library running as the user.
class DebianPackageRequest : public AssetInstallationRequest {
 public:
  DebianPackageRequest(std::string locale, std::string package, std::filesystem::path folder)
      : locale_(std::move(locale)), package_(std::move(package)), folder_(std::move(folder)) {}

  // Throws on each call. A request exists only where assetInstallationRequest found files absent,
  // so the message can name the folder and the package.
  void downloadAndInstall() override {
    throw SpeechAnalysisError("the speech model for " + locale_ + " is not installed in " +
                              folder_.string() + "; install the Debian package " + package_ +
                              " (apt-get install " + package_ + ")");
  }

 private:
  std::string locale_;
  std::string package_;
  std::filesystem::path folder_;
};

// Returned and not thrown, so the callers' own throw ends their path. They pass the locale asked
// for, as no supported one exists to name.
SpeechAnalysisError noModel(const SpeechLocale& locale) {
  return SpeechAnalysisError("pocketsphinx has no speech model for " + locale.bcp47());
}

}  // namespace

std::shared_ptr<SpeechAnalysisBackend> SpeechAnalysisBackend::system() {
  // One backend for the process, made on first use. Its callers share one mean store, so a session
  // can start from what an earlier one taught.
  static const std::shared_ptr<SpeechAnalysisBackend> backend =
      std::make_shared<PocketsphinxSpeechBackend>();
  return backend;
}

std::shared_ptr<SpeechAnalysisBackend> SpeechAnalysisBackend::forFinishedAudio() {
  // A new backend on each call, with its own store and pool: decoders are reused only among
  // analysers made by the same returned object.
  return std::make_shared<PocketsphinxSpeechBackend>(PocketsphinxSpeechBackend::Configuration{
      .carryCepstralMean = false, .readFinishedInputWhole = true, .reuseDecoders = true});
}

std::filesystem::path PocketsphinxSpeechBackend::Configuration::defaultModelRoot() {
  return NELVA_POCKETSPHINX_MODEL_DIR;
}

PocketsphinxSpeechBackend::PocketsphinxSpeechBackend()
    : PocketsphinxSpeechBackend(Configuration{}) {}

// Members are initialised in the order they are declared, configuration_ first. The store and the
// pool therefore read configuration_, since the parameter has been moved from by then.
PocketsphinxSpeechBackend::PocketsphinxSpeechBackend(Configuration configuration)
    : configuration_(std::move(configuration)),
      memory_(configuration_.cepstralMeanFolder
                  ? std::make_shared<CepstralMeanStore>(*configuration_.cepstralMeanFolder)
                  : std::make_shared<CepstralMeanStore>()),
      pool_(configuration_.reuseDecoders ? std::make_shared<PocketsphinxDecoderPool>() : nullptr) {}

PocketsphinxSpeechBackend::~PocketsphinxSpeechBackend() = default;

SpeechLocale PocketsphinxSpeechBackend::english() { return SpeechLocale("en-US"); }

std::string PocketsphinxSpeechBackend::debianPackage(const SpeechLocale& supported) {
  return "pocketsphinx-" + modelName(supported);
}

PocketsphinxModelFiles PocketsphinxSpeechBackend::modelFiles(const SpeechLocale& supported) const {
  const std::string name = modelName(supported);
  return PocketsphinxModelFiles::inFolder(configuration_.modelRoot / name, name);
}

bool PocketsphinxSpeechBackend::hasWarmCepstralMean(const SpeechLocale& supported,
                                                    const std::string& source) const {
  // The key must stay the name makeAnalyzer passes as the model setting, or means learnt by
  // analysers would not be found here.
  return memory_->mean(modelName(supported), source).has_value();
}

bool PocketsphinxSpeechBackend::sessionsIndependent(const SpeechLocale& /*locale*/,
                                                    const std::string& /*audioSource*/) {
  return !configuration_.carryCepstralMean;
}

std::optional<SpeechLocale> PocketsphinxSpeechBackend::supportedLocale(const SpeechLocale& locale) {
  // Only the language counts; region is dropped, so en-GB and en-AU both become en-US.
  if (locale.language() == "en") return english();
  return std::nullopt;
}

std::vector<SpeechLocale> PocketsphinxSpeechBackend::installedLocales() {
  if (modelFiles(english()).present()) return {english()};
  return {};
}

AssetStatus PocketsphinxSpeechBackend::status(const SpeechTranscriber& module) {
  const auto supported = supportedLocale(module.locale());
  if (!supported) return AssetStatus::unsupported;
  // Here "supported" means that a model exists for the locale but its files are not all in the
  // folder.
  return modelFiles(*supported).present() ? AssetStatus::installed : AssetStatus::supported;
}

std::unique_ptr<AssetInstallationRequest> PocketsphinxSpeechBackend::assetInstallationRequest(
    const SpeechTranscriber& module) {
  const auto supported = supportedLocale(module.locale());
  if (!supported) throw noModel(module.locale());
  const PocketsphinxModelFiles files = modelFiles(*supported);
  // Null tells the caller that nothing is left to install; an unsupported locale has already
  // thrown above.
  if (files.present()) return nullptr;
  return std::make_unique<DebianPackageRequest>(supported->bcp47(), debianPackage(*supported),
                                                configuration_.modelRoot / modelName(*supported));
}

std::optional<SpeechAudioFormat> PocketsphinxSpeechBackend::bestAvailableAudioFormat(
    const SpeechTranscriber& module) {
  // The answer does not depend on the model being installed, so a caller can settle the format
  // beforehand.
  if (!supportedLocale(module.locale())) return std::nullopt;
  return SpeechAudioFormat{.sampleRate = PocketsphinxDecoder::sampleRate,
                           .channels = 1,
                           .sampleFormat = SpeechSampleFormat::int16,
                           .interleaved = true};
}

std::shared_ptr<SpeechAnalyzer> PocketsphinxSpeechBackend::makeAnalyzer(
    std::shared_ptr<SpeechTranscriber> module) {
  const auto supported = supportedLocale(module->locale());
  if (!supported) throw noModel(module->locale());
  // The settings read only members and the locale found above, never module, so moving it in the
  // same call is harmless in whatever order the arguments are evaluated. The pool is null unless
  // reuseDecoders is set.
  return std::make_shared<PocketsphinxAnalyzer>(
      std::move(module), PocketsphinxAnalyzer::Settings{
                             .files = modelFiles(*supported),
                             .model = modelName(*supported),
                             .warmUpFirstUtterance = configuration_.warmUpFirstUtterance,
                             .warmUpBudgetSeconds = configuration_.warmUpBudgetSeconds,
                             .warmUpPauseBudgetSeconds = configuration_.warmUpPauseBudgetSeconds,
                             .bestPathBudgetSeconds = configuration_.bestPathBudgetSeconds,
                             .memory = memory_,
                             .carryCepstralMean = configuration_.carryCepstralMean,
                             .pool = pool_,
                             .readFinishedInputWhole = configuration_.readFinishedInputWhole,
                             .longestWholeReadSeconds = configuration_.longestWholeReadSeconds,
                             .fullSearchBudgetSeconds = configuration_.fullSearchBudgetSeconds,
                             .shortestUtteranceSeconds = configuration_.shortestUtteranceSeconds});
}

}  // namespace nelva
