/*
 * Turns a meeting's language, the environment and the machine's model files into the settings,
 * engines and feeds that a session run takes. The engine functions are called before the run,
 * except that the after-call one returns a factory which works out the model plan when invoked.
 * The feeds are likewise closures: the session later calls them with its processor, store and stop
 * token, and they return the indexes of the chunks they submitted.
 */
#include "NelvaCore/Meetings/Processing/MeetingSessionDefaults.hpp"

#include <charconv>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "NelvaCore/Engines/ModelPlan.hpp"
#include "NelvaCore/Engines/TierEngines.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/OllamaNotesModel.hpp"

namespace nelva::MeetingSession {

namespace {

// The speaker model's tuning for a meeting: threads of its own, and the distance at which two
// voices are one speaker.
constexpr int speakerThreads = 2;
constexpr double speakerClusterThreshold = 0.5;

constexpr std::size_t mostReaders = 256;

// Thrown out of the import's cutting when the meeting is stopped.
struct FeedStopped {};

}  // namespace

std::optional<SpokenLanguage> fixedLanguage(MeetingLanguage language) {
  switch (language) {
    case MeetingLanguage::english: return SpokenLanguage::english;
    case MeetingLanguage::bangla: return SpokenLanguage::bangla;
    case MeetingLanguage::banglish: return std::nullopt;
  }
  // Reached only by a value outside the enumerators; leaving out a default label lets compilers
  // warn when a new language has no case.
  return std::nullopt;
}

NotesLanguageChoice notesLanguage(MeetingLanguage language) {
  switch (language) {
    case MeetingLanguage::english: return NotesLanguageChoice::english;
    case MeetingLanguage::bangla: return NotesLanguageChoice::bangla;
    case MeetingLanguage::banglish: return NotesLanguageChoice::banglish;
  }
  return NotesLanguageChoice::english;
}

MeetingProcessor::ReadingSettings readingFromEnvironment(const Environment& environment) {
  const auto found = environment.find("NELVA_MEETING_READERS");
  if (found == environment.end() || found->second.empty()) return {};
  std::size_t readers = 0;
  const std::string& text = found->second;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), readers);
  // The whole text must be consumed: "12" passes, "12x" parses as 12 but stops at the x, and "300"
  // parses fully but exceeds the limit. A sign, a leading space or an overflowing number is
  // refused too.
  if (error != std::errc() || end != text.data() + text.size() || readers < 1 ||
      readers > mostReaders) {
    throw std::invalid_argument("NELVA_MEETING_READERS must be a whole number from 1 to " +
                                std::to_string(mostReaders) + ", not " + text);
  }
  return {.readers = readers};
}

std::shared_ptr<NotesModel> notesModel(const BanglaStackPaths& paths) {
  return std::make_shared<OllamaNotesModel>(paths.ollamaModel, paths.ollamaURL);
}

std::shared_ptr<SpeakerBlockBackend> speakerModel(const BanglaStackPaths& paths,
                                                  const SpeakerModelPaths& models) {
  if (!models.available()) return nullptr;
  return std::make_shared<SherpaSpeakers>(paths.python, models, speakerThreads,
                                          speakerClusterThreshold);
}

std::function<std::shared_ptr<IndicTranscribeEngine>()> afterCallEngine(
    const BanglaStackPaths& paths) {
  // The paths are copied, so the factory stays usable after the caller's object is gone.
  return [paths] {
    const ModelPlan plan =
        ModelPlan::current(paths, ModelOverrides::fromEnvironment(processEnvironment()));
    return TierEngines::afterCall(plan.afterCall(), paths);
  };
}

bool nothingAnswered(std::string_view why) { return why.find("connect") != std::string::npos; }

MeetingRecord importedRecord(const std::string& title, Date startedAt) {
  return MeetingRecord{.id = makeUUID(),
                       .title = title.empty() ? "Meeting" : title,
                       .startedAt = startedAt,
                       .source = MeetingSource::imported};
}

Feed importFeed(MeetingImport::ImportFiles& files) {
  return [&files](MeetingProcessor& processor, ChunkStore& store, std::stop_token stop) {
    std::vector<std::int64_t> fed;
    try {
      files.cut([&](MeetingChunk chunk) {
        // Throwing is how the callback leaves the cutting loop. The check comes before the write,
        // so a stop seen at the third chunk leaves two submitted and the third neither stored nor
        // submitted.
        if (stop.stop_requested()) throw FeedStopped{};
        bool stored = true;
        try {
          store.write(chunk);
        } catch (const std::exception&) {
          stored = false;
        }
        processor.submit(chunk, stored);
        // Added even when the write failed, since the chunk was still submitted.
        fed.push_back(chunk.index);
      });
    } catch (const FeedStopped&) {
      // What was handed on so far is the meeting's: a resume finishes it.
    }
    return fed;
  };
}

Feed storedFeed(std::filesystem::path folder, std::vector<ChunkStore::Entry> entries,
                std::function<void(std::int64_t index, const std::string& why)> unreadable) {
  return [folder = std::move(folder), entries = std::move(entries),
          unreadable = std::move(unreadable)](MeetingProcessor& processor, ChunkStore&,
                                              std::stop_token stop) {
    // Chunks are only read here, so a store opened on the folder serves and the session's own goes
    // unused.
    const ChunkStore stored(folder);
    std::vector<std::int64_t> fed;
    for (const ChunkStore::Entry& entry : entries) {
      if (stop.stop_requested()) break;
      // Reading and submitting share one handler: a failure of either is reported for this entry,
      // its index stays out of the result, and the loop goes on.
      try {
        processor.submit(stored.read(entry), true);
        fed.push_back(entry.index);
      } catch (const std::exception& error) {
        if (unreadable) unreadable(entry.index, error.what());
      }
    }
    return fed;
  };
}

}  // namespace nelva::MeetingSession
