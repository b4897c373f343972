#include "NelvaCore/Engines/ZipformerEngine.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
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

// Load fields serve a prepare when every field but the hotwords is the same and the hotwords
// are the same texts in the same order, in whatever normal form.
bool sameLoad(const Json& loaded, const Json& wanted) {
  Json loadedRest = loaded;
  Json wantedRest = wanted;
  loadedRest.erase("hotwords");
  wantedRest.erase("hotwords");
  if (loadedRest != wantedRest) return false;
  const auto texts = [](const Json& fields) {
    auto it = fields.find("hotwords");
    return it != fields.end() && it->is_array() ? it->get<std::vector<std::string>>()
                                                : std::vector<std::string>{};
  };
  return sameTexts(texts(loaded), texts(wanted));
}

constexpr std::string_view component = "ZipformerEngine";

}  // namespace

// One sentence of a dictation stream: readings are applied to it until its cut closes it.
struct ZipformerEngine::Sentence {
  std::string id = makeUUID();
  std::string lastText;
  bool closed = false;
};

// One dictation stream, from its start to its finish or cancel: the events handed out, the child
// the sidecar's recognition stream lives in, the open sentence and the audio not yet sent.
struct ZipformerEngine::DictationStream {
  AsyncStream<TranscriptEvent> events;
  std::uint64_t child = 0;
  std::shared_ptr<Sentence> sentence = std::make_shared<Sentence>();
  std::vector<float> pending;
  // From a successful "start" until finish or cancel: appended audio is collected.
  bool open = false;
};

ZipformerEngine::Configuration ZipformerEngine::Configuration::fromPaths(
    const BanglaStackPaths& paths) {
  return Configuration{.modelDirectory = paths.zipformerDirectory(),
                       .python = paths.python,
                       .shippedHotwords = paths.shippedHotwords};
}

ZipformerEngine::ZipformerEngine(Configuration configuration,
                                 SidecarLifecycle::ScriptLookup findScript)
    : configuration_(std::move(configuration)),
      lifecycle_(SidecarLifecycle::make({
          .modelDirectory = configuration_.modelDirectory,
          // The text names the model, not the folder the configuration happens to use.
          .modelName = std::string(modelName),
          .python = configuration_.python,
          // Checked on every load, an existing process included: the model may have been
          // removed.
          .isInstalled =
              [folder = configuration_.modelDirectory] {
                std::error_code error;
                return std::filesystem::exists(folder, error);
              },
          .gate = std::nullopt,
          .findScript = std::move(findScript),
          // A new hotword list, or a child that has gone (the load starts a new one), loads into
          // the same process.
          .keepProcess = true,
          .loadSeconds = configuration_.loadSeconds,
      })) {}

ZipformerEngine::~ZipformerEngine() {
  // A consumer still reading must see an end; the held process ends with its last reference.
  if (stream_) stream_->events.finish(CancellationError());
}

void ZipformerEngine::prepare(const RecognitionContext& context) {
  Json fields = {{"zipformer", configuration_.modelDirectory.string()},
                 {"beam", configuration_.beamSize},
                 {"hotwords_score", static_cast<double>(configuration_.hotwordsScore)},
                 {"hotwords", hotwordList(context)}};
  if (configuration_.shippedHotwords) fields["hotwords_file"] = *configuration_.shippedHotwords;
  lifecycle_->prepare(fields, sameLoad);
}

SidecarProcess::Reply ZipformerEngine::streamRequest(const DictationStream& stream,
                                                     const std::string& op, Json fields) {
  return lifecycle_->send(op, std::move(fields), deadlineAfter(configuration_.streamSeconds),
                          stream.child);
}

AsyncStream<TranscriptEvent> ZipformerEngine::start() {
  const std::optional<SidecarLifecycle::Loaded> loaded = lifecycle_->loaded();
  if (!loaded) throw NelvaError::engineNotReady();
  auto fresh = std::make_shared<DictationStream>();
  fresh->child = loaded->child;
  std::shared_ptr<DictationStream> previous;
  {
    std::lock_guard guard(lock_);
    previous = std::exchange(stream_, fresh);
    if (previous) {
      // The earlier stream ends normally; a reading still on its way belongs to it alone.
      previous->events.finish();
      previous->sentence->closed = true;
    }
  }

  try {
    streamRequest(*fresh, "start");
  } catch (...) {
    std::lock_guard guard(lock_);
    // Nobody will read the stream that is not handed out; the earlier one stays as it was.
    fresh->events.finish();
    if (stream_ == fresh) stream_ = previous;
    throw;
  }
  std::lock_guard guard(lock_);
  fresh->open = true;
  return fresh->events;
}

std::optional<ZipformerEngine::Batch> ZipformerEngine::takeBatchLocked(
    const std::shared_ptr<DictationStream>& stream) {
  if (stream->pending.empty()) return std::nullopt;
  return Batch{.stream = stream,
               .sentence = stream->sentence,
               .samples = std::exchange(stream->pending, {})};
}

void ZipformerEngine::append(std::span<const float> samples) {
  // Without a sidecar nothing is sent: the audio waits in the buffer.
  const bool held = hasSidecar();
  std::optional<Batch> batch;
  {
    std::lock_guard guard(lock_);
    if (!stream_ || !stream_->open) return;
    stream_->pending.insert(stream_->pending.end(), samples.begin(), samples.end());
    const auto chunk = static_cast<std::size_t>(std::max(configuration_.chunk, 0));
    if (held && stream_->pending.size() >= chunk) batch = takeBatchLocked(stream_);
  }
  if (batch) send(std::move(*batch));
}

void ZipformerEngine::send(Batch batch) {
  std::optional<std::string> reading;
  try {
    reading = SidecarProcess::text(
        streamRequest(*batch.stream, "audio", {{"pcm", SidecarProcess::encode(batch.samples)}}),
        "text");
  } catch (const std::exception& error) {
    Diagnostics::report(component, "audio request failed; that audio is lost", error.what());
    return;
  }
  if (!reading) return;
  std::lock_guard guard(lock_);
  Sentence& sentence = *batch.sentence;
  // A reading of a sentence that has been closed meanwhile belongs to that sentence, which its
  // cut has already settled.
  if (sentence.closed) {
    Diagnostics::report(component, "reading of a closed sentence dropped");
    return;
  }
  if (*reading == sentence.lastText || Unicode::canonicallyEqual(*reading, sentence.lastText)) {
    return;
  }
  sentence.lastText = *reading;
  batch.stream->events.yield(
      TranscriptEvent::makeVolatile(segment(sentence.id, sentence.lastText, false)));
}

std::optional<Segment> ZipformerEngine::endSentence() {
  const bool held = hasSidecar();
  std::shared_ptr<DictationStream> stream;
  std::shared_ptr<Sentence> sentence;
  std::optional<Batch> batch;
  {
    std::lock_guard guard(lock_);
    if (!stream_ || !stream_->open || !held) return std::nullopt;
    stream = stream_;
    sentence = stream->sentence;
    batch = takeBatchLocked(stream);
  }
  if (batch) send(std::move(*batch));

  std::optional<std::string> reading;
  try {
    reading = SidecarProcess::text(streamRequest(*stream, "cut"), "text");
  } catch (const std::exception& error) {
    Diagnostics::report(component, "sentence cut failed; the last reading stands", error.what());
  }

  std::lock_guard guard(lock_);
  // Closed meanwhile by another cut, or by a new start.
  if (sentence->closed) return std::nullopt;
  Segment settled = segment(sentence->id, reading ? *reading : sentence->lastText, true);
  sentence->closed = true;
  stream->events.yield(TranscriptEvent::makeFinal(settled));
  stream->sentence = std::make_shared<Sentence>();
  return settled;
}

void ZipformerEngine::finish() {
  const bool held = hasSidecar();
  std::shared_ptr<DictationStream> stream;
  std::optional<Batch> batch;
  {
    std::lock_guard guard(lock_);
    if (!stream_) return;
    if (!stream_->open || !held) {
      // Nothing to send for a stream that is not open, or without a sidecar; its events end.
      stream_->events.finish();
      stream_.reset();
      return;
    }
    stream = stream_;
    batch = takeBatchLocked(stream);
  }
  if (batch) send(std::move(*batch));
  {
    std::lock_guard guard(lock_);
    // A new stream has begun meanwhile; this one was ended by it.
    if (stream_ != stream) return;
    stream->open = false;
  }

  std::optional<std::string> reading;
  try {
    reading = SidecarProcess::text(streamRequest(*stream, "finish"), "text");
  } catch (...) {
    std::lock_guard guard(lock_);
    stream->events.finish(std::current_exception());
    if (stream_ == stream) stream_.reset();
    throw;
  }

  std::lock_guard guard(lock_);
  const Sentence& sentence = *stream->sentence;
  stream->events.yield(TranscriptEvent::makeFinal(
      segment(sentence.id, reading ? *reading : sentence.lastText, true)));
  stream->events.finish();
  if (stream_ == stream) stream_.reset();
}

void ZipformerEngine::cancel() {
  const bool held = hasSidecar();
  std::shared_ptr<DictationStream> stream;
  bool open = false;
  {
    std::lock_guard guard(lock_);
    stream = stream_;
    open = stream && stream->open && held;
  }
  if (!stream) return;
  if (open) {
    try {
      streamRequest(*stream, "cancel");
    } catch (const std::exception& error) {
      // The stream is dropped here whatever the sidecar says.
      Diagnostics::report(component, "cancel request failed", error.what());
    }
  }
  std::lock_guard guard(lock_);
  stream->open = false;
  stream->pending.clear();
  stream->events.finish(CancellationError());
  if (stream_ == stream) stream_.reset();
}

void ZipformerEngine::shutdown() { lifecycle_->shutdown(); }

std::vector<PassToken> ZipformerEngine::longPass(std::span<const float> samples) {
  if (!lifecycle_->loaded()) throw NelvaError::engineNotReady();

  SidecarProcess::Reply reply;
  {
    // Whole recordings travel as a file, not as base64 inside a request line; the file goes
    // when the request has ended, answered or not.
    SidecarSampleFile file(samples);
    const double recording = static_cast<double>(samples.size()) / 16000.0;
    reply = lifecycle_->send("longpass", {{"f32", file.path().string()}},
                             deadlineAfter(configuration_.longPassSeconds + 2 * recording));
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

std::optional<SidecarProcess::Reply> ZipformerEngine::liveRequest(const std::string& op,
                                                                  Json fields) {
  // Live captions rely on the engine having been prepared; without that they are silent.
  if (!lifecycle_->loaded()) return std::nullopt;
  try {
    return lifecycle_->send(op, std::move(fields), deadlineAfter(configuration_.liveSeconds));
  } catch (const std::exception& error) {
    Diagnostics::report(component, "live caption request failed", error.what());
    return std::nullopt;
  }
}

std::optional<std::string> ZipformerEngine::liveAudio(std::span<const float> samples,
                                                      const std::string& key) {
  const auto reply =
      liveRequest("laudio", {{"key", key}, {"pcm", SidecarProcess::encode(samples)}});
  return reply ? SidecarProcess::text(*reply, "text") : std::nullopt;
}

std::optional<std::string> ZipformerEngine::liveCut(const std::string& key) {
  const auto reply = liveRequest("lcut", {{"key", key}});
  return reply ? SidecarProcess::text(*reply, "text") : std::nullopt;
}

void ZipformerEngine::liveEnd() {
  // Live captions end with the recording whatever the sidecar says.
  liveRequest("lend", Json::object());
}

std::vector<Word> ZipformerEngine::words(std::string_view text) {
  std::vector<Word> result;
  for (std::string_view piece : Unicode::splitAtWhitespace(text)) {
    result.push_back(Word{.text = std::string(piece)});
  }
  return result;
}

std::optional<std::vector<std::string>> ZipformerEngine::loadedHotwords() const {
  const std::optional<Json> fields = lifecycle_->lastLoadFields();
  if (!fields) return std::nullopt;
  return fields->at("hotwords").get<std::vector<std::string>>();
}

bool ZipformerEngine::hasSidecar() const { return lifecycle_->sidecar() != nullptr; }

std::size_t ZipformerEngine::waitingPrepares() const { return lifecycle_->waitingPrepares(); }

Segment ZipformerEngine::segment(const std::string& id, std::string_view text, bool isFinal) {
  return Segment{
      .id = id, .words = words(text), .language = SpokenLanguage::bangla, .isFinal = isFinal};
}

}  // namespace nelva
