#pragma once

// One meeting carried through the meeting processor, whether its chunks come from imported files
// or from its own folder (a resume): the notes model asked once before the first chunk (one that
// does not answer is said at once, and the meeting goes on without notes), speakers by the
// speaker model when there is one (else one speaker per track), the chunks handed on by the
// caller's feed, and the end: finished with notes, or, once stop is requested, the processor
// closed after its current step and the meeting kept as interrupted with everything stored so
// far, for a resume. While it runs, the meeting's folder is locked (MeetingFolderLock), and its
// record is on disk before the first chunk. A Bangla meeting whose models are missing is kept
// for a resume once they are there. The engines are the caller's to give; the session wraps them
// so that a stop ends their work early.
//
//   MeetingSession::Engines engines{
//       .pipeline = [&] { return myEngines(paths); },
//       .notes = std::make_shared<OllamaNotesModel>(model, url),
//       .speakers = nullptr,                                     // one speaker per track
//       .afterCall = [&] { return TierEngines::afterCall(plan.afterCall(), paths); },
//       .contextBlock = MeetingContextSelector::promptBlock};
//   MeetingSession::Events events{.update = [](const MeetingUpdate& u, auto*) { show(u); }};
//   auto result = MeetingSession::run(record, {}, engines, library, feed, 3, stop, events);
//   if (result.outcome == MeetingSession::Outcome::ready) export(result.record);
//
// Thread contract: run blocks the calling thread until the meeting is done (as long as the
// engines take; the shared task pool is waited for up to 30 s when asked). The events come from
// the calling thread, except `update`, which comes from a thread of the session's own, one call
// at a time and in order; no lock of the session is held while an event runs.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "NelvaCore/Dictation/PipelineTypes.hpp"
#include "NelvaCore/Engines/IndicTranscribeEngine.hpp"
#include "NelvaCore/Engines/SpeakerBlockBackend.hpp"
#include "NelvaCore/Meetings/Capture/ChunkTranscriber.hpp"
#include "NelvaCore/Meetings/Notes/ContextItem.hpp"
#include "NelvaCore/Meetings/Notes/NotesModel.hpp"
#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Meetings/Records/MeetingListHelpers.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"

namespace nelva::MeetingSession {

struct Settings {
  // The language of every chunk; none: each chunk's by the language vote (Banglish).
  std::optional<SpokenLanguage> fixedLanguage = SpokenLanguage::english;
  NotesLanguageChoice notesLanguage = NotesLanguageChoice::english;
  std::string title;                          // empty: the record's own, or the notes' one
  MeetingProcessor::ReadingSettings reading;  // how many readers read chunks ahead
  // Whether the run waits for the shared task pool to be idle before it returns, as a process
  // that ends after the meeting must; a server that goes on serving answers at once instead.
  bool drainSharedTasks = true;
  // How long a finishing stage must last before it is passed on.
  double stageShownAfterSeconds = 1.0;
};

// The caller's engines. The two factories run once the folder is locked and the record saved;
// what they throw fails the run as any step does.
struct Engines {
  std::function<PipelineEngines()> pipeline;      // the dictation pipeline's, for Bangla chunks
  std::shared_ptr<NotesModel> notes;              // asked once (prepare) before the first chunk
  std::shared_ptr<SpeakerBlockBackend> speakers;  // none: one speaker per track
  // The after-call Bangla engine of the after-meeting pass, when the pipeline's Bangla engine is
  // a Zipformer; none from it: the long pass reads alone.
  std::function<std::shared_ptr<IndicTranscribeEngine>()> afterCall;
  // The background block of the final notes' prompt from the chosen items.
  std::function<std::optional<std::string>(const std::vector<ContextItem>&)> contextBlock;
};

// What the caller shows; every member may be empty.
struct Events {
  std::function<void()> askingNotesModel;                    // before it is asked
  std::function<void(const std::string& why)> notesSkipped;  // it did not answer
  std::function<void()> oneSpeakerPerTrack;                  // there is no speaker model
  std::function<void(std::size_t readers)> started;          // before the feed runs
  // Each update worth showing: none once stop is requested, none about notes once they are
  // skipped, a finishing stage only once it has lasted stageShownAfterSeconds with no other
  // update since. `now` names the speakers of a Lines update (the start record: names found at
  // the end come with the final record), null for the others.
  std::function<void(const MeetingUpdate& update, const MeetingRecord* now)> update;
  std::function<void(const std::string& why)> updatesEnded;  // the update stream failed
  // While the fed chunks are read, about four times a second, with the record as it stands; not
  // once stop is requested.
  std::function<void(const MeetingRecord& now)> reading;
};

// Hands the meeting's chunks to the processor in order and returns their indexes; ends early
// (with what was handed on so far) once stop is requested. A chunk the feed writes to the store
// (the processor's own, so that the two keep one index) is submitted as stored.
using Feed = std::function<std::vector<std::int64_t>(MeetingProcessor& processor, ChunkStore& store,
                                                     std::stop_token stop)>;

enum class Outcome {
  ready,           // finished; `record` is the finished meeting
  interrupted,     // stop was requested: kept as interrupted with what was stored
  keptUnfinished,  // not finished, with chunks handed on: kept as interrupted
  failed,          // not finished, nothing handed on: a folder this run made is removed again
  modelsMissing,   // Bangla without text because its models are missing: kept for a resume
};

struct Result {
  Outcome outcome = Outcome::failed;
  MeetingRecord record;        // as finished or as kept; the start record when nothing ran
  std::exception_ptr failure;  // the step that failed, if one did
  std::optional<std::string> notesSkipped;  // why the notes model was skipped
  std::set<std::string> missingModels;      // the Bangla models found missing
  std::optional<std::string> keepFailure;   // why the kept record could not be saved
};

// The meeting transcriber with the library's tuning (MeetingTuning's defaults) and no Whisper.
ChunkTranscriber::Setup transcriberSetup(std::optional<SpokenLanguage> fixedLanguage,
                                         std::shared_ptr<MeetingDictation> dictation);

// Runs the meeting from `start` (saved before the first chunk) to its end; chunkCount is how
// many chunks the feed hands on, for the readers. Throws nothing that a step throws: that is the
// result's failure.
Result run(MeetingRecord start, const Settings& settings, const Engines& engines,
           const std::shared_ptr<MeetingLibrary>& library, const Feed& feed, std::size_t chunkCount,
           std::stop_token stop, const Events& events);

}  // namespace nelva::MeetingSession
