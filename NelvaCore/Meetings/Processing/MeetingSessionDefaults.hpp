#pragma once

// What a host hands the meeting session (MeetingSession.hpp) on this machine, so that every host
// runs a meeting the same way: the meeting's language as the session's settings, the number of
// readers from NELVA_MEETING_READERS, the notes, speaker and after-call engines from the data
// folder's models and the environment with the library's tuning, and the two feeds (the chunks
// of imported files, each stored as it is cut; the stored chunks of an interrupted meeting).
//
//   MeetingSession::Settings settings{.fixedLanguage = MeetingSession::fixedLanguage(language),
//                                     .reading = MeetingSession::readingFromEnvironment(env)};
//   MeetingSession::Engines engines{.pipeline = [&] { return myEngines(paths); },
//                                   .notes = MeetingSession::notesModel(paths),
//                                   .speakers = MeetingSession::speakerModel(paths, speakers),
//                                   .afterCall = MeetingSession::afterCallEngine(paths)};
//   MeetingSession::Feed feed = MeetingSession::importFeed(files);
//
// Thread contract: the functions keep no state and run on any thread. The feeds run on the
// session's calling thread; the import feed reads (and converts) the files again, the stored feed
// reads the meeting's folder; neither waits on anything else. afterCallEngine's factory reads the
// machine's facts and the environment when it is called.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/SherpaSpeakers.hpp"
#include "NelvaCore/Foundation/Date.hpp"
#include "NelvaCore/Foundation/Environment.hpp"
#include "NelvaCore/Foundation/SpeechTypes.hpp"
#include "NelvaCore/Meetings/Capture/ImportFiles.hpp"
#include "NelvaCore/Meetings/Processing/MeetingLanguage.hpp"
#include "NelvaCore/Meetings/Processing/MeetingSession.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "NelvaCore/Meetings/Records/MeetingListHelpers.hpp"

namespace nelva {

namespace MeetingSession {

// The language every chunk is read in; none for Banglish, whose chunks each get theirs by the
// language vote.
std::optional<SpokenLanguage> fixedLanguage(MeetingLanguage language);
// The notes language a meeting of that language gets when none is asked for.
NotesLanguageChoice notesLanguage(MeetingLanguage language);

// How many readers read the chunks side by side: NELVA_MEETING_READERS when it is a whole number
// from 1 to 256, else the processor's default (by cores and memory). Throws
// std::invalid_argument naming the variable for any other text.
MeetingProcessor::ReadingSettings readingFromEnvironment(const Environment& environment);

// The local text model that writes the notes (the Ollama server and model of `paths`).
std::shared_ptr<NotesModel> notesModel(const BanglaStackPaths& paths);
// The speaker model when its files are there (with the meeting's tuning: two threads, clusters
// cut at 0.5); none, for one speaker per track, when they are not.
std::shared_ptr<SpeakerBlockBackend> speakerModel(const BanglaStackPaths& paths,
                                                  const SpeakerModelPaths& models);
// The after-meeting pass's Bangla engine of this machine's model plan (its tier and the
// environment's overrides), made when the session asks for it.
std::function<std::shared_ptr<IndicTranscribeEngine>()> afterCallEngine(
    const BanglaStackPaths& paths);

// Whether a notes model's failure means that nothing answered at its address (rather than an
// answer that was wrong).
bool nothingAnswered(std::string_view why);

// The start record of a meeting made from imported files: a new identifier, the title (or
// "Meeting" when it is empty, as a meeting without a record is listed), started at `startedAt`.
MeetingRecord importedRecord(const std::string& title, Date startedAt);

// The files' chunks, cut again (the import is the caller's, counted before the run) and each
// written to the store as it is cut, then submitted; a chunk the store refuses is submitted with
// its audio (the processor reports the failure). Stops cutting once stop is requested; what was
// handed on so far is the meeting's, for a resume. The files must outlive the feed.
Feed importFeed(MeetingImport::ImportFiles& files);
// The stored chunks of the meeting's folder, read one by one and submitted as stored; a chunk that
// cannot be read is passed to `unreadable` (with its index and why) and left out.
Feed storedFeed(std::filesystem::path folder, std::vector<ChunkStore::Entry> entries,
                std::function<void(std::int64_t index, const std::string& why)> unreadable);

}  // namespace MeetingSession

}  // namespace nelva
