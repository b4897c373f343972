#include "NelvaCore/Platform/Speech/PocketsphinxDecoder.hpp"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Platform/Speech/LanguageModelLexicon.hpp"
#include "NelvaCore/Platform/Speech/LetterToSound.hpp"
#include "NelvaCore/Platform/Speech/SharedLanguageModel.hpp"
#include "NelvaCore/Platform/Speech/SpeechAnalysisError.hpp"

namespace nelva {

namespace {

// The name the library gives the search of the configuration's language model, which this
// decoder sets up itself.
constexpr const char* searchName = "_default";

bool isFiller(std::string_view word) {
  return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// "hello(2)" is the second pronunciation of "hello".
std::string withoutPronunciationMark(std::string word) {
  if (!word.empty() && word.back() == ')') {
    const auto open = word.rfind('(');
    if (open != std::string::npos && open > 0) word.erase(open);
  }
  return word;
}

// The word as the dictionary would spell it (lower case), or none when it holds anything but
// ASCII letters and apostrophes.
std::optional<std::string> dictionarySpelling(std::string_view token) {
  std::string spelling;
  bool letters = false;
  for (const char c : token) {
    if (c >= 'A' && c <= 'Z') {
      spelling += static_cast<char>(c - 'A' + 'a');
      letters = true;
    } else if ((c >= 'a' && c <= 'z') || c == '\'') {
      spelling += c;
      letters = letters || c != '\'';
    } else {
      return std::nullopt;
    }
  }
  if (!letters) return std::nullopt;
  return spelling;
}

// The tokens of a phrase with the punctuation around them taken off ("Dr." gives "Dr").
std::vector<std::string> phraseTokens(const std::string& phrase) {
  std::vector<std::string> tokens;
  std::string token;
  const auto flush = [&] {
    const auto isEdge = [](char c) {
      return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == '"' ||
             c == '(' || c == ')' || c == '\'';
    };
    std::size_t begin = 0;
    std::size_t end = token.size();
    while (begin < end && isEdge(token[begin])) ++begin;
    while (end > begin && isEdge(token[end - 1])) --end;
    if (end > begin) tokens.push_back(token.substr(begin, end - begin));
    token.clear();
  };
  for (const char c : phrase) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      flush();
    } else {
      token += c;
    }
  }
  flush();
  return tokens;
}

}  // namespace

PocketsphinxModelFiles PocketsphinxModelFiles::inFolder(const std::filesystem::path& folder,
                                                        const std::string& name) {
  return {.acousticModel = folder / name,
          .languageModel = folder / (name + ".lm.bin"),
          .dictionary = folder / ("cmudict-" + name + ".dict")};
}

bool PocketsphinxModelFiles::present() const {
  std::error_code error;
  return std::filesystem::is_directory(acousticModel, error) &&
         std::filesystem::is_regular_file(languageModel, error) &&
         std::filesystem::is_regular_file(dictionary, error);
}

PocketsphinxDecoder::PocketsphinxDecoder(const PocketsphinxModelFiles& files,
                                         PocketsphinxSearch search,
                                         PocketsphinxLanguageModel languageModel) {
  if (!files.present()) {
    throw SpeechAnalysisError("the pocketsphinx model is incomplete at " +
                              files.acousticModel.parent_path().string());
  }
  // The library logs every step of a load to standard error; this library reports its own
  // failures instead. The log stream is the one process-wide state a load touches, so it is
  // switched off once, before the first load; after that, loads on several threads run side by
  // side (each decoder parses its own configuration and reads its own copy of the model,
  // but for the lexicon and the language model's tables, which the first load of a model makes
  // for all).
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });
  const std::string hmm = files.acousticModel.string();
  const std::string lm = files.languageModel.string();
  // The dictionary without the words the language model does not know, which no search hears;
  // a decoder sharing it is loaded with a few of its words and then given the shared entries.
  lexicon_ = &LanguageModelLexicon::of(files);
  const SharedDictionary* sharedDictionary =
      languageModel == PocketsphinxLanguageModel::shared
          ? SharedDictionary::of(lexicon_->path(), files.acousticModel.string())
          : nullptr;
  const std::string& dict = sharedDictionary ? sharedDictionary->seedPath() : lexicon_->path();
  // The tree search alone: the flat-lexicon search and the best path through the word lattice
  // both run over the whole utterance once it has ended, so on one long utterance they took
  // seconds after the last word (2 s for 11 s of speech on a busy machine, growing with the
  // length). The flat search hears degraded speech somewhat better (with pink noise 20 dB below
  // the speech, 36 % of the words wrong against 42 % without it), but a dictation cannot wait
  // for it on every utterance: it runs on a second decoder beside the live one
  // (FullSearchReader) and is taken only when it comes in time; the best path is found on
  // request (findBestPath), where its cost fits.
  const bool fullSearch = search != PocketsphinxSearch::tree;
  // For a reading that is waited for, the flat search looks for a word's successors among the
  // words the tree search started within 12 frames of its end, not the library's 25: on noisy
  // speech its pass after a 4 s utterance took 0.2 to 1 s, and about 30 % less so, reading the
  // test sets word for word as well (20 dB noise 35.7 % of the words wrong, reverberation
  // 28.0 %, clean and pauses 7.5 %, the same with either window). A narrower word beam was
  // quicker still but heard "no wait" as "now wait" in a dictation's self-correction.
  const char* successorWindow = search == PocketsphinxSearch::fullInTime ? "12" : "25";
  // No language model in the configuration: the search is given one after the load, the
  // decoder's own over the shared tables, or read from the file as the library would.
  cmd_ln_t* config =
      cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-fwdflat",
                  fullSearch ? "yes" : "no", "-bestpath", fullSearch ? "yes" : "no",
                  "-fwdflatsfwin", successorWindow, nullptr);
  if (!config) throw SpeechAnalysisError("pocketsphinx refused its configuration");
  decoder_ = ps_init(config);
  // The decoder keeps its own reference to the configuration.
  cmd_ln_free_r(config);
  if (!decoder_) {
    throw SpeechAnalysisError("pocketsphinx could not load the model at " +
                              files.acousticModel.parent_path().string());
  }
  if (sharedDictionary) {
    // Before the search is set up, which builds its lexicon from the dictionary.
    ownDictionary_ = sharedDictionary->attach(decoder_);
    if (!ownDictionary_ &&
        ps_load_dict(decoder_, lexicon_->path().c_str(), nullptr, nullptr) != 0) {
      ps_free(decoder_);
      decoder_ = nullptr;
      throw SpeechAnalysisError("pocketsphinx could not load the dictionary " + lexicon_->path());
    }
  }
  const SharedLanguageModel* shared =
      languageModel == PocketsphinxLanguageModel::shared
          ? SharedLanguageModel::of(files.languageModel,
                                    cmd_ln_float32_r(ps_get_config(decoder_), "-logbase"))
          : nullptr;
  ngram_model_t* own = shared ? shared->newModel(ps_get_logmath(decoder_)) : nullptr;
  int set = 0;
  if (own) {
    // The weights of the configuration, as the library's reading of the file for a decoder
    // applies them; the search keeps its own reference to the model.
    cmd_ln_t* used = ps_get_config(decoder_);
    ngram_model_apply_weights(own, cmd_ln_float32_r(used, "-lw"), cmd_ln_float32_r(used, "-wip"));
    set = ps_set_lm(decoder_, searchName, own);
    ngram_model_free(own);
    sharesLanguageModel_ = set == 0;
    if (sharesLanguageModel_) ownLanguageModel_ = own;  // the search holds it
  } else {
    set = ps_set_lm_file(decoder_, searchName, lm.c_str());
  }
  if (set != 0 || ps_set_search(decoder_, searchName) != 0) {
    ps_free(decoder_);
    decoder_ = nullptr;
    SharedDictionary::release(ownDictionary_);
    throw SpeechAnalysisError("pocketsphinx could not load the language model " + lm);
  }
  // The search's copy of the dictionary's words, lent from the shared dictionary.
  if (ownDictionary_ && sharesLanguageModel_) {
    searchWordsLent_ = SharedLanguageModel::lendSearchWords(
        ps_get_lm(decoder_, searchName), ownLanguageModel_, sharedDictionary->wordTexts(),
        sharedDictionary->index());
  }
}

PocketsphinxDecoder::~PocketsphinxDecoder() {
  if (searchWordsLent_) SharedLanguageModel::returnSearchWords(ps_get_lm(decoder_, searchName));
  if (decoder_) ps_free(decoder_);
  SharedDictionary::release(ownDictionary_);
}

void PocketsphinxDecoder::startStream() {
  bestPath_.reset();
  kept_.clear();
  speechRuns_.clear();
  sinceMeanUpdate_ = 0;
  if (ps_start_stream(decoder_) < 0) throw SpeechAnalysisError("pocketsphinx could not start");
}

void PocketsphinxDecoder::startUtterance() {
  bestPath_.reset();
  kept_.clear();
  speechRuns_.clear();
  sinceMeanUpdate_ = 0;
  if (ps_start_utt(decoder_) < 0) throw SpeechAnalysisError("pocketsphinx could not start");
}

void PocketsphinxDecoder::process(std::span<const std::int16_t> samples) {
  // Pieces short enough that a stretch of speech is seen beginning in the piece it began in
  // (pauses are longer than that), cut at the same samples however the audio comes.
  constexpr std::size_t watch = meanUpdateSamples / 5;
  while (!samples.empty()) {
    const std::size_t n = std::min(
        {samples.size(), meanUpdateSamples - sinceMeanUpdate_, watch - sinceMeanUpdate_ % watch});
    const bool wasInSpeech = inSpeech();
    const int searchedBefore = ps_get_n_frames(decoder_);
    if (ps_process_raw(decoder_, samples.data(), n, FALSE, FALSE) < 0) {
      throw SpeechAnalysisError("pocketsphinx could not decode the audio");
    }
    noteSpeechRun(wasInSpeech, searchedBefore);
    samples = samples.subspan(n);
    sinceMeanUpdate_ += n;
    if (sinceMeanUpdate_ == meanUpdateSamples) {
      sinceMeanUpdate_ = 0;
      // Not from a cold start's first few seconds, which alone are too few to stand for the
      // speaker (a first sentence read worse): a decoder just loaded or restarted counts no
      // frames, a stored mean counts as the library's window of them.
      cmn_t* cmn = ps_get_feat(decoder_)->cmn_struct;
      if (cmn && cmn->nframe >= CMN_WIN) cmn_live_update(cmn);
    }
  }
}

void PocketsphinxDecoder::noteSpeechRun(bool wasInSpeech, int searchedBefore) {
  if (inSpeech() && (speechRuns_.empty() || !wasInSpeech)) {
    speechRuns_.push_back({.searchFrame = speechRuns_.empty() ? 0 : searchedBefore});
  }
  if (speechRuns_.empty() || speechRuns_.back().streamFrame) return;
  // Where the library now places the search's first frame is where the stretch began; its
  // segmentation may be empty for the first few frames.
  if (ps_seg_t* seg = ps_seg_iter(decoder_)) {
    int start = 0;
    int end = 0;
    ps_seg_frames(seg, &start, &end);
    ps_seg_free(seg);
    speechRuns_.back().streamFrame = start;
  }
}

void PocketsphinxDecoder::endUtterance() {
  if (ps_end_utt(decoder_) < 0) throw SpeechAnalysisError("pocketsphinx could not end");
}

namespace {

// Runs a front end over the samples as one utterance, fed one frame's shift at a time: whatever
// comes out of it then is the newest frames it has cut (the ones its voice-activity detector
// held back before speech began, then each as it is cut), and `cut` is told how many came out
// and the index of the newest, with the frames' cepstra. False when the front end fails.
bool runFrontEnd(fe_t* frontEnd, std::span<const std::int16_t> samples,
                 const std::function<void(int newest, int count, mfcc_t** rows)>& cut) {
  int shift = 0;
  int size = 0;
  fe_get_input_size(frontEnd, &shift, &size);
  const int width = fe_get_output_size(frontEnd);
  if (shift <= 0 || size <= 0 || width <= 0) return false;
  constexpr int32 rows = 256;
  const std::unique_ptr<mfcc_t*, decltype(&ckd_free_2d)> cepstra(
      static_cast<mfcc_t**>(ckd_calloc_2d(rows, static_cast<std::size_t>(width), sizeof(mfcc_t))),
      &ckd_free_2d);
  const auto frames = [&](std::size_t consumed) {
    return consumed >= static_cast<std::size_t>(size)
               ? static_cast<int>((consumed - static_cast<std::size_t>(size)) /
                                  static_cast<std::size_t>(shift)) +
                     1
               : 0;
  };
  if (fe_start_utt(frontEnd) < 0) return false;
  const auto step = static_cast<std::size_t>(shift);
  for (std::size_t at = 0; at < samples.size(); at += step) {
    const std::size_t piece = std::min(step, samples.size() - at);
    const int16* next = samples.data() + at;
    std::size_t left = piece;
    while (left > 0) {
      int32 n = rows;
      if (fe_process_frames(frontEnd, &next, &left, cepstra.get(), &n, nullptr) < 0) return false;
      if (cut && n > 0) cut(frames(at + piece - left), n, cepstra.get());
      if (n == 0) break;
    }
  }
  int32 last = 0;
  fe_end_utt(frontEnd, cepstra.get()[0], &last);
  if (cut && last > 0) cut(frames(samples.size()) + 1, 1, cepstra.get());
  return true;
}

// Runs a front end of these settings over the samples twice, the first pass for its noise
// estimate alone, as a live front end has one by then: it then keeps the frames the decoder's
// kept. The front end takes its own reference to the configuration and gives it back when freed.
bool cutFrames(cmd_ln_t* config, std::span<const std::int16_t> samples,
               const std::function<void(int newest, int count, mfcc_t** rows)>& cut) {
  const std::unique_ptr<fe_t, decltype(&fe_free)> frontEnd(fe_init_auto_r(config), &fe_free);
  return frontEnd && runFrontEnd(frontEnd.get(), samples, {}) &&
         runFrontEnd(frontEnd.get(), samples, cut);
}

}  // namespace

void PocketsphinxDecoder::decodeWhole(std::span<const std::int16_t> samples) {
  startStream();
  // A new stream's front end knows nothing of the noise; one that has heard this audio before
  // tells speech from the noise under it better from the first frame. The samples go through the
  // front end once for its noise estimate alone (a fraction of what decoding them costs), so the
  // reading still depends on nothing but them.
  if (!runFrontEnd(ps_get_fe(decoder_), samples, {})) {
    throw SpeechAnalysisError("pocketsphinx could not read the audio's frames");
  }
  startUtterance();
  kept_ = keptFrames(samples);
  if (!samples.empty() &&
      ps_process_raw(decoder_, samples.data(), samples.size(), FALSE, TRUE) < 0) {
    throw SpeechAnalysisError("pocketsphinx could not decode the audio");
  }
  endUtterance();
}

std::vector<int> PocketsphinxDecoder::keptFrames(std::span<const std::int16_t> samples) const {
  std::vector<int> kept;
  const auto cut = [&kept](int newest, int count, mfcc_t**) {
    for (int k = 0; k < count; ++k) kept.push_back(newest - count + k);
  };
  if (!cutFrames(ps_get_config(decoder_), samples, cut)) {
    throw SpeechAnalysisError("pocketsphinx could not read the audio's frames");
  }
  return kept;
}

std::optional<PocketsphinxDecoder::OwnMean> PocketsphinxDecoder::ownCepstralMean(
    std::span<const std::int16_t> samples) const {
  std::vector<double> sum(
      static_cast<std::size_t>(std::max(fe_get_output_size(ps_get_fe(decoder_)), 0)));
  int counted = 0;
  const auto cut = [&](int, int count, mfcc_t** rows) {
    for (int k = 0; k < count; ++k) {
      // The library's running mean leaves out frames without energy.
      if (rows[k][0] < 0) continue;
      for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += rows[k][i];
      ++counted;
    }
  };
  if (sum.empty() || !cutFrames(ps_get_config(decoder_), samples, cut)) {
    Diagnostics::report("PocketsphinxDecoder", "the audio's own cepstral mean could not be read");
    return std::nullopt;
  }
  if (counted == 0) return std::nullopt;
  OwnMean own{.mean = std::vector<float>(sum.size()), .frames = counted};
  for (std::size_t i = 0; i < sum.size(); ++i) {
    own.mean[i] = static_cast<float>(sum[i] / counted);
  }
  return own;
}

int PocketsphinxDecoder::streamFrame(int searchFrame) const {
  if (searchFrame < 0) return searchFrame;
  if (kept_.empty()) {
    // One stretch, or one whose start the library never told: its frames as they are.
    const bool known =
        std::all_of(speechRuns_.begin(), speechRuns_.end(),
                    [](const SpeechRun& run) { return run.streamFrame.has_value(); });
    if (speechRuns_.size() < 2 || !known) return searchFrame;
    const int searched = searchFrame - *speechRuns_.back().streamFrame;
    auto run = std::find_if(speechRuns_.rbegin(), speechRuns_.rend(),
                            [searched](const SpeechRun& r) { return r.searchFrame <= searched; });
    if (run == speechRuns_.rend()) run = std::prev(speechRuns_.rend());
    return *run->streamFrame + searched - run->searchFrame;
  }
  const auto size = static_cast<int>(kept_.size());
  if (searchFrame < size) return kept_[static_cast<std::size_t>(searchFrame)];
  // The search's closing frames past the front end's last: they follow it.
  return kept_.back() + (searchFrame - size + 1);
}

bool PocketsphinxDecoder::inSpeech() const { return ps_get_in_speech(decoder_) != 0; }

double PocketsphinxDecoder::bestPathWork() {
  // The library keeps the lattice it built for the utterance's frames and hands it out again.
  ps_lattice_t* dag = ps_get_lattice(decoder_);
  if (!dag) return 0;
  const auto count = [](ps_latlink_iter_t* link) {
    double n = 0;
    for (; link; link = ps_latlink_iter_next(link)) ++n;
    return n;
  };
  double pairs = 0;
  for (ps_latnode_iter_t* node = ps_latnode_iter(dag); node; node = ps_latnode_iter_next(node)) {
    ps_latnode_t* word = ps_latnode_iter_node(node);
    pairs += count(ps_latnode_entries(word)) * count(ps_latnode_exits(word));
  }
  return pairs;
}

bool PocketsphinxDecoder::findBestPath(bool withPosteriors) {
  ps_lattice_t* dag = ps_get_lattice(decoder_);
  if (!dag) return false;
  // The weights the library's own best-path pass uses after the tree search.
  cmd_ln_t* config = ps_get_config(decoder_);
  const float32 languageWeight =
      cmd_ln_float32_r(config, "-bestpathlw") / cmd_ln_float32_r(config, "-lw");
  const float32 acousticScale = 1.0f / cmd_ln_float32_r(config, "-ascale");
  // The search by its name: asking the decoder for its current search's name leaks a little
  // memory in this version of the library.
  ngram_model_t* languageModel = ps_get_lm(decoder_, searchName);
  if (!languageModel) return false;
  ps_latlink_t* last = ps_lattice_bestpath(dag, languageModel, languageWeight, acousticScale);
  if (!last) return false;
  if (withPosteriors) ps_lattice_posterior(dag, languageModel, acousticScale);
  logmath_t* logmath = ps_lattice_get_logmath(dag);
  const auto posterior = [&](ps_latlink_t* link) {
    if (!withPosteriors) return 1.0;
    int32 acoustic = 0;
    return std::clamp(logmath_exp(logmath, ps_latlink_prob(dag, link, &acoustic)), 0.0, 1.0);
  };
  // Lattice frames count from the first frame the search saw, the segmentation's from the
  // decoder's first sample: the tree search's first segment (its silence or start mark) is where
  // the lattice's frame 0 lies.
  int origin = 0;
  if (ps_seg_t* seg = ps_seg_iter(decoder_)) {
    int end = 0;
    ps_seg_frames(seg, &origin, &end);
    ps_seg_free(seg);
  }
  // The path runs backwards from its last link; each link ends the word of the node it leaves,
  // and the last link's target is the path's final word.
  std::vector<DecodedWord> reversed;
  ps_latnode_t* from = nullptr;
  ps_latnode_t* to = ps_latlink_nodes(last, &from);
  if (const char* word = ps_latnode_word(dag, to); word && !isFiller(word)) {
    int16 first = 0;
    int16 lastFrame = 0;
    const int start = ps_latnode_times(to, &first, &lastFrame);
    reversed.push_back({.text = withoutPronunciationMark(word),
                        .startFrame = streamFrame(origin + start),
                        .endFrame = streamFrame(origin + std::max<int>(start, lastFrame)),
                        .posterior = posterior(last)});
  }
  for (ps_latlink_t* link = last; link; link = ps_latlink_pred(link)) {
    const char* word = ps_latlink_word(dag, link);
    if (!word || isFiller(word)) continue;
    int16 start = 0;
    const int end = ps_latlink_times(link, &start);
    reversed.push_back({.text = withoutPronunciationMark(word),
                        .startFrame = streamFrame(origin + start),
                        .endFrame = streamFrame(origin + end),
                        .posterior = posterior(link)});
  }
  bestPath_.emplace(reversed.rbegin(), reversed.rend());
  return true;
}

std::string PocketsphinxDecoder::hypothesis() {
  if (bestPath_) {
    std::string text;
    for (const DecodedWord& word : *bestPath_) {
      if (!text.empty()) text += ' ';
      text += word.text;
    }
    return text;
  }
  int32 score = 0;
  const char* text = ps_get_hyp(decoder_, &score);
  return text ? std::string(text) : std::string();
}

std::vector<DecodedWord> PocketsphinxDecoder::words(bool withPosteriors) {
  if (bestPath_) return *bestPath_;
  std::vector<DecodedWord> words;
  logmath_t* logmath = ps_get_logmath(decoder_);
  for (ps_seg_t* seg = ps_seg_iter(decoder_); seg; seg = ps_seg_next(seg)) {
    const char* text = ps_seg_word(seg);
    if (!text || isFiller(text)) continue;
    DecodedWord word{.text = withoutPronunciationMark(text)};
    ps_seg_frames(seg, &word.startFrame, &word.endFrame);
    word.startFrame = streamFrame(word.startFrame);
    word.endFrame = streamFrame(word.endFrame);
    if (withPosteriors) {
      int32 acoustic = 0;
      int32 language = 0;
      int32 backoff = 0;
      const int32 posterior = ps_seg_prob(seg, &acoustic, &language, &backoff);
      word.posterior = std::clamp(logmath_exp(logmath, posterior), 0.0, 1.0);
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::vector<float> PocketsphinxDecoder::cepstralMean() const {
  cmn_t* cmn = ps_get_feat(decoder_)->cmn_struct;
  if (!cmn || cmn->veclen <= 0) return {};
  std::vector<mfcc_t> mean(static_cast<std::size_t>(cmn->veclen));
  cmn_live_get(cmn, mean.data());
  // The mean the library subtracts is brought up to date only when its window fills and when an
  // utterance ends; with the tree search alone, an utterance whose last frames would wrap around
  // the feature buffer has them dropped, and that update with them, which leaves the mean where
  // the window last moved it, without the second or so of speech since. What has been heard is
  // all in the running sum.
  if (cmn->nframe > 0) {
    for (std::size_t i = 0; i < mean.size(); ++i) {
      mean[i] = cmn->sum[i] / static_cast<mfcc_t>(cmn->nframe);
    }
  }
  return std::vector<float>(mean.begin(), mean.end());
}

void PocketsphinxDecoder::setCepstralMean(std::span<const float> mean) {
  cmn_t* cmn = ps_get_feat(decoder_)->cmn_struct;
  if (!cmn || mean.size() != static_cast<std::size_t>(cmn->veclen)) return;
  if (!std::all_of(mean.begin(), mean.end(), [](float v) { return std::isfinite(v); })) return;
  const std::vector<mfcc_t> values(mean.begin(), mean.end());
  cmn_live_set(cmn, values.data());
}

void PocketsphinxDecoder::restartCepstralMean(std::span<const float> mean) {
  cmn_t* cmn = ps_get_feat(decoder_)->cmn_struct;
  if (!cmn || mean.size() != static_cast<std::size_t>(cmn->veclen)) return;
  if (!std::all_of(mean.begin(), mean.end(), [](float v) { return std::isfinite(v); })) return;
  // The state cmn_init leaves: the mean, no frames counted, nothing summed.
  for (std::size_t i = 0; i < mean.size(); ++i) {
    cmn->cmn_mean[i] = mean[i];
    cmn->sum[i] = 0;
  }
  cmn->nframe = 0;
}

std::vector<std::string> PocketsphinxDecoder::addWords(const std::vector<std::string>& strings) {
  // What is to be added, found first: rebuilding the search after a word costs about a quarter
  // of a second, so only the last addition asks for it.
  std::vector<std::pair<std::string, std::string>> additions;
  std::set<std::string> seen;
  // A word of the model's dictionary that the lexicon left out counts as known, as it did when
  // decoders loaded the whole dictionary: it is not guessed again.
  const auto inDictionary = [this](const std::string& word) {
    char* phones = ps_lookup_word(decoder_, word.c_str());
    if (phones) ckd_free(phones);
    return phones != nullptr || lexicon_->leftOut(word);
  };
  for (const std::string& phrase : strings) {
    for (std::string& token : phraseTokens(phrase)) {
      const auto spelling = dictionarySpelling(token);
      if (!spelling || !seen.insert(*spelling).second) continue;
      if (inDictionary(*spelling) || inDictionary(token)) continue;
      // The letters are what is pronounced; "Nelva's" sounds like "nelvas".
      std::string letters = *spelling;
      letters.erase(std::remove(letters.begin(), letters.end(), '\''), letters.end());
      if (auto phones = LetterToSound::pronounce(letters)) {
        additions.emplace_back(std::move(token), std::move(*phones));
      }
    }
  }
  std::vector<std::string> added;
  // The library adds to the dictionary's entries and index and to the language model's word
  // index, which must be this decoder's own.
  if (!additions.empty()) {
    SharedDictionary::ownEntries(ownDictionary_);
    SharedLanguageModel::ownIndex(ownLanguageModel_);
    if (searchWordsLent_) SharedLanguageModel::ownSearchWords(ps_get_lm(decoder_, searchName));
    searchWordsLent_ = false;
  }
  for (std::size_t i = 0; i < additions.size(); ++i) {
    const bool last = i + 1 == additions.size();
    const auto& [word, phones] = additions[i];
    // The words are new and their phones are the dictionary's own, so an addition fails only
    // on a damaged model; the search then keeps the words added before it.
    if (ps_add_word(decoder_, word.c_str(), phones.c_str(), last ? TRUE : FALSE) >= 0) {
      added.push_back(word);
    }
  }
  return added;
}

}  // namespace nelva
