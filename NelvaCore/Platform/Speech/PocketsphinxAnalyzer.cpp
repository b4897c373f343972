#include "NelvaCore/Platform/Speech/PocketsphinxAnalyzer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"

namespace nelva {

namespace {

// The first check of a stored mean against the voice: after a second of the first utterance.
constexpr std::size_t fitCheckSamples = 16000;

}  // namespace

PocketsphinxAnalyzer::PocketsphinxAnalyzer(std::shared_ptr<SpeechTranscriber> transcriber,
                                           Settings settings)
    : transcriber_(std::move(transcriber)), settings_(std::move(settings)) {}

PocketsphinxAnalyzer::~PocketsphinxAnalyzer() {
  // A dropped analyser stops at once; a reader of its results still sees an end.
  worker_.requestStop();
  worker_.join();
  transcriber_->results().finish();
  if (settings_.pool && decoder_ && returnable_) {
    lent_.decoder = std::move(decoder_);
    settings_.pool->giveBack(std::move(lent_));
  }
  // Its reader gives its decoder back too, once it has done what it was given; a failed or
  // cancelled analysis drops it.
  if (reader_ && returnable_) reader_->close();
}

bool PocketsphinxAnalyzer::accepts(const SpeechAudioFormat& format) {
  return format.sampleRate == PocketsphinxDecoder::sampleRate && format.channels == 1;
}

void PocketsphinxAnalyzer::setContext(const AnalysisContext& context) {
  std::lock_guard lock(mutex_);
  if (context.audioSource && stage_ != Stage::running && stage_ != Stage::ended) {
    source_ = *context.audioSource;
  }
  std::vector<std::string> strings = context.generalStrings();
  // The same strings again change nothing: the search is not rebuilt for them.
  if (strings == strings_) return;
  strings_ = std::move(strings);
  ++contextGeneration_;
}

std::string PocketsphinxAnalyzer::audioSource() const {
  std::lock_guard lock(mutex_);
  return source_;
}

bool PocketsphinxAnalyzer::heardFirstUtteranceTwice() const {
  std::lock_guard lock(mutex_);
  return heardTwice_;
}

std::size_t PocketsphinxAnalyzer::fullSearchFinals() const {
  std::lock_guard lock(mutex_);
  return fullSearchFinals_;
}

std::size_t PocketsphinxAnalyzer::finals() const {
  std::lock_guard lock(mutex_);
  return finals_;
}

std::vector<std::string> PocketsphinxAnalyzer::contextualStrings() const {
  std::lock_guard lock(mutex_);
  return strings_;
}

std::vector<std::string> PocketsphinxAnalyzer::addedWords() const {
  std::lock_guard lock(mutex_);
  return added_;
}

void PocketsphinxAnalyzer::prepareToAnalyze(const SpeechAudioFormat& format) {
  if (!accepts(format)) {
    throw SpeechAnalysisError("pocketsphinx analyses 16 kHz mono audio only, not " +
                              format.description());
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stage_ != Stage::preparing; });
  if (stage_ == Stage::running || stage_ == Stage::ended) {
    throw SpeechAnalysisError("the analysis has already started");
  }
  if (stage_ == Stage::prepared) {
    format_ = format;
    return;
  }
  stage_ = Stage::preparing;
  const std::vector<std::string> strings = strings_;
  const std::uint64_t generation = contextGeneration_;
  lock.unlock();

  PocketsphinxDecoderPool::Lent lent;
  std::vector<std::string> added;
  std::unique_ptr<FullSearchReader> reader;
  try {
    // Final results with confidences are read where no one waits for them (a meeting's
    // chunks): the library's full search serves them best.
    const PocketsphinxSearch search = transcriber_->options().transcriptionConfidence
                                          ? PocketsphinxSearch::full
                                          : PocketsphinxSearch::tree;
    if (settings_.pool) {
      lent = settings_.pool->take(settings_.files, search, strings);
    } else {
      lent.decoder = std::make_unique<PocketsphinxDecoder>(settings_.files, search);
    }
    PocketsphinxDecoder& decoder = *lent.decoder;
    if (lent.initialMean.empty()) lent.initialMean = decoder.cepstralMean();
    // A decoder lent again starts a new stream: its frames count from 0 again and its noise
    // estimate starts over, as in a decoder just loaded. Its cepstral mean is set when the
    // analysis starts, once the source is known.
    if (lent.reused) decoder.startStream();
    if (lent.reused) {
      added = lent.added;
    } else {
      added = decoder.addWords(strings);
      lent.strings = strings;
      lent.added = added;
    }
    if (followedByFullSearch()) {
      reader = std::make_unique<FullSearchReader>(FullSearchReader::Settings{
          .files = settings_.files, .pool = settings_.pool, .strings = strings});
    }
  } catch (...) {
    lock.lock();
    stage_ = Stage::fresh;
    changed_.notify_all();
    throw;
  }

  lock.lock();
  decoder_ = std::move(lent.decoder);
  lent_ = std::move(lent);
  reader_ = std::move(reader);
  format_ = format;
  appliedGeneration_ = generation;
  added_.insert(added_.end(), added.begin(), added.end());
  // An analyser that is never started gives back a decoder that has decoded nothing.
  returnable_ = true;
  stage_ = Stage::prepared;
  changed_.notify_all();
}

void PocketsphinxAnalyzer::start(AsyncStream<AnalyzerInput> input) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stage_ != Stage::preparing; });
  if (stage_ == Stage::fresh) {
    lock.unlock();
    prepareToAnalyze({.sampleRate = PocketsphinxDecoder::sampleRate,
                      .channels = 1,
                      .sampleFormat = SpeechSampleFormat::int16,
                      .interleaved = true});
    lock.lock();
  }
  if (stage_ != Stage::prepared) throw SpeechAnalysisError("the analysis has already started");
  stage_ = Stage::running;
  returnable_ = false;
  // The source is known only now (a session is prepared before anyone knows who will speak);
  // the decoder is still this caller's until the worker starts.
  bool cold = settings_.warmUpFirstUtterance;
  std::optional<std::vector<float>> carried;
  if (settings_.carryCepstralMean && settings_.memory) {
    carried = settings_.memory->mean(settings_.model, source_);
  }
  if (carried) {
    decoder_->setCepstralMean(*carried);
    cold = false;
  } else if (lent_.reused) {
    // A decoder lent again ends where its last session left it; without a mean to carry, every
    // session starts from the model's own, so the same audio reads the same on any decoder.
    decoder_->restartCepstralMean(lent_.initialMean);
  }
  if (reader_) reader_->startFrom(carried);
  // A session from a stored mean keeps its first utterance too, to hear it again should the mean
  // prove to be another voice's.
  run_ = Run{.holding = (cold || carried) && !readsWhole()};
  if (carried && run_.holding) {
    run_.carried = std::move(carried);
    run_.nextFitCheck = fitCheckSamples;
  }
  worker_ = OwnedTask([this, input](std::stop_token stop) { run(input, stop); });
}

void PocketsphinxAnalyzer::finalizeAndFinishThroughEndOfInput() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stage_ != Stage::preparing; });
  if (stage_ != Stage::running) {
    const std::exception_ptr failure = failure_;
    stage_ = Stage::ended;
    lock.unlock();
    transcriber_->results().finish();
    if (failure) std::rethrow_exception(failure);
    return;
  }
  finalizeAsked_ = true;
  finalizeAskedAt_ = MonotonicClock::now();
  changed_.notify_all();
  changed_.wait(lock, [this] { return done_; });
  if (failure_) std::rethrow_exception(failure_);
}

void PocketsphinxAnalyzer::cancelAndFinishNow() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return stage_ != Stage::preparing; });
  const bool running = stage_ == Stage::running;
  stage_ = Stage::ended;
  OwnedTask worker = std::move(worker_);
  lock.unlock();
  if (running) {
    worker.requestStop();
    worker.join();
  }
  transcriber_->results().finish();
  lock.lock();
  done_ = true;
  changed_.notify_all();
}

void PocketsphinxAnalyzer::run(const AsyncStream<AnalyzerInput>& input,
                               const std::stop_token& stop) {
  const AsyncStream<TranscriptionResult> results = transcriber_->results();
  try {
    applyNewContext();
    if (!readsWhole()) beginUtterance();
    while (auto item = input.next(stop)) analyse(item->buffer);
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, stop, [this] { return finalizeAsked_; });
      if (stop.stop_requested()) return;
    }
    if (readsWhole()) {
      decodeWhole();
    } else {
      endUtterance();
    }
    // A session that recognised nothing (silence, noise, sounds that were not speech) teaches
    // the source nothing; nor does one that does not carry the mean.
    if (settings_.memory && settings_.carryCepstralMean && run_.recognised) {
      settings_.memory->learn(settings_.model, audioSource(), decoder_->cepstralMean());
    }
    // At once, not when the analyser goes: the next session may be prepared before that and
    // borrow the reader's decoder.
    if (reader_) reader_->close();
    results.finish();
    std::lock_guard lock(mutex_);
    done_ = true;
    returnable_ = true;
    changed_.notify_all();
  } catch (const CancellationError&) {
    // Cancelled: cancelAndFinishNow ends the results.
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    results.finish(failure);
    std::lock_guard lock(mutex_);
    failure_ = failure;
    done_ = true;
    changed_.notify_all();
  }
}

void PocketsphinxAnalyzer::applyNewContext() {
  std::vector<std::string> strings;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    if (contextGeneration_ == appliedGeneration_) return;
    strings = strings_;
    generation = contextGeneration_;
  }
  std::vector<std::string> added = decoder_->addWords(strings);
  if (reader_) reader_->addWords(strings);
  lent_.strings.insert(lent_.strings.end(), strings.begin(), strings.end());
  lent_.added.insert(lent_.added.end(), added.begin(), added.end());
  std::lock_guard lock(mutex_);
  appliedGeneration_ = generation;
  added_.insert(added_.end(), added.begin(), added.end());
}

void PocketsphinxAnalyzer::beginUtterance() {
  decoder_->startUtterance();
  if (reader_) reader_->startUtterance();
  run_.heard = false;
  run_.lastPartial.clear();
  run_.utteranceAt = run_.position;
  run_.frameOrigin = static_cast<std::int64_t>(run_.fed) - static_cast<std::int64_t>(run_.position);
  run_.held.clear();
}

void PocketsphinxAnalyzer::analyse(const SpeechAudioBuffer& buffer) {
  const std::uint32_t frames = buffer.frameLength();
  if (frames == 0) return;
  if (buffer.format() != *format_) {
    throw SpeechAnalysisError("an input buffer is " + buffer.format().description() +
                              "; the analysis was prepared for " + format_->description());
  }
  std::span<const std::int16_t> samples;
  if (buffer.format().sampleFormat == SpeechSampleFormat::int16) {
    samples = buffer.int16s().first(frames);
  } else {
    run_.scratch.resize(frames);
    const auto floats = buffer.floats();
    std::transform(floats.begin(), floats.begin() + frames, run_.scratch.begin(), toInt16Sample);
    samples = run_.scratch;
  }
  if (readsWhole()) {
    run_.whole.insert(run_.whole.end(), samples.begin(), samples.end());
    run_.position += samples.size();
    if (static_cast<double>(run_.whole.size()) >=
        settings_.longestWholeReadSeconds * PocketsphinxDecoder::sampleRate) {
      decodeWhole();
    }
    return;
  }
  if (run_.holding) {
    if (run_.held.size() + samples.size() > maxHeldSamples) {
      run_.holding = false;
      run_.held = {};
    } else {
      run_.held.insert(run_.held.end(), samples.begin(), samples.end());
    }
  }
  const auto began = std::chrono::steady_clock::now();
  decoder_->process(samples);
  if (reader_) reader_->process(samples);
  if (run_.holding) {
    run_.decodingSeconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }
  run_.fed += samples.size();
  run_.position += samples.size();

  // Another voice's stored mean is found out within the first seconds. Hearing them again from
  // the model's own mean makes the session read on as one without a stored mean would have, but
  // costs what decoding them cost so far, and the decoder then runs that far behind the speaker
  // (the key may go up at once): only while that fits the pause's budget. Past it the decoder
  // reads on from the utterance's own mean, the words already read standing.
  if (run_.carried && run_.holding && run_.held.size() >= run_.nextFitCheck) {
    run_.nextFitCheck *= 2;
    const auto own = carriedMeanMisfit();
    if (own && run_.decodingSeconds <= settings_.warmUpPauseBudgetSeconds) {
      startOverCold();
    } else if (own) {
      readOnFrom(own->mean);
    }
  }
  const bool speech = decoder_->inSpeech();
  if (speech) run_.heard = true;
  if (run_.heard && transcriber_->options().volatileResults) {
    std::string partial = decoder_->hypothesis();
    if (partial != run_.lastPartial) {
      run_.lastPartial = std::move(partial);
      transcriber_->results().yield(result(false));
    }
  }
  // A sentence is often spoken with pauses inside it; ended at each, its parts would each be
  // read with the language model starting over. Long dictations are still cut at their pauses,
  // so that the reading at the end covers only the speech since the last cut.
  const double lasted =
      static_cast<double>(run_.position - run_.utteranceAt) / PocketsphinxDecoder::sampleRate;
  if (!speech && run_.heard && lasted >= settings_.shortestUtteranceSeconds) {
    endUtterance();
    beginUtterance();
  }
}

void PocketsphinxAnalyzer::endUtterance() {
  const auto began = std::chrono::steady_clock::now();
  // Once the final reading has been asked for (always so at the end of the input), a pause the
  // decoder is still catching up with is waited for as the end of the input is: no one speaks
  // on while it is heard.
  std::optional<Deadline> askedAt;
  {
    std::lock_guard lock(mutex_);
    if (finalizeAsked_) askedAt = finalizeAskedAt_;
  }
  const bool waitedFor = askedAt.has_value();
  decoder_->endUtterance();
  std::optional<std::uint64_t> fullReading;
  if (reader_) fullReading = reader_->endUtterance();
  // The second hearing costs about what the first did, the end of the utterance included. At
  // the end of the input the final reading waits for it, so it must fit the budget; at a pause
  // it only delays the audio that follows, which the decoder catches up with while the speaker
  // goes on, so it may take a little longer. Readings with confidences are for no one waiting.
  const double budget = transcriber_->options().transcriptionConfidence
                            ? maxHeldSamples / PocketsphinxDecoder::sampleRate
                        : waitedFor ? settings_.warmUpBudgetSeconds
                                    : settings_.warmUpPauseBudgetSeconds;
  if (run_.carried) {
    // At a pause: whether the stored mean is this voice's, from the utterance's own frames. If it
    // is, the reading stands; if not, the utterance is heard again from its own mean, as a
    // session without a stored mean would hear it. Once the final reading is waited for, the
    // judging and a second hearing would come out of its deadline: the checks while the audio
    // came have had their say, and the reading stands.
    if (const auto own = waitedFor ? std::nullopt : carriedMeanMisfit()) {
      decoder_->restartCepstralMean(own->mean);
      if (reader_) reader_->restartFrom(own->mean);
    } else {
      run_.holding = false;
      run_.held = {};
    }
    run_.carried.reset();
  }
  const bool again =
      run_.holding && !run_.held.empty() &&
      run_.decodingSeconds +
              std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() <=
          budget;
  if (run_.holding && !again) {
    run_.holding = false;
    run_.held = {};
  }
  if (again) {
    // The mean has now been fitted to this speaker and microphone: hear the utterance again.
    run_.holding = false;
    {
      std::lock_guard lock(mutex_);
      heardTwice_ = true;
    }
    decoder_->startUtterance();
    run_.frameOrigin =
        static_cast<std::int64_t>(run_.fed) - static_cast<std::int64_t>(run_.utteranceAt);
    decoder_->process(run_.held);
    decoder_->endUtterance();
    // The full search hears it again too, so that its mean stays the live decoder's.
    if (reader_) {
      reader_->startUtterance();
      reader_->process(run_.held);
      fullReading = reader_->endUtterance();
    }
    run_.fed += run_.held.size();
    run_.held = {};
  }
  // The budget counts from the utterance's end, and once the final reading has been asked for
  // from that moment, if the decoder was still catching up then: whoever asked waits from it.
  // The best path is the reading when the full search's does not come, so it must be there by
  // then too.
  Deadline due = noDeadline;
  if (fullReading) {
    due = deadlineAfter(settings_.fullSearchBudgetSeconds, began);
    if (askedAt) due = std::min(due, deadlineAfter(settings_.fullSearchBudgetSeconds, *askedAt));
  }
  findBestPath(due);
  std::optional<std::vector<DecodedWord>> full;
  if (fullReading) full = reader_->reading(*fullReading, due);
  {
    std::lock_guard lock(mutex_);
    ++finals_;
    if (full) ++fullSearchFinals_;
  }
  TranscriptionResult final = result(true, std::move(full));
  if (!final.runs.empty()) run_.recognised = true;
  if (run_.heard || !final.runs.empty()) transcriber_->results().yield(std::move(final));
  applyNewContext();
}

std::optional<PocketsphinxDecoder::OwnMean> PocketsphinxAnalyzer::carriedMeanMisfit() const {
  auto own = decoder_->ownCepstralMean(run_.held);
  if (!own || CepstralMeanStore::fits(*run_.carried, own->mean, own->frames, lent_.initialMean)) {
    return std::nullopt;
  }
  return own;
}

void PocketsphinxAnalyzer::startOverCold() {
  const auto began = std::chrono::steady_clock::now();
  decoder_->endUtterance();
  decoder_->restartCepstralMean(lent_.initialMean);
  decoder_->startUtterance();
  run_.frameOrigin =
      static_cast<std::int64_t>(run_.fed) - static_cast<std::int64_t>(run_.utteranceAt);
  {
    std::lock_guard lock(mutex_);
    heardTwice_ = true;
  }
  decoder_->process(run_.held);
  if (reader_) {
    // Its reading of the utterance begun so far is never asked for.
    reader_->endUtterance();
    reader_->restartFrom(lent_.initialMean);
    reader_->startUtterance();
    reader_->process(run_.held);
  }
  run_.fed += run_.held.size();
  // What the first decoding of the utterance cost, as a cold session counts it for its second.
  run_.decodingSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  run_.carried.reset();
}

void PocketsphinxAnalyzer::readOnFrom(const std::vector<float>& mean) {
  // The frames from here on are normalised by this mean; the utterance's end learns the mean of
  // those frames alone. The full search takes it at the same sample.
  decoder_->restartCepstralMean(mean);
  if (reader_) reader_->restartFrom(mean);
  run_.carried.reset();
}

bool PocketsphinxAnalyzer::followedByFullSearch() const {
  const TranscriptionOptions& options = transcriber_->options();
  return settings_.fullSearchBudgetSeconds > 0 && options.volatileResults &&
         !options.transcriptionConfidence;
}

bool PocketsphinxAnalyzer::readsWhole() const {
  const TranscriptionOptions& options = transcriber_->options();
  return settings_.readFinishedInputWhole && options.transcriptionConfidence &&
         !options.volatileResults;
}

void PocketsphinxAnalyzer::decodeWhole() {
  if (run_.whole.empty()) return;
  run_.utteranceAt = run_.position - run_.whole.size();
  // Each piece is a new stream, whose frames count from its first sample.
  run_.frameOrigin = -static_cast<std::int64_t>(run_.utteranceAt);
  decoder_->decodeWhole(run_.whole);
  run_.whole.clear();
  TranscriptionResult final = result(true);
  if (!final.runs.empty()) {
    run_.recognised = true;
    transcriber_->results().yield(std::move(final));
  }
  applyNewContext();
}

void PocketsphinxAnalyzer::findBestPath(Deadline due) {
  // The full search has found it already.
  if (transcriber_->options().transcriptionConfidence) return;
  if (run_.position <= run_.utteranceAt) return;
  // What a pair of the lattice's links cost on this machine so far is the estimate, a cautious
  // guess before the first (they took 150 to 300 ns here, the larger lattices' the more).
  static std::atomic<double> secondsPerPair{3e-7};
  const double pairs = decoder_->bestPathWork();
  if (pairs <= 0) return;
  const double left = std::chrono::duration<double>(remaining(due)).count();
  if (pairs * secondsPerPair.load() > std::min(settings_.bestPathBudgetSeconds, left)) return;
  const auto began = std::chrono::steady_clock::now();
  const bool found = decoder_->findBestPath(transcriber_->options().transcriptionConfidence);
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (found) secondsPerPair.store(took / pairs);
}

TranscriptionResult PocketsphinxAnalyzer::result(bool isFinal,
                                                 std::optional<std::vector<DecodedWord>> given) {
  const TranscriptionOptions& options = transcriber_->options();
  const bool posteriors = isFinal && options.transcriptionConfidence;
  const bool fromDecoder = !given;
  std::vector<DecodedWord> words = given ? std::move(*given) : decoder_->words(posteriors);
  if (words.empty() && fromDecoder) {
    // Some partial hypotheses come without a segmentation; their text is still the reading.
    std::string hypothesis = decoder_->hypothesis();
    std::size_t begin = 0;
    while (begin < hypothesis.size()) {
      const std::size_t end = std::min(hypothesis.find(' ', begin), hypothesis.size());
      if (end > begin) words.push_back({.text = hypothesis.substr(begin, end - begin)});
      begin = end + 1;
    }
    for (DecodedWord& word : words) word.startFrame = word.endFrame = -1;
  }
  TranscriptionResult result{.runs = {}, .isFinal = isFinal};
  for (const DecodedWord& word : words) {
    if (!result.runs.empty()) result.runs.push_back({.text = " "});
    TranscriptionRun run{.text = word.text};
    if (options.audioTimeRange && word.startFrame >= 0) {
      const auto seconds = [this](int frame) {
        const double sample =
            static_cast<double>(frame) * PocketsphinxDecoder::samplesPerFrame - run_.frameOrigin;
        return std::max(0.0, sample / PocketsphinxDecoder::sampleRate);
      };
      const double start = seconds(word.startFrame);
      const double end = std::max(start, seconds(word.endFrame + 1));
      run.timeRange = SpeechTimeRange{.start = start, .duration = end - start};
    }
    if (posteriors) run.confidence = word.posterior;
    result.runs.push_back(std::move(run));
  }
  return result;
}

}  // namespace nelva
