#include "NelvaCore/Engines/ZipformerEngine.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/HotwordExporter.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

namespace {

// The dictionary's hotword lines, then the context's own hotwords that are not among them, in
// the context's order (a hotword given twice is sent twice).
std::vector<std::string> hotwordList(const RecognitionContext& context) {
  std::vector<std::string> list = HotwordExporter::lines(context.dictionary);
  Unicode::CanonicalTextSet lines;
  for (const std::string& line : list) lines.insert(line);
  for (const std::string& hotword : context.hotwords) {
    if (!lines.contains(hotword)) list.push_back(hotword);
  }
  return list;
}

bool sameTexts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const std::string& x, const std::string& y) {
                      return x == y || Unicode::canonicallyEqual(x, y);
                    });
}

}  // namespace

ZipformerEngine::Configuration ZipformerEngine::Configuration::fromPaths(
    const BanglaStackPaths& paths) {
  return Configuration{.modelDirectory = paths.zipformerDirectory(),
                       .python = paths.python,
                       .shippedHotwords = paths.shippedHotwords};
}

ZipformerEngine::ZipformerEngine(Configuration configuration,
                                 SidecarLifecycle::ScriptLookup findScript)
    : configuration_(std::move(configuration)),
      findScript_(std::move(findScript)),
      segmentID_(makeUUID()) {}

ZipformerEngine::~ZipformerEngine() {
  // A consumer still reading must see an end; the held process ends with its last reference.
  if (continuation_) continuation_->finish(CancellationError());
}

void ZipformerEngine::prepare(const RecognitionContext& context) {
  // One load at a time: a second prepare waits for the first and then looks again.
  auto turn = prepareTurn_.take(lock_, [this] { loading_.reset(); });
  prepareInTurn(context);
}

void ZipformerEngine::prepareInTurn(const RecognitionContext& context) {
  std::vector<std::string> hotwords = hotwordList(context);
  std::shared_ptr<SidecarProcess> held;
  std::optional<std::vector<std::string>> loaded;
  std::uint64_t shutdowns;
  {
    std::lock_guard guard(lock_);
    held = sidecar_;
    loaded = loadedHotwords_;
    shutdowns = shutdowns_;
  }
  if (held && held->isRunning() && loaded && sameTexts(*loaded, hotwords)) return;

  // Checked on every load, an existing process included: the model may have been removed.
  std::error_code error;
  if (!std::filesystem::exists(configuration_.modelDirectory, error)) {
    throw NelvaError::modelMissing(modelName);
  }
  const auto script = findScript_ ? findScript_() : BanglaStackPaths::sidecarScript();
  if (!script) throw NelvaError::modelMissing("nelva_sidecar.py");

  // The process is kept across reloads: a new hotword list, or a process that has exited (the
  // request starts it again), loads into the same one.
  const bool fresh = !held;
  std::shared_ptr<SidecarProcess> target =
      fresh ? std::make_shared<SidecarProcess>(configuration_.python, *script) : held;
  {
    std::lock_guard guard(lock_);
    // A shutdown since this prepare began wins: nothing is loaded for it.
    if (shutdowns_ != shutdowns) return;
    loading_ = target;
  }

  Json fields = {{"zipformer", configuration_.modelDirectory.string()},
                 {"beam", configuration_.beamSize},
                 {"hotwords_score", static_cast<double>(configuration_.hotwordsScore)},
                 {"hotwords", hotwords}};
  if (configuration_.shippedHotwords) fields["hotwords_file"] = *configuration_.shippedHotwords;
  try {
    target->request("load", std::move(fields));
  } catch (...) {
    // A new process is dropped; one held before stays, with the hotwords it had.
    if (fresh) target->terminate();
    throw;
  }

  {
    std::lock_guard guard(lock_);
    loadedHotwords_ = std::move(hotwords);
    if (shutdowns_ == shutdowns) {
      sidecar_ = std::move(target);
      return;
    }
  }
  // Answered, but a shutdown came meanwhile: as if it had come just after this prepare.
  target->terminate();
}

AsyncStream<TranscriptEvent> ZipformerEngine::start() {
  std::unique_lock guard(lock_);
  std::shared_ptr<SidecarProcess> held = sidecar_;
  if (!held) throw NelvaError::engineNotReady();
  if (continuation_) {
    continuation_->finish();
    continuation_.reset();
  }
  AsyncStream<TranscriptEvent> stream;
  continuation_ = stream;
  segmentID_ = makeUUID();
  lastText_.clear();
  pending_.clear();
  const std::uint64_t mine = ++stream_;
  ++sentence_;
  guard.unlock();

  try {
    held->request("start");
  } catch (...) {
    guard.lock();
    // Nobody will read the stream that is not handed out.
    if (stream_ == mine && continuation_ && *continuation_ == stream) {
      continuation_->finish();
      continuation_.reset();
    }
    throw;
  }
  guard.lock();
  if (stream_ == mine) streamOpen_ = true;
  return stream;
}

std::optional<ZipformerEngine::Batch> ZipformerEngine::takeBatchLocked() {
  if (!sidecar_ || pending_.empty()) return std::nullopt;
  return Batch{.sidecar = sidecar_, .samples = std::exchange(pending_, {}), .sentence = sentence_};
}

void ZipformerEngine::append(std::span<const float> samples) {
  std::optional<Batch> batch;
  {
    std::lock_guard guard(lock_);
    if (!streamOpen_) return;
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    const auto chunk = static_cast<std::size_t>(std::max(configuration_.chunk, 0));
    if (pending_.size() >= chunk) batch = takeBatchLocked();
  }
  if (batch) send(std::move(*batch));
}

void ZipformerEngine::send(Batch batch) {
  std::optional<std::string> reading;
  try {
    const auto reply =
        batch.sidecar->request("audio", {{"pcm", SidecarProcess::encode(batch.samples)}});
    reading = SidecarProcess::text(reply, "text");
  } catch (const std::exception&) {
    return;  // that audio is lost; no event
  }
  if (!reading) return;
  std::lock_guard guard(lock_);
  // A reading of a sentence that has been closed meanwhile belongs to that sentence, which its
  // cut has already settled.
  if (sentence_ != batch.sentence) return;
  if (*reading == lastText_ || Unicode::canonicallyEqual(*reading, lastText_)) return;
  lastText_ = *reading;
  if (continuation_) {
    continuation_->yield(TranscriptEvent::makeVolatile(segment(segmentID_, lastText_, false)));
  }
}

std::optional<Segment> ZipformerEngine::endSentence() {
  std::shared_ptr<SidecarProcess> held;
  std::optional<Batch> batch;
  std::uint64_t mine;
  {
    std::lock_guard guard(lock_);
    if (!streamOpen_ || !sidecar_) return std::nullopt;
    held = sidecar_;
    batch = takeBatchLocked();
    mine = sentence_;
  }
  if (batch) send(std::move(*batch));

  std::optional<std::string> reading;
  try {
    reading = SidecarProcess::text(held->request("cut"), "text");
  } catch (const std::exception&) {
    // The sentence keeps its last volatile reading.
  }

  std::lock_guard guard(lock_);
  if (sentence_ != mine) return std::nullopt;  // closed meanwhile by another cut or a new start
  Segment settled = segment(segmentID_, reading ? *reading : lastText_, true);
  if (continuation_) continuation_->yield(TranscriptEvent::makeFinal(settled));
  segmentID_ = makeUUID();
  lastText_.clear();
  ++sentence_;
  return settled;
}

void ZipformerEngine::finish() {
  std::unique_lock guard(lock_);
  if (!streamOpen_ || !sidecar_) {
    if (continuation_) {
      continuation_->finish();
      continuation_.reset();
    }
    return;
  }
  std::shared_ptr<SidecarProcess> held = sidecar_;
  std::optional<Batch> batch = takeBatchLocked();
  const std::uint64_t mine = stream_;
  guard.unlock();
  if (batch) send(std::move(*batch));

  guard.lock();
  if (stream_ != mine) return;  // a new stream has begun meanwhile; this one was ended by it
  streamOpen_ = false;
  guard.unlock();

  std::optional<std::string> reading;
  try {
    reading = SidecarProcess::text(held->request("finish"), "text");
  } catch (...) {
    guard.lock();
    if (stream_ == mine && continuation_) {
      continuation_->finish(std::current_exception());
      continuation_.reset();
    }
    throw;
  }

  guard.lock();
  if (stream_ != mine) return;
  if (continuation_) {
    continuation_->yield(
        TranscriptEvent::makeFinal(segment(segmentID_, reading ? *reading : lastText_, true)));
    continuation_->finish();
    continuation_.reset();
  }
}

void ZipformerEngine::cancel() {
  std::unique_lock guard(lock_);
  const std::uint64_t mine = stream_;
  std::shared_ptr<SidecarProcess> held = streamOpen_ ? sidecar_ : nullptr;
  guard.unlock();
  if (held) {
    try {
      held->request("cancel");
    } catch (const std::exception&) {
      // The stream is dropped here whatever the sidecar says.
    }
  }
  guard.lock();
  if (stream_ != mine) return;
  streamOpen_ = false;
  pending_.clear();
  if (continuation_) {
    continuation_->finish(CancellationError());
    continuation_.reset();
  }
}

void ZipformerEngine::shutdown() {
  std::shared_ptr<SidecarProcess> held;
  std::shared_ptr<SidecarProcess> loading;
  {
    std::lock_guard guard(lock_);
    held = std::move(sidecar_);
    sidecar_.reset();
    loading = loading_;
    ++shutdowns_;
  }
  if (held) held->terminate();
  if (loading && loading != held) loading->terminate();
}

std::vector<PassToken> ZipformerEngine::longPass(std::span<const float> samples) {
  std::shared_ptr<SidecarProcess> held;
  {
    std::lock_guard guard(lock_);
    held = sidecar_;
  }
  if (!held) throw NelvaError::engineNotReady();

  SidecarProcess::Reply reply;
  {
    // Whole recordings travel as a file, not as base64 inside a request line; the file goes
    // when the request has ended, answered or not.
    SidecarSampleFile file(samples);
    reply = held->request("longpass", {{"f32", file.path().string()}});
  }

  const Json object = SidecarProcess::object(reply);
  std::vector<std::string> tokens;
  if (auto it = object.find("tokens"); it != object.end() && it->is_array()) {
    const bool allTexts =
        std::all_of(it->begin(), it->end(), [](const Json& token) { return token.is_string(); });
    if (allTexts) {
      for (const Json& token : *it) tokens.push_back(token.get<std::string>());
    }
  }
  std::vector<double> times;
  if (auto it = object.find("times"); it != object.end() && it->is_array()) {
    for (const Json& time : *it) {
      if (time.is_number()) times.push_back(time.get<double>());
    }
  }

  std::vector<PassToken> result;
  const std::size_t count = std::min(tokens.size(), times.size());
  result.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    result.push_back(PassToken{.text = std::move(tokens[i]), .time = times[i]});
  }
  return result;
}

std::optional<std::string> ZipformerEngine::liveAudio(std::span<const float> samples,
                                                      const std::string& key) {
  std::shared_ptr<SidecarProcess> held;
  {
    std::lock_guard guard(lock_);
    held = sidecar_;
  }
  if (!held) return std::nullopt;
  try {
    return SidecarProcess::text(
        held->request("laudio", {{"key", key}, {"pcm", SidecarProcess::encode(samples)}}), "text");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> ZipformerEngine::liveCut(const std::string& key) {
  std::shared_ptr<SidecarProcess> held;
  {
    std::lock_guard guard(lock_);
    held = sidecar_;
  }
  if (!held) return std::nullopt;
  try {
    return SidecarProcess::text(held->request("lcut", {{"key", key}}), "text");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void ZipformerEngine::liveEnd() {
  std::shared_ptr<SidecarProcess> held;
  {
    std::lock_guard guard(lock_);
    held = sidecar_;
  }
  if (!held) return;
  try {
    held->request("lend");
  } catch (const std::exception&) {
    // Live captions end with the recording whatever the sidecar says.
  }
}

std::vector<Word> ZipformerEngine::words(std::string_view text) {
  std::vector<Word> result;
  for (std::string_view piece : Unicode::splitAtWhitespace(text)) {
    result.push_back(Word{.text = std::string(piece)});
  }
  return result;
}

std::optional<std::vector<std::string>> ZipformerEngine::loadedHotwords() const {
  std::lock_guard guard(lock_);
  return loadedHotwords_;
}

bool ZipformerEngine::hasSidecar() const {
  std::lock_guard guard(lock_);
  return sidecar_ != nullptr;
}

std::size_t ZipformerEngine::waitingPrepares() const {
  std::lock_guard guard(lock_);
  return prepareTurn_.waiting();
}

Segment ZipformerEngine::segment(const std::string& id, std::string_view text, bool isFinal) const {
  return Segment{
      .id = id, .words = words(text), .language = SpokenLanguage::bangla, .isFinal = isFinal};
}

}  // namespace nelva
