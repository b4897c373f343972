#include "NelvaCore/Meetings/Processing/MeetingSession.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <utility>

#include "NelvaCore/Dictation/DictationPipeline.hpp"
#include "NelvaCore/Engines/ZipformerEngine.hpp"
#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"
#include "NelvaCore/Foundation/TaskPool.hpp"
#include "NelvaCore/Meetings/Capture/BlockDiarizer.hpp"
#include "NelvaCore/Meetings/Capture/EnglishChunkRecognizer.hpp"
#include "NelvaCore/Meetings/Capture/MeetingTuning.hpp"
#include "NelvaCore/Meetings/Capture/PipelineMeetingDictation.hpp"
#include "NelvaCore/Meetings/Notes/EchoFilter.hpp"
#include "NelvaCore/Meetings/Notes/LineJoiner.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "NelvaCore/Meetings/Notes/TranscriptImprover.hpp"
#include "NelvaCore/Meetings/Notes/TranscriptPass.hpp"
#include "NelvaCore/Meetings/Notes/VoiceMemory.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingFolderLock.hpp"

namespace nelva::MeetingSession {

namespace {

namespace fs = std::filesystem;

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

// The after-meeting pass over the caller's engines: the Zipformer of the live Bangla dictations
// for the long pass, and the after-call Bangla engine (none: the long pass reads alone). It runs
// only when a live line is Bangla; a model that is missing then fails the pass, and the live
// lines stay.
std::shared_ptr<MeetingTranscriptRefiner> afterMeetingPass(
    const PipelineEngines& pipelineEngines, const Engines& engines,
    const std::shared_ptr<DictationPipeline>& pipeline, std::stop_token stop) {
  auto zipformer = std::dynamic_pointer_cast<ZipformerEngine>(pipelineEngines.bangla);
  if (!zipformer) return nullptr;
  auto afterCall = engines.afterCall ? engines.afterCall() : nullptr;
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

// Whether every one of the indexes has been handled by the processor.
bool allProcessed(const MeetingRecord& record, const std::vector<std::int64_t>& indexes) {
  return std::ranges::all_of(indexes, [&record](std::int64_t index) {
    return std::ranges::find(record.processedChunks, index) != record.processedChunks.end();
  });
}

// The processor's helpers of the notes side.
MeetingProcessor::Helpers notesHelpers(const NotesWriter& writer, const Engines& engines) {
  return MeetingProcessor::Helpers{
      .contextBlock = engines.contextBlock,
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
                                std::optional<std::string>& keepFailure) {
  MeetingRecord record = library.load(fallback.id).value_or(fallback);
  record.status = MeetingStatus::interrupted;
  try {
    library.save(record);
  } catch (const std::exception& error) {
    keepFailure = error.what();
  }
  return record;
}

// Passes the processor's updates on as Events::update describes, until the stream ends.
void passUpdatesOn(const AsyncStream<MeetingUpdate>& updates, const MeetingRecord& names,
                   const Settings& settings, const Events& events, bool quietNotes,
                   const std::stop_token& stop, const std::function<void()>& changed) {
  // A finishing stage is passed on only once it has lasted a moment: most take none, and a row
  // of them in the same instant says nothing.
  std::optional<MeetingUpdate> stage;
  Deadline stageShownAt = noDeadline;
  auto show = [&](const MeetingUpdate& update, const MeetingRecord* now) {
    if (events.update) events.update(update, now);
  };
  try {
    for (;;) {
      std::optional<MeetingUpdate> update;
      try {
        update = updates.next(stageShownAt);
      } catch (const NelvaError& error) {
        if (error.kind() != NelvaError::Kind::deadlineExceeded) throw;
        if (stage && !stop.stop_requested()) show(*stage, nullptr);
        stage.reset();
        stageShownAt = noDeadline;
        continue;
      }
      if (!update) break;
      changed();
      stage.reset();
      stageShownAt = noDeadline;
      if (stop.stop_requested()) continue;
      if (quietNotes && aboutNotes(*update)) continue;
      if (update->as<MeetingUpdate::Finishing>()) {
        stage = std::move(update);
        stageShownAt = deadlineAfter(settings.stageShownAfterSeconds);
        continue;
      }
      if (update->as<MeetingUpdate::Lines>()) {
        show(*update, &names);
      } else {
        show(*update, nullptr);
      }
    }
  } catch (const std::exception& error) {
    if (events.updatesEnded) events.updatesEnded(error.what());
  }
  changed();
}

}  // namespace

ChunkTranscriber::Setup transcriberSetup(std::optional<SpokenLanguage> fixedLanguage,
                                         std::shared_ptr<MeetingDictation> dictation) {
  return MeetingTuning{}.transcriberSetup(std::make_shared<EnglishChunkRecognizer>("en-US"),
                                          std::move(dictation), fixedLanguage);
}

Result run(MeetingRecord start, const Settings& settings, const Engines& engines,
           const std::shared_ptr<MeetingLibrary>& library, const Feed& feed, std::size_t chunkCount,
           std::stop_token stop, const Events& events) {
  Result result;
  // The notes model is asked before the first chunk, so that a user without one knows at once.
  std::shared_ptr<NotesModel> notesModel = engines.notes;
  if (events.askingNotesModel) events.askingNotesModel();
  try {
    notesModel->prepare();
  } catch (const std::exception& error) {
    result.notesSkipped = error.what();
    notesModel = std::make_shared<SkippedNotesModel>(notesModel->name(), *result.notesSkipped);
    if (events.notesSkipped) events.notesSkipped(*result.notesSkipped);
  }
  notesModel = std::make_shared<StoppableNotesModel>(notesModel, stop);

  std::shared_ptr<SpeakerDiarizer> diarizer;
  // Voices are remembered only with the speaker models, which make them; the owner's voice is
  // never learnt here, since nothing tells which imported speaker the owner is.
  std::shared_ptr<VoiceMemory> voices;
  if (engines.speakers) {
    // The stop goes on the model, not on the diarizer: the processor knows its block diarizer
    // by its type, and only through it hands over live blocks and takes the meeting-wide
    // speakers and their voices at the end.
    diarizer = std::make_shared<BlockDiarizer>(
        std::make_shared<StoppableSpeakers>(engines.speakers, stop), BlockDiarizer::Settings{});
    voices = std::make_shared<VoiceMemory>();
  } else {
    if (events.oneSpeakerPerTrack) events.oneSpeakerPerTrack();
    // Not wrapped: it has nothing to stop, and the processor knows it by its type and then reads
    // no whole track for it at the end (two hours of a track are 460 MB).
    diarizer = std::make_shared<ChannelOnlyDiarizer>();
  }

  const fs::path folder = library->directory(start.id);
  // A meeting made by this run, whose folder holds nothing of the user's yet.
  const bool newMeeting = !fs::exists(folder);
  MeetingRecord record;
  std::vector<std::int64_t> fed;
  bool finished = false;
  std::optional<MeetingFolderLock> folderLock;
  try {
    auto store = library->store(start.id);
    folderLock.emplace(folder);
    // The record is on disk before the first chunk, so that no run leaves audio without one.
    library->save(start);
    const PipelineEngines pipelineEngines = engines.pipeline();
    auto pipeline = DictationPipeline::make(pipelineEngines, PipelineSettings{});
    const auto refiner = afterMeetingPass(pipelineEngines, engines, pipeline, stop);
    auto dictation = std::make_shared<ModelWatchingDictation>(
        std::make_shared<PipelineMeetingDictation>(pipeline));
    NotesWriter writer(notesModel);
    auto processor = MeetingProcessor::make(
        start, store, library,
        std::make_shared<ChunkTranscriber>(transcriberSetup(settings.fixedLanguage, dictation)),
        writer, diarizer, voices, false, refiner, notesHelpers(writer, engines), settings.reading);
    if (!settings.title.empty()) processor->setTitle(settings.title);

    // The update thread wakes the waiting below at every update.
    std::mutex changed;
    std::condition_variable changes;
    const bool quietNotes = result.notesSkipped.has_value();
    // The update thread never touches the processor, which ends under it: the lines are named
    // as the start record names their speakers (the names found at the end come with the final
    // record).
    OwnedTask progress([&, updates = processor->updates(), names = start](std::stop_token) {
      passUpdatesOn(updates, names, settings, events, quietNotes, stop,
                    [&changes] { changes.notify_all(); });
    });
    const std::stop_callback wake(stop, [&changes] { changes.notify_all(); });

    if (events.started) events.started(std::min(settings.reading.readerCount(), chunkCount));
    fed = feed(*processor, *store, stop);
    // Every chunk handled before the meeting is finished: an interruption until then ends the
    // processor after its current chunk and leaves the others to a resume. Chunks read side by
    // side are published together at the end of their reading.
    {
      std::unique_lock lock(changed);
      while (!stop.stop_requested() && !allProcessed(processor->record(), fed)) {
        changes.wait_for(lock, std::chrono::milliseconds(250));
        if (events.reading && !stop.stop_requested()) events.reading(processor->record());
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
    result.missingModels = dictation->missing();
    processor.reset();
    progress.join();
    dictation.reset();
    pipeline.reset();
    if (settings.drainSharedTasks) TaskPool::shared().waitUntilIdle(deadlineAfter(30));
  } catch (const std::exception&) {
    result.failure = std::current_exception();
  }

  const MeetingRecord& last = record.id.empty() ? start : record;
  if (stop.stop_requested()) {
    result.outcome = Outcome::interrupted;
    result.record = keepAsInterrupted(*library, last, result.keepFailure);
    return result;
  }
  if (!finished) {
    if (fed.empty() && newMeeting) {
      // Nothing of the meeting was stored: the folder this run made is not a meeting.
      std::error_code ignored;
      if (!ChunkStore::hasAudio(folder)) fs::remove_all(folder, ignored);
    }
    if (fed.empty()) {
      result.outcome = Outcome::failed;
      result.record = last;
    } else {
      result.outcome = Outcome::keptUnfinished;
      result.record = keepAsInterrupted(*library, last, result.keepFailure);
    }
    return result;
  }
  result.record = std::move(record);
  result.outcome = Outcome::ready;
  if (settings.fixedLanguage == SpokenLanguage::bangla && result.record.lines.empty() &&
      !result.missingModels.empty()) {
    // Nothing could be read: the meeting is kept for a resume once the models are there.
    result.outcome = Outcome::modelsMissing;
    result.record.status = MeetingStatus::interrupted;
    result.record.processedChunks.clear();
    result.record.chunkNotes.clear();
    try {
      library->save(result.record);
    } catch (const std::exception& error) {
      result.keepFailure = error.what();
    }
  }
  return result;
}

}  // namespace nelva::MeetingSession
