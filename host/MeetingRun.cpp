#include "MeetingRun.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "HostOutput.hpp"
#include "LinuxEngines.hpp"
#include "NelvaCore/Connectors/MeetingContextSelector.hpp"
#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/ModelPlan.hpp"
#include "NelvaCore/Engines/SherpaSpeakers.hpp"
#include "NelvaCore/Engines/TierEngines.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Meetings/Capture/BlockDiarizer.hpp"
#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "NelvaCore/Meetings/Notes/EchoFilter.hpp"
#include "NelvaCore/Meetings/Notes/LineJoiner.hpp"
#include "NelvaCore/Meetings/Notes/OllamaNotesModel.hpp"
#include "NelvaCore/Meetings/Notes/TranscriptImprover.hpp"
#include "NelvaCore/Meetings/Notes/TranscriptPass.hpp"
#include "NelvaCore/Meetings/Notes/VoiceMemory.hpp"
#include "NelvaCore/Meetings/Records/MeetingExport.hpp"
#include "NelvaCore/Meetings/Records/MeetingFolderLock.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"
#include "NelvaCore/Text/ZonedCalendar.hpp"
#include "PipelineMeetingDictation.hpp"
#include "PlainWords.hpp"

namespace nelva::host {

namespace fs = std::filesystem;

namespace {

using namespace exitStatus;

// The notes model when the local text model does not answer: every request fails at once with
// the reason, so the meeting is transcribed and saved without notes and without waiting.
class SkippedNotesModel final : public NotesModel {
 public:
  SkippedNotesModel(std::string name, std::string reason)
      : name_(std::move(name)), reason_(std::move(reason)) {}
  std::string name() const override { return name_; }
  void prepare() override { throw NelvaError::notImplemented(reason_); }
  std::string json(const std::string&, const std::string&, const std::string&, int) override {
    throw NelvaError::notImplemented(reason_);
  }

 private:
  std::string name_;
  std::string reason_;
};

// The notes model of a meeting that is being interrupted: once stop is requested, every new
// request fails at once, so that finishing takes only the step that runs.
class StoppableNotesModel final : public NotesModel {
 public:
  StoppableNotesModel(std::shared_ptr<NotesModel> model, std::stop_token stop)
      : model_(std::move(model)), stop_(std::move(stop)) {}
  std::string name() const override { return model_->name(); }
  void prepare() override {
    check();
    model_->prepare();
  }
  std::string json(const std::string& system, const std::string& user, const std::string& schema,
                   int maxTokens) override {
    check();
    return model_->json(system, user, schema, maxTokens);
  }

 private:
  void check() const {
    if (stop_.stop_requested()) throw NelvaError::notImplemented("the meeting was interrupted");
  }
  std::shared_ptr<NotesModel> model_;
  std::stop_token stop_;
};

// The speaker model of a meeting that is being interrupted: once stop is requested it hears
// nobody in a block, so the block diarizer takes the block for done with nothing in it and ends
// its track at once, keeping the speakers and turns found before. An error instead would make it
// drop the track's turns; an embedding has no such empty answer and fails.
class StoppableSpeakers final : public SpeakerBlockBackend {
 public:
  StoppableSpeakers(std::shared_ptr<SpeakerBlockBackend> backend, std::stop_token stop)
      : backend_(std::move(backend)), stop_(std::move(stop)) {}
  LocalDiarization diarize(std::span<const float> samples) override {
    return diarize(samples, std::nullopt);
  }
  LocalDiarization diarize(std::span<const float> samples, std::optional<int> speakers) override {
    if (stop_.stop_requested()) return {};
    return backend_->diarize(samples, speakers);
  }
  std::vector<float> embed(std::span<const float> samples) override {
    if (stop_.stop_requested()) throw NelvaError::notImplemented("the meeting was interrupted");
    return backend_->embed(samples);
  }

 private:
  std::shared_ptr<SpeakerBlockBackend> backend_;
  std::stop_token stop_;
};

// The after-meeting pass of a meeting that is being interrupted: it does not start.
class StoppableRefiner final : public MeetingTranscriptRefiner {
 public:
  StoppableRefiner(std::shared_ptr<MeetingTranscriptRefiner> refiner, std::stop_token stop)
      : refiner_(std::move(refiner)), stop_(std::move(stop)) {}
  std::optional<std::vector<TranscriptLine>> improve(const MeetingRecord& record,
                                                     const ChunkStore& store) const override {
    if (stop_.stop_requested()) return std::nullopt;
    return refiner_->improve(record, store);
  }

 private:
  std::shared_ptr<MeetingTranscriptRefiner> refiner_;
  std::stop_token stop_;
};

// The after-meeting pass over the host's engines: the Zipformer of the live Bangla dictations
// for the long pass, and the after-call Bangla engine of this machine's model plan (none when
// the plan has no such model here; the long pass then reads alone). It runs only when a live
// line is Bangla; a model that is missing then fails the pass, and the live lines stay.
std::shared_ptr<MeetingTranscriptRefiner> afterMeetingPass(
    const PipelineEngines& engines, const std::shared_ptr<DictationPipeline>& pipeline,
    const BanglaStackPaths& paths, std::stop_token stop) {
  auto zipformer = std::dynamic_pointer_cast<ZipformerEngine>(engines.bangla);
  if (!zipformer) return nullptr;
  const ModelPlan plan =
      ModelPlan::current(paths, ModelOverrides::fromEnvironment(processEnvironment()));
  auto afterCall = TierEngines::afterCall(plan.afterCall(), paths);
  auto improver = std::make_shared<TranscriptImprover>(
      longPassEngine(zipformer), pipeline, afterCall ? afterCallEngine(afterCall) : nullptr);
  improver->autoEnglish = std::make_shared<EnglishChunkRecognizer>("en-US");
  return std::make_shared<StoppableRefiner>(improver, std::move(stop));
}

// The Bangla dictations of the meeting, with the models they found missing kept, so that a
// Bangla meeting without its models can name them instead of ending as an empty document.
class ModelWatchingDictation final : public MeetingDictation {
 public:
  explicit ModelWatchingDictation(std::shared_ptr<MeetingDictation> dictation)
      : dictation_(std::move(dictation)) {}
  void begin(LanguageChoice choice, const std::string& appBundleID) override {
    dictation_->begin(choice, appBundleID);
  }
  void append(std::span<const float> samples) override { dictation_->append(samples); }
  void sentenceEnded(AudioRange range) override { dictation_->sentenceEnded(range); }
  PipelineReport finish() override {
    try {
      return dictation_->finish();
    } catch (const NelvaError& error) {
      if (error.kind() == NelvaError::Kind::modelMissing) {
        const std::lock_guard lock(mutex_);
        missing_.insert(error.text());
      }
      throw;
    }
  }
  std::string postProcess(const std::string& text, SpokenLanguage language) override {
    return dictation_->postProcess(text, language);
  }
  std::set<std::string> missing() const {
    const std::lock_guard lock(mutex_);
    return missing_;
  }

 private:
  std::shared_ptr<MeetingDictation> dictation_;
  mutable std::mutex mutex_;
  std::set<std::string> missing_;
};

std::optional<SpokenLanguage> fixedLanguage(MeetingLanguage language) {
  switch (language) {
    case MeetingLanguage::english: return SpokenLanguage::english;
    case MeetingLanguage::bangla: return SpokenLanguage::bangla;
    case MeetingLanguage::banglish: return std::nullopt;
  }
  return std::nullopt;
}

std::shared_ptr<ChunkTranscriber> makeTranscriber(MeetingLanguage language,
                                                  std::shared_ptr<MeetingDictation> dictation) {
  return std::make_shared<ChunkTranscriber>(
      ChunkTranscriber::Setup{.english = std::make_shared<EnglishChunkRecognizer>("en-US"),
                              .pipeline = std::move(dictation),
                              .segmenter = SpeechRegions{.threshold = 0.01f,
                                                         .minPause = 0.8,
                                                         .minSpeech = 0.3,
                                                         .maxUtterance = 25,
                                                         .padding = 0.2,
                                                         .padSplits = false},
                              .languageID = ChunkLanguageID(0.5, 0.8, 0.5, 0.4, 20),
                              .fixedLanguage = fixedLanguage(language),
                              .whisper = nullptr,
                              .whisperPrompt = std::nullopt});
}

// The notes' own updates, which say nothing new once the notes are known to be skipped.
bool aboutNotes(const MeetingUpdate& update) {
  if (update.as<MeetingUpdate::ChunkNotesReady>() || update.as<MeetingUpdate::NotesReady>())
    return true;
  if (const auto* status = update.as<MeetingUpdate::Status>()) {
    return status->status == MeetingStatus::writingNotes;
  }
  if (const auto* stage = update.as<MeetingUpdate::Finishing>()) {
    return stage->stage == MeetingFinishStage::minutes;
  }
  const auto* failure = update.as<MeetingUpdate::Failed>();
  if (!failure) return false;
  for (std::string_view prefix :
       {MeetingFailure::chunkNotes, MeetingFailure::sectionNotes, MeetingFailure::notes}) {
    if (failure->text.starts_with(prefix)) return true;
  }
  return false;
}

std::string describe(const MeetingUpdate& update, std::size_t chunkCount) {
  if (const auto* lines = update.as<MeetingUpdate::Lines>()) {
    return "transcribed chunk " + std::to_string(lines->chunk + 1) + " of " +
           std::to_string(chunkCount) + ": " + counted(lines->lines.size(), "line");
  }
  if (const auto* notes = update.as<MeetingUpdate::ChunkNotesReady>()) {
    return "notes of chunk " + std::to_string(notes->notes.chunk + 1) + ": " +
           counted(notes->notes.items.size(), "item");
  }
  if (const auto* stage = update.as<MeetingUpdate::Finishing>()) {
    return "finishing: " + spacedWords(toString(stage->stage));
  }
  if (const auto* status = update.as<MeetingUpdate::Status>()) {
    return "status: " + spacedWords(toString(status->status));
  }
  if (update.as<MeetingUpdate::NotesReady>()) return "notes written";
  if (const auto* failure = update.as<MeetingUpdate::Failed>()) return failure->text;
  return {};
}

std::string extension(MeetingExportKind kind) {
  switch (kind) {
    case MeetingExportKind::md: return ".md";
    case MeetingExportKind::txt: return ".txt";
    case MeetingExportKind::pdf: return ".pdf";
    case MeetingExportKind::json: return ".json";
    case MeetingExportKind::mail: return "-mail.txt";
  }
  return ".txt";
}

// A title as part of a file name: no folder separators, no control characters, none of the
// characters other systems refuse in names, no leading dot, at most 80 bytes of whole
// characters; "Meeting" when nothing is left.
std::string safeTitle(std::string_view title) {
  constexpr std::size_t maxBytes = 80;
  std::string safe;
  for (const char c : title) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f ||
        std::string_view("/\\:*?\"<>|").find(c) != std::string::npos) {
      safe += '-';
    } else {
      safe += c;
    }
  }
  if (safe.size() > maxBytes) {
    std::size_t cut = maxBytes;
    // Back to the first byte of a character, so that no character is cut in half.
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  const std::size_t first = safe.find_first_not_of(" .-");
  const std::size_t last = safe.find_last_not_of(' ');
  if (first == std::string::npos) return "Meeting";
  return safe.substr(first, last - first + 1);
}

// Whether every one of the indexes has been handled by the processor.
bool allProcessed(const MeetingRecord& record, const std::vector<std::int64_t>& indexes) {
  return std::ranges::all_of(indexes, [&record](std::int64_t index) {
    return std::ranges::find(record.processedChunks, index) != record.processedChunks.end();
  });
}

// The processor's helpers of the notes side.
MeetingProcessor::Helpers notesHelpers(const NotesWriter& writer) {
  return MeetingProcessor::Helpers{
      .contextBlock = MeetingContextSelector::promptBlock,
      .dropEchoes = [](const MeetingProcessor::Lines& l) { return EchoFilter::drop(l); },
      .joinLines = [](const MeetingProcessor::Lines& l) { return LineJoiner::join(l); },
      .changedLines =
          [](const MeetingProcessor::Lines& before, const MeetingProcessor::Lines& after) {
            return static_cast<std::int64_t>(TranscriptPass::changed(before, after));
          },
      .rewrite =
          [writer](const MeetingRecord& r, NotesLanguage language, MeetingTemplate kind,
                   bool retake, const std::optional<std::string>& context) {
            return writer.rewrite(r, language, kind, retake, context);
          }};
}

// The stored record of an interrupted meeting: what the processor saved last, marked so.
MeetingRecord keepAsInterrupted(const MeetingLibrary& library, const MeetingRecord& fallback,
                                ProgressLines& lines) {
  MeetingRecord record = library.load(fallback.id).value_or(fallback);
  record.status = MeetingStatus::interrupted;
  try {
    library.save(record);
  } catch (const std::exception& error) {
    lines.say(std::string("cannot mark the meeting as interrupted: ") + error.what());
  }
  return record;
}

// How long a finishing stage must last before it is shown, and how long the reading may go on
// without a line before one says so.
constexpr double stageShownAfterSeconds = 1.0;
constexpr double stillReadingEverySeconds = 10.0;

std::string chunksDone(const MeetingRecord& record, std::size_t chunkCount) {
  return std::to_string(record.processedChunks.size()) + " of " + counted(chunkCount, "chunk") +
         " transcribed";
}

}  // namespace

ProgressLines::ProgressLines(std::FILE* err)
    : err_(err), started_(std::chrono::steady_clock::now()), lastLine_(started_) {}

void ProgressLines::say(const std::string& line) {
  const std::lock_guard lock(mutex_);
  std::fputs(("nelva: " + line + "\n").c_str(), err_);
  std::fflush(err_);
  lastLine_ = std::chrono::steady_clock::now();
}

double ProgressLines::secondsSinceLastLine() const {
  const std::lock_guard lock(mutex_);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - lastLine_).count();
}

void ProgressLines::progress(const std::string& line) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, " (%.1f s)", seconds);
  say(line + elapsed);
}

std::string exportFileName(const MeetingRecord& record, MeetingExportKind kind) {
  const std::string day =
      ZonedCalendar::current().format(record.startedAt, "yyyy-MM-dd", ZonedCalendar::posixLocale);
  return day + " " + safeTitle(record.title) + " " + record.id + extension(kind);
}

fs::path writeExport(const MeetingRecord& record, MeetingExportKind kind, const fs::path& folder) {
  const fs::path to = folder / exportFileName(record, kind);
  switch (kind) {
    case MeetingExportKind::md:
      writeFileAtomically(to, MeetingExport::markdown(record, std::nullopt, true));
      break;
    case MeetingExportKind::txt:
      writeFileAtomically(to, MeetingExport::plainText(record, std::nullopt));
      break;
    case MeetingExportKind::pdf: MeetingExport::pdf(record, std::nullopt, to, true); break;
    case MeetingExportKind::json: writeFileAtomically(to, MeetingExport::json(record)); break;
    case MeetingExportKind::mail: writeFileAtomically(to, MeetingExport::followUp(record)); break;
  }
  return to;
}

int writeExports(const MeetingRecord& record, const std::vector<MeetingExportKind>& kinds,
                 const fs::path& folder, const std::optional<std::string>& whyNoNotes,
                 const std::function<void(const std::string&)>& say, std::FILE* out) {
  int status = succeeded;
  std::vector<std::string> titleOnly;
  for (MeetingExportKind kind : kinds) {
    try {
      const fs::path written = writeExport(record, kind, folder);
      std::fputs((std::string(toString(kind)) + ": " + written.string() + "\n").c_str(), out);
      if (kind == MeetingExportKind::txt || kind == MeetingExportKind::mail) {
        titleOnly.push_back(std::string(toString(kind)));
      }
    } catch (const std::exception& error) {
      say("cannot write the " + std::string(toString(kind)) + " export: " + error.what());
      status = failed;
    }
  }
  std::fflush(out);
  // The plain text and the follow-up mail carry the notes, not the transcript: without notes
  // they are a title and a footer, and an empty mail.
  if (!record.currentNotes() && !titleOnly.empty()) {
    std::string names;
    for (std::size_t at = 0; at < titleOnly.size(); ++at) {
      names += (at == 0 ? "" : " and ") + titleOnly[at];
    }
    say("the " + names + (titleOnly.size() == 1 ? " export holds" : " exports hold") +
        " no more than the title: they carry the meeting's notes, not its transcript, and it " +
        "has none (" + whyNoNotes.value_or("no notes were written") +
        "); the md, pdf and json exports hold the transcript");
  }
  return status;
}

int runMeetingProcessor(MeetingRecord start, const MeetingRunSettings& settings,
                        const MeetingFeed& feed, std::size_t chunkCount, std::stop_token stop,
                        ProgressLines& lines, std::FILE* out) {
  const BanglaStackPaths paths = BanglaStackPaths::fromEnvironment(processEnvironment());
  // What the library swallows and reports; the component's type name only when asked for.
  Diagnostics::setSink([&lines, stop, verbose = settings.verbose](const Diagnostics::Event& event) {
    if (stop.stop_requested()) return;  // what fails because of the interruption is no news
    lines.say((verbose ? std::string(event.component) + ": " : std::string()) +
              std::string(event.what) +
              (event.detail.empty() ? "" : ": " + std::string(event.detail)));
  });
  struct SinkReset {
    ~SinkReset() { Diagnostics::setSink({}); }
  } sinkReset;

  // An interruption is acknowledged the moment it comes; the run ends after the current step.
  const std::stop_callback acknowledge(
      stop, [&lines] { lines.say("stopping after the current chunk …"); });

  // The notes model is asked before the first chunk, so that a user without one knows at once.
  std::shared_ptr<NotesModel> notesModel =
      std::make_shared<OllamaNotesModel>(paths.ollamaModel, paths.ollamaURL);
  std::optional<std::string> notesSkipped;
  lines.progress("asking the text model " + paths.ollamaModel + " at " + paths.ollamaURL);
  try {
    notesModel->prepare();
  } catch (const std::exception& error) {
    notesSkipped = error.what();
    notesModel = std::make_shared<SkippedNotesModel>(paths.ollamaModel, *notesSkipped);
    lines.say("notes skipped: the text model did not answer (" + *notesSkipped +
              "); the meeting is transcribed and saved without notes");
  }
  notesModel = std::make_shared<StoppableNotesModel>(notesModel, stop);

  std::shared_ptr<SpeakerDiarizer> diarizer;
  // Voices are remembered only with the speaker models, which make them; the owner's voice is
  // never learnt here, since nothing tells which imported speaker the owner is.
  std::shared_ptr<VoiceMemory> voices;
  if (const SpeakerModelPaths speakerModels; speakerModels.available()) {
    // The stop goes on the model, not on the diarizer: the processor knows its block diarizer
    // by its type, and only through it hands over live blocks and takes the meeting-wide
    // speakers and their voices at the end.
    diarizer = std::make_shared<BlockDiarizer>(
        std::make_shared<StoppableSpeakers>(
            std::make_shared<SherpaSpeakers>(paths.python, speakerModels, 2, 0.5), stop),
        BlockDiarizer::Settings{});
    voices = std::make_shared<VoiceMemory>();
  } else {
    lines.say("speaker models not found in " + speakerModels.folder + ": one speaker per track");
    // Not wrapped: it has nothing to stop, and the processor knows it by its type and then reads
    // no whole track for it at the end (two hours of a track are 460 MB).
    diarizer = std::make_shared<ChannelOnlyDiarizer>();
  }

  auto library = std::make_shared<MeetingLibrary>();
  const fs::path folder = library->directory(start.id);
  // A meeting made by this run, whose folder holds nothing of the user's yet.
  const bool newMeeting = !fs::exists(folder);
  MeetingRecord record;
  std::vector<std::int64_t> fed;
  bool finished = false;
  std::set<std::string> missingModels;
  std::optional<MeetingFolderLock> folderLock;
  try {
    auto store = library->store(start.id);
    folderLock.emplace(folder);
    // The record is on disk before the first chunk, so that no run leaves audio without one.
    library->save(start);
    const PipelineEngines engines = linuxEngines(paths);
    auto pipeline = DictationPipeline::make(engines, PipelineSettings{});
    const auto refiner = afterMeetingPass(engines, pipeline, paths, stop);
    auto dictation = std::make_shared<ModelWatchingDictation>(
        std::make_shared<PipelineMeetingDictation>(pipeline));
    NotesWriter writer(notesModel);
    auto processor = MeetingProcessor::make(
        start, store, library, makeTranscriber(settings.language, dictation), writer, diarizer,
        voices, false, refiner, notesHelpers(writer), settings.reading);
    if (!settings.title.empty()) processor->setTitle(settings.title);

    // The progress thread wakes the waiting below at every update.
    std::mutex changed;
    std::condition_variable changes;
    const bool quietNotes = notesSkipped.has_value();
    OwnedTask progress([&, updates = processor->updates()](std::stop_token) {
      // A finishing stage is shown only once it has lasted a moment: most take none, and a row
      // of them in the same instant says nothing.
      std::optional<std::string> stage;
      Deadline stageShownAt = noDeadline;
      try {
        for (;;) {
          std::optional<MeetingUpdate> update;
          try {
            update = updates.next(stageShownAt);
          } catch (const NelvaError& error) {
            if (error.kind() != NelvaError::Kind::deadlineExceeded) throw;
            if (stage && !stop.stop_requested()) lines.progress(*stage);
            stage.reset();
            stageShownAt = noDeadline;
            continue;
          }
          if (!update) break;
          changes.notify_all();
          stage.reset();
          stageShownAt = noDeadline;
          if (stop.stop_requested()) continue;
          if (quietNotes && aboutNotes(*update)) continue;
          const std::string text = describe(*update, chunkCount);
          if (text.empty()) continue;
          if (update->as<MeetingUpdate::Finishing>()) {
            stage = text;
            stageShownAt = deadlineAfter(stageShownAfterSeconds);
            continue;
          }
          lines.progress(text);
          // Each chunk's lines as they are published, in order; the names are the ones known
          // now (speakers may be named at the end, and the transcript printed then is final).
          if (const auto* published = update->as<MeetingUpdate::Lines>()) {
            const MeetingRecord now = processor->record();
            for (const TranscriptLine& line : published->lines) {
              lines.say("  [" + formatMeetingTime(line.start) + "] " +
                        now.displayName(line.speaker) + ": " + line.text);
            }
          }
        }
      } catch (const std::exception& error) {
        lines.say(std::string("updates ended: ") + error.what());
      }
      changes.notify_all();
    });
    const std::stop_callback wake(stop, [&changes] { changes.notify_all(); });

    const std::size_t readers = std::min(settings.reading.readerCount(), chunkCount);
    lines.progress("meeting " + start.id + ": " + counted(chunkCount, "chunk") + ", read " +
                   (readers > 1 ? std::to_string(readers) + " at a time" : "one at a time"));
    fed = feed(*processor, *store, stop);
    // Every chunk handled before the meeting is finished: an interruption until then ends the
    // processor after its current chunk and leaves the others to a resume. Chunks read side by
    // side are published together at the end of their reading: until then a line now and then
    // says that the reading goes on.
    {
      std::unique_lock lock(changed);
      while (!stop.stop_requested() && !allProcessed(processor->record(), fed)) {
        changes.wait_for(lock, std::chrono::milliseconds(250));
        if (lines.secondsSinceLastLine() >= stillReadingEverySeconds && !stop.stop_requested()) {
          lines.progress("reading: " + chunksDone(processor->record(), chunkCount));
        }
      }
    }
    if (!stop.stop_requested()) {
      record =
          processor->finish(MeetingProcessor::Clock::now(), settings.notesLanguage, std::nullopt);
      progress.join();
      finished = record.status == MeetingStatus::ready && !stop.stop_requested();
    } else {
      record = processor->record();
    }
    missingModels = dictation->missing();
    processor.reset();
    progress.join();
    dictation.reset();
    pipeline.reset();
    if (settings.drainSharedTasks) TaskPool::shared().waitUntilIdle(deadlineAfter(30));
  } catch (const std::exception& error) {
    lines.say("meeting failed: " + plainError(error));
  }

  if (stop.stop_requested()) {
    const MeetingRecord kept =
        keepAsInterrupted(*library, record.id.empty() ? start : record, lines);
    lines.say("interrupted: the meeting is kept with what was stored (" +
              chunksDone(kept, chunkCount) + "); finish it with: nelva meeting resume " + start.id);
    return failed;
  }
  if (!finished) {
    if (fed.empty() && newMeeting) {
      // Nothing of the meeting was stored: the folder this run made is not a meeting.
      std::error_code ignored;
      if (!ChunkStore::hasAudio(folder)) fs::remove_all(folder, ignored);
    } else if (!fed.empty()) {
      const MeetingRecord kept =
          keepAsInterrupted(*library, record.id.empty() ? start : record, lines);
      lines.say("the meeting is kept as interrupted (" + chunksDone(kept, chunkCount) +
                "); finish it with: nelva meeting resume " + start.id);
    }
    return failed;
  }

  if (record.transcriptPass) {
    if (const auto* failure =
            std::get_if<TranscriptPassStatus::Failed>(&record.transcriptPass->value)) {
      lines.say("the after-meeting pass failed (" + failure->message +
                "); the live transcript is kept");
    }
  }
  if (!notesSkipped && !record.currentNotes())
    lines.say("notes skipped: the text model gave no notes");
  if (settings.language == MeetingLanguage::bangla && record.lines.empty() &&
      !missingModels.empty()) {
    // Nothing could be read: the meeting is kept for a resume once the models are there.
    std::string names;
    for (const std::string& name : missingModels) names += (names.empty() ? "" : ", ") + name;
    record.status = MeetingStatus::interrupted;
    record.processedChunks.clear();
    record.chunkNotes.clear();
    try {
      library->save(record);
    } catch (const std::exception& error) {
      lines.say(std::string("cannot keep the meeting for later: ") + error.what());
    }
    lines.say("no Bangla text: the Bangla models are missing; install " + names + " into " +
              paths.models + " (one folder per model, named so), then: nelva meeting resume " +
              record.id + " --language bangla");
    return failed;
  }
  for (const TranscriptLine& line : record.lines) {
    const std::string text = "[" + formatMeetingTime(line.start) + "] " +
                             record.displayName(line.speaker) + ": " + line.text + "\n";
    std::fputs(text.c_str(), out);
  }
  std::fputs(("meeting: " + library->directory(record.id).string() + "\n").c_str(), out);
  std::fflush(out);
  const std::optional<std::string> whyNoNotes =
      notesSkipped ? "the text model did not answer" : "the text model gave no notes";
  return writeExports(
      record, settings.exports, settings.out, whyNoNotes,
      [&lines](const std::string& line) { lines.say(line); }, out);
}

}  // namespace nelva::host
