#include "tests/Support/ScriptedSpeechEngines.hpp"

#include <utility>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"

namespace nelva::testing {

ScriptedStreamingEngine::ScriptedStreamingEngine(SpokenLanguage language,
                                                 std::vector<std::string> words,
                                                 std::size_t samplesPerWord)
    : language_(language),
      samplesPerWord_(samplesPerWord == 0 ? 1 : samplesPerWord),
      script_(words.begin(), words.end()) {}

void ScriptedStreamingEngine::hear(std::vector<std::string> words) {
  std::lock_guard lock(mutex_);
  for (auto& word : words) script_.push_back(std::move(word));
}

void ScriptedStreamingEngine::failPrepare(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  prepareFailure_ = std::move(error);
}

void ScriptedStreamingEngine::failStart(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  startFailure_ = std::move(error);
}

void ScriptedStreamingEngine::failNextFinish(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  finishFailure_ = std::move(error);
}

void ScriptedStreamingEngine::failStream(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  open_->stream.finish(std::move(error));
  open_.reset();
}

ScriptedStreamingEngine::Counts ScriptedStreamingEngine::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<RecognitionContext> ScriptedStreamingEngine::contexts() const {
  std::lock_guard lock(mutex_);
  return contexts_;
}

bool ScriptedStreamingEngine::isPrepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

bool ScriptedStreamingEngine::isStreamOpen() const {
  std::lock_guard lock(mutex_);
  return open_.has_value();
}

std::size_t ScriptedStreamingEngine::wordsLeft() const {
  std::lock_guard lock(mutex_);
  return script_.size();
}

void ScriptedStreamingEngine::prepare(const RecognitionContext& context) {
  {
    std::lock_guard lock(mutex_);
    ++counts_.prepares;
  }
  // Loading is where a real engine waits; other calls may run meanwhile.
  prepareGate_.pass();
  std::lock_guard lock(mutex_);
  if (prepareFailure_) std::rethrow_exception(prepareFailure_);
  prepared_ = true;
  contexts_.push_back(context);
}

AsyncStream<TranscriptEvent> ScriptedStreamingEngine::start() {
  std::lock_guard lock(mutex_);
  ++counts_.starts;
  if (!prepared_) throw NelvaError::engineNotReady();
  if (startFailure_) std::rethrow_exception(startFailure_);
  // Starting over an open stream drops the old utterance, as cancel would.
  if (open_) open_->stream.finish(CancellationError());
  open_.emplace();
  open_->session = ++sessions_;
  open_->segmentID = makeUUID();
  return open_->stream;
}

void ScriptedStreamingEngine::append(std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  ++counts_.appends;
  if (!open_) {
    counts_.samplesDropped += samples.size();
    return;
  }
  counts_.samplesHeard += samples.size();
  open_->pending += samples.size();
  while (open_->pending >= samplesPerWord_) {
    open_->pending -= samplesPerWord_;
    if (hearWord(*open_, samplesPerWord_)) {
      open_->stream.yield(TranscriptEvent::makeVolatile(segment(*open_, false)));
    }
  }
}

void ScriptedStreamingEngine::finish() {
  std::uint64_t session;
  {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    ++counts_.finishes;
    session = open_->session;
  }
  finishGate_.pass();
  std::lock_guard lock(mutex_);
  // A cancel or a new start may have run while this call waited: that stream is not ours.
  if (!open_ || open_->session != session) return;
  Open open = std::move(*open_);
  open_.reset();
  if (finishFailure_) {
    std::exception_ptr failure = std::exchange(finishFailure_, nullptr);
    open.stream.finish(failure);
    std::rethrow_exception(failure);
  }
  flush(open);
  if (!open.words.empty()) open.stream.yield(TranscriptEvent::makeFinal(segment(open, true)));
  open.stream.finish();
}

void ScriptedStreamingEngine::cancel() {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  ++counts_.cancels;
  open_->stream.finish(CancellationError());
  open_.reset();
}

std::optional<Segment> ScriptedStreamingEngine::closeSentence() {
  std::lock_guard lock(mutex_);
  if (!open_) return std::nullopt;
  ++counts_.endSentences;
  flush(*open_);
  Segment sentence = segment(*open_, true);
  open_->stream.yield(TranscriptEvent::makeFinal(sentence));
  open_->segmentID = makeUUID();
  open_->words.clear();
  return sentence;
}

bool ScriptedStreamingEngine::hearWord(Open& open, std::size_t samples) {
  const double start = static_cast<double>(open.position) / nelvaSampleRate;
  open.position += samples;
  if (script_.empty()) return false;
  open.words.push_back(Word{.text = std::move(script_.front()),
                            .start = start,
                            .end = static_cast<double>(open.position) / nelvaSampleRate,
                            .confidence = std::nullopt});
  script_.pop_front();
  return true;
}

void ScriptedStreamingEngine::flush(Open& open) {
  if (open.pending == 0) return;
  hearWord(open, open.pending);
  open.pending = 0;
}

Segment ScriptedStreamingEngine::segment(const Open& open, bool isFinal) const {
  return Segment{
      .id = open.segmentID, .words = open.words, .language = language_, .isFinal = isFinal};
}

ScriptedBatchEngine::ScriptedBatchEngine(SpokenLanguage language, Loading loading)
    : language_(language), loading_(loading) {}

void ScriptedBatchEngine::answer(std::string reading) {
  std::lock_guard lock(mutex_);
  answers_.push_back(Answer{.reading = std::move(reading), .failure = nullptr});
}

void ScriptedBatchEngine::answerFailure(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  answers_.push_back(Answer{.reading = {}, .failure = std::move(error)});
}

void ScriptedBatchEngine::failPrepare(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  prepareFailure_ = std::move(error);
}

void ScriptedBatchEngine::unload() {
  std::lock_guard lock(mutex_);
  loaded_ = false;
}

std::vector<ScriptedBatchEngine::Request> ScriptedBatchEngine::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int ScriptedBatchEngine::prepares() const {
  std::lock_guard lock(mutex_);
  return prepares_;
}

int ScriptedBatchEngine::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

void ScriptedBatchEngine::load() {
  if (loaded_) return;
  if (prepareFailure_) std::rethrow_exception(prepareFailure_);
  loaded_ = true;
  ++loads_;
}

void ScriptedBatchEngine::prepare() {
  std::lock_guard lock(mutex_);
  ++prepares_;
  load();
}

Segment ScriptedBatchEngine::transcribe(std::span<const float> samples,
                                        const RecognitionContext& context) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(
        Request{.samples = std::vector<float>(samples.begin(), samples.end()), .context = context});
    if (!loaded_) {
      if (loading_ == Loading::requiresPrepare) throw NelvaError::engineNotReady();
      load();
    }
  }
  // Recognising is where a real engine waits.
  transcribeGate_.pass();
  std::lock_guard lock(mutex_);
  Answer answer;
  if (!answers_.empty()) {
    answer = std::move(answers_.front());
    answers_.pop_front();
  }
  if (answer.failure) std::rethrow_exception(answer.failure);
  return Segment{
      .id = makeUUID(), .words = wordsOf(answer.reading), .language = language_, .isFinal = true};
}

std::vector<Word> wordsOf(const std::string& reading) {
  std::vector<Word> words;
  std::string current;
  const auto close = [&] {
    if (current.empty()) return;
    words.push_back(Word{.text = std::move(current), .start = 0, .end = 0, .confidence = {}});
    current.clear();
  };
  for (char c : reading) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      close();
    } else {
      current += c;
    }
  }
  close();
  return words;
}

}  // namespace nelva::testing
