#pragma once

// The speech analysis of this machine: pocketsphinx with Debian's US English model
// (package pocketsphinx-en-us, in /usr/share/pocketsphinx/model/en-us). Every English locale is
// served by that one model; a locale's assets are installed when its model folder holds the
// acoustic model, the language model and the dictionary, and they cannot be installed from
// here: the request fails with a sentence naming the Debian package.
//
//   auto backend = std::make_shared<PocketsphinxSpeechBackend>();
//   backend->supportedLocale(SpeechLocale("en_GB"));    // en-US
//   backend->supportedLocale(SpeechLocale("bn-BD"));    // none
//
// Contextual strings become dictionary words where the dictionary lacks them (with a guessed
// pronunciation, see PocketsphinxDecoder::addWords); all of them are kept by the analyser.
// Analysers prefer 16 kHz mono int16, the decoder's own input, and also take 16 kHz mono floats.
//
// Thread contract: every operation may be called from any thread; the backend holds no lock
// while an analyser works. See PocketsphinxAnalyzer for the analysers.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/SpeechEngines.hpp"
#include "NelvaCore/Platform/Speech/CepstralMeanStore.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"
#include "NelvaCore/Platform/Speech/PocketsphinxDecoderPool.hpp"
#include "NelvaCore/Platform/Speech/SpeechAnalyzer.hpp"

namespace nelva {

class PocketsphinxSpeechBackend : public SpeechAnalysisBackend {
 public:
  struct Configuration {
    // The folder holding one folder per model ("en-us"); Debian's model folder by default.
    std::filesystem::path modelRoot = defaultModelRoot();
    // Whether the first utterance of a session that has no cepstral mean to start from is
    // decoded a second time once it has taught the decoder one.
    bool warmUpFirstUtterance = true;
    // Whether a session starts from the cepstral mean stored for its audio source (live
    // dictation: the microphone or phone stays the same). Without it every session starts from
    // the model's own mean, with the warm-up above, and teaches the store nothing, so a buffer
    // reads the same whichever session came before, on whichever thread.
    bool carryCepstralMean = true;
    // Whether analyses that report confidences and no volatile results (finished audio, where
    // no one waits) read their input whole, each normalised by its own cepstral mean (see
    // PocketsphinxAnalyzer), and the most each reads as one utterance.
    bool readFinishedInputWhole = false;
    double longestWholeReadSeconds = 120;
    // Whether loaded decoders are kept and lent to later analysers (see
    // PocketsphinxDecoderPool); without it every analyser loads the model.
    bool reuseDecoders = false;
    // The most that second decoding may be expected to take, at the end of the input and at a
    // pause (see PocketsphinxAnalyzer).
    double warmUpBudgetSeconds = 0.25;
    double warmUpPauseBudgetSeconds = 1.0;
    // The most the best path through an utterance's lattice may be expected to take.
    double bestPathBudgetSeconds = 0.4;
    // The most a live utterance's final reading waits for the full search that follows it on a
    // second decoder (see PocketsphinxAnalyzer); 0: live analyses read with the tree search only.
    double fullSearchBudgetSeconds = 0;
    // The least a live utterance lasts before a pause ends it (see PocketsphinxAnalyzer); 0:
    // every pause of half a second ends one.
    double shortestUtteranceSeconds = 0;
    // Where the learnt cepstral means are kept across processes (see CepstralMeanStore); none
    // keeps them for the backend's life only.
    std::optional<std::filesystem::path> cepstralMeanFolder;

    static std::filesystem::path defaultModelRoot();
  };

  // Debian's model folder, with the warm-up.
  PocketsphinxSpeechBackend();
  explicit PocketsphinxSpeechBackend(Configuration configuration);
  ~PocketsphinxSpeechBackend() override;

  const Configuration& configuration() const { return configuration_; }

  // The one locale with a model: en-US.
  static SpeechLocale english();
  // The Debian package that installs the model of a supported locale: "pocketsphinx-en-us".
  static std::string debianPackage(const SpeechLocale& supported);
  // The model files of a supported locale under the model root.
  PocketsphinxModelFiles modelFiles(const SpeechLocale& supported) const;
  // Whether a session has left a cepstral mean for the locale's model and the source.
  bool hasWarmCepstralMean(const SpeechLocale& supported,
                           const std::string& source = AudioSourceAdapting::microphone) const;
  // Without a carried mean, always.
  bool sessionsIndependent(const SpeechLocale& locale, const std::string& audioSource) override;
  // The store of those means.
  const std::shared_ptr<CepstralMeanStore>& cepstralMeans() const { return memory_; }
  // The decoders kept for reuse; null without reuseDecoders.
  const std::shared_ptr<PocketsphinxDecoderPool>& decoderPool() const { return pool_; }

  // Every locale whose language is English stands for en-US.
  std::optional<SpeechLocale> supportedLocale(const SpeechLocale& locale) override;
  std::vector<SpeechLocale> installedLocales() override;
  AssetStatus status(const SpeechTranscriber& module) override;
  // Throws SpeechAnalysisError for a locale without a model.
  std::unique_ptr<AssetInstallationRequest> assetInstallationRequest(
      const SpeechTranscriber& module) override;
  // 16 kHz mono int16 for a supported locale.
  std::optional<SpeechAudioFormat> bestAvailableAudioFormat(
      const SpeechTranscriber& module) override;
  // Throws SpeechAnalysisError for a locale without a model.
  std::shared_ptr<SpeechAnalyzer> makeAnalyzer(std::shared_ptr<SpeechTranscriber> module) override;

 private:
  const Configuration configuration_;
  const std::shared_ptr<CepstralMeanStore> memory_;
  const std::shared_ptr<PocketsphinxDecoderPool> pool_;
};

}  // namespace nelva
