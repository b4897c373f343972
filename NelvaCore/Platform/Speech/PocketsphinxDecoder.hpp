#pragma once

// One pocketsphinx decoder (the 5prealpha API Debian 12 ships) over one model: continuous
// decoding of 16 kHz 16-bit audio, its voice-activity state, partial and final hypotheses with
// word frames, the best path through the word lattice with posteriors, the live cepstral mean,
// and extra dictionary words.
//
//   PocketsphinxDecoder decoder(PocketsphinxModelFiles::inFolder(root / "en-us", "en-us"));
//   decoder.startUtterance();
//   decoder.process(samples);                  // int16 at 16 kHz
//   if (!decoder.inSpeech()) decoder.endUtterance();
//   decoder.hypothesis();                      // "hello world"
//
// Thread contract: one thread at a time uses a decoder; every call does CPU work only (the
// constructor reads the model files, about half a second). Decoders are independent of one
// another and may be loaded on several threads at once; the library's logging is switched off
// once for the process, before the first load.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "NelvaCore/Platform/Speech/SharedDictionary.hpp"

struct ps_decoder_s;
struct ngram_model_s;

namespace nelva {

// The files of one Debian pocketsphinx model: an acoustic-model folder, a binary n-gram
// language model and a pronouncing dictionary.
struct PocketsphinxModelFiles {
  std::filesystem::path acousticModel;
  std::filesystem::path languageModel;
  std::filesystem::path dictionary;

  // Debian's layout of the model `name` in `folder`: "<name>", "<name>.lm.bin" and
  // "cmudict-<name>.dict" ("en-us" in /usr/share/pocketsphinx/model/en-us).
  static PocketsphinxModelFiles inFolder(const std::filesystem::path& folder,
                                         const std::string& name);
  // All three are there.
  bool present() const;
};

// One word of a hypothesis: its text (alternative-pronunciation marks taken off) and its frames
// (100 per second, counted from the first sample of the decoder's stream).
struct DecodedWord {
  std::string text;
  int startFrame = 0;
  int endFrame = 0;
  double posterior = 1.0;  // 0 to 1; only final hypotheses have a real one
};

// Which of the library's searches run. `tree`: the tree search alone, which keeps up with live
// audio. `full`: the library's own passes at every utterance's end as well (the flat search and
// the best path, with posteriors), for readings no one waits for. `fullInTime`: the same with a
// narrower successor window in the flat search, so that its reading of a live utterance comes in
// time.
enum class PocketsphinxSearch { tree, full, fullInTime };

// Where a decoder's language model and dictionary come from. `shared`: the process's one copy of
// the model's n-gram tables (SharedLanguageModel; 33 MB once, and about 5 MB of the decoder's own)
// and of the lexicon's entries (SharedDictionary; 14 MB once), or its own reading of a file where
// they cannot be shared. `own`: its own readings always, as a baseline to compare with.
enum class PocketsphinxLanguageModel { shared, own };

class PocketsphinxDecoder {
 public:
  static constexpr int samplesPerFrame = 160;  // 10 ms at 16 kHz
  static constexpr double sampleRate = 16000.0;
  // How often an utterance's audio moves the cepstral mean (see process): half a second.
  static constexpr std::size_t meanUpdateSamples = 8000;

  // Loads the model, with the words of its dictionary that its language model knows
  // (LanguageModelLexicon). Throws SpeechAnalysisError when it cannot. The full searches read
  // better than the tree search, at a cost after every utterance's end that grows with its length.
  explicit PocketsphinxDecoder(
      const PocketsphinxModelFiles& files, PocketsphinxSearch search = PocketsphinxSearch::tree,
      PocketsphinxLanguageModel languageModel = PocketsphinxLanguageModel::shared);
  ~PocketsphinxDecoder();
  PocketsphinxDecoder(const PocketsphinxDecoder&) = delete;
  PocketsphinxDecoder& operator=(const PocketsphinxDecoder&) = delete;

  // Throw SpeechAnalysisError when pocketsphinx refuses.
  // A new stream: frames count from 0 again, the noise estimate starts over and no best path is
  // kept, as after loading; call it between utterances.
  void startStream();
  void startUtterance();
  // After every meanUpdateSamples of an utterance the cepstral mean it subtracts becomes the
  // running mean of what has been heard, once that holds at least the library's window of 500
  // frames (a stored mean counts as that many). The library moves it only when the window reaches
  // 800 frames or the utterance ends, so a 4 s sentence was normalised throughout by the mean the
  // last speaker or room had left; moved every half second, the test sets read 2 to 4 points
  // better with reverberation, noise or the telephone band, and no worse clean. The points lie at
  // the same samples however the audio is cut into buffers, so that two decoders fed the same
  // samples keep the same mean. An utterance may go on across the detector's pauses; its words
  // keep their places in the stream.
  void process(std::span<const std::int16_t> samples);
  void endUtterance();
  // Decodes the samples as one utterance given whole, on a new stream: the model's settings then
  // normalise them by their own cepstral mean (over the frames the voice-activity detector
  // keeps), which a decoder fed as the audio comes only learns over seconds of speech, and the
  // language model reads across their pauses, with the front end's noise estimate taken from
  // them too. The detector leaves the pauses out of what the search sees; the words' frames still
  // count from the first of these samples, pauses included.
  void decodeWhole(std::span<const std::int16_t> samples);

  // Whether the language model's n-gram tables are the process's shared ones.
  bool sharesLanguageModel() const { return sharesLanguageModel_; }
  // Whether the dictionary's entries are the process's shared ones (until a word is added: then
  // the decoder holds its own copy of the entries' array and index, the words' texts still shared).
  bool sharesDictionary() const { return ownDictionary_ != nullptr; }

  // Whether the voice-activity detector hears speech after the last process().
  bool inSpeech() const;
  // After endUtterance: reads the utterance again along the best path through its word lattice
  // (the library's best-path pass), which hears better than the tree search alone but costs
  // time that grows with the utterance's length, and keeps that reading, with posteriors when
  // asked, for hypothesis() and words() until the next utterance starts. False when there is no
  // lattice; the tree search's reading stays then.
  bool findBestPath(bool withPosteriors);
  // After endUtterance: what findBestPath would have to do, as the number of pairs of a link into
  // a word of the lattice and a link out of it, each of which the pass scores with the language
  // model. Its cost follows them, not the utterance's length: on noisy speech a 3 s utterance's
  // lattice held 2 million of them and took a second, a clean 5 s one's 0.2 million and 25 ms.
  // The lattice is built here and kept for findBestPath; 0 without one.
  double bestPathWork();

  // The best hypothesis so far (partial during an utterance, final after its end); empty when
  // there is none.
  std::string hypothesis();
  // The words of that hypothesis, fillers and silences left out; with posteriors when asked
  // (from a best path found with them, or the full search's after an utterance; otherwise 1).
  std::vector<DecodedWord> words(bool withPosteriors);

  // The cepstral mean of everything heard so far, one value per cepstral coefficient (the model's
  // starting mean before anything is heard).
  std::vector<float> cepstralMean() const;
  // Starts from this mean; ignored when its length is not the decoder's.
  void setCepstralMean(std::span<const float> mean);
  // Starts over from this mean as a freshly loaded decoder starts from the model's: with nothing
  // heard yet, so the first utterance's frames replace it whole when the utterance ends (a mean
  // given to setCepstralMean weighs as several seconds of speech). Ignored like setCepstralMean.
  void restartCepstralMean(std::span<const float> mean);
  // The cepstral mean of these samples alone, over the frames a front end of the decoder's
  // settings keeps of them (as a decoder that starts over sums them), and how many those are;
  // none when it keeps none. The decoder's own state is not touched.
  struct OwnMean {
    std::vector<float> mean;
    int frames = 0;
  };
  std::optional<OwnMean> ownCepstralMean(std::span<const std::int16_t> samples) const;

  // Makes the words of the strings recognisable: each word of letters a to z and apostrophes
  // (in any case; punctuation around it taken off) that the dictionary lacks is added with a
  // guessed pronunciation (LetterToSound), spelled as it is written. Call it between utterances.
  // Returns the words added; words the dictionary already has, and words it cannot pronounce, are
  // left out.
  std::vector<std::string> addWords(const std::vector<std::string>& strings);

 private:
  // The stream frame of each frame the search saw, when the detector's pauses were left out of
  // a whole utterance; the frames the front end of `samples` keeps. Throws SpeechAnalysisError
  // when the front end fails.
  std::vector<int> keptFrames(std::span<const std::int16_t> samples) const;
  // A frame as the library gives it as a frame of the stream.
  int streamFrame(int searchFrame) const;
  // Notes where a stretch of speech began, after a piece of process() (see speechRuns_).
  void noteSpeechRun(bool wasInSpeech, int searchedBefore);

  ps_decoder_s* decoder_ = nullptr;
  const class LanguageModelLexicon* lexicon_ = nullptr;  // the process's, for the model's files
  std::optional<std::vector<DecodedWord>> bestPath_;
  std::vector<int> kept_;  // empty: the search's frames are the stream's
  // An utterance read across pauses holds several stretches of speech, the detector's pauses
  // between them left out of what the search sees; the library places every frame of the
  // utterance from where its latest stretch began. Each stretch's first frame as the search
  // counts it and as the stream does (none until the library has told it).
  struct SpeechRun {
    int searchFrame = 0;
    std::optional<int> streamFrame;
  };
  std::vector<SpeechRun> speechRuns_;
  std::size_t sinceMeanUpdate_ = 0;
  bool sharesLanguageModel_ = false;
  SharedDictionary::Own* ownDictionary_ = nullptr;  // released after the decoder is freed
  ngram_model_s* ownLanguageModel_ = nullptr;  // its model over the shared tables, the search's
  bool searchWordsLent_ = false;  // the search's word texts and index are the shared dictionary's
};

}  // namespace nelva
