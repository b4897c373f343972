#pragma once

// Writes a meeting's notes with a language model: short notes per chunk while the meeting runs,
// a selection per section of about ten minutes, and the final notes (merged, checked against
// the notes they came from, owners and due dates re-derived from the transcript, translated
// when the notes language is not English).
//
//   NotesWriter writer(std::make_shared<OllamaNotesModel>("gemma4:e2b", url));
//   writer.domain = profile.notesBackground;                    // optional
//   ChunkNotes chunk = writer.chunkNotes(7, 210, 240, lines, record.speakerNames, earlier);
//   MeetingNotes notes = writer.merge(record.chunkNotes, record.userNotes, record.template_,
//                                     NotesLanguage::bangla, false, false, context);
//   record.apply(notes);
//
// Every prompt goes to the model through NotesModel::json (NotesPrompts.hpp holds the texts);
// the model always writes English. A reply that holds no usable JSON object is an empty answer,
// never an error; an error of the model (NotesModel::json) ends the operation and reaches the
// caller unchanged, and only translation falls back and asks again.
//
// Thread contract: a value type whose copies share the models (copying copies the pointers).
// The operations that ask the model (chunkNotes, section, merge, translate) block for as long as
// the model's calls do (OllamaNotesModel: at most its total time limit per request) and touch no
// shared state, so copies may be used from several threads at once; keeping chunk notes in
// order is the caller's business. Everything static is a pure function.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Notes/NotesModel.hpp"
#include "NelvaCore/Meetings/Records/MeetingNotes.hpp"
#include "NelvaCore/Meetings/Records/MeetingRecord.hpp"
#include "NelvaCore/Meetings/Records/MeetingTemplate.hpp"
#include "NelvaCore/Meetings/Records/NoteItem.hpp"
#include "NelvaCore/Meetings/Records/TranscriptLine.hpp"
#include "NelvaCore/Meetings/Records/UserNote.hpp"

namespace nelva {

// Speaker label to the name the user gave it (a record's speakerNames); a label without an entry
// is shown as itself.
using SpeakerNameMap = std::map<std::string, std::string>;

class NotesWriter {
 public:
  struct Weekday {
    std::string_view english;  // lower case
    std::string_view bangla;
  };
  // Saturday first, as the Bangladeshi week starts.
  static constexpr std::array<Weekday, 7> weekdays{{{"saturday", "শনিবার"},
                                                    {"sunday", "রবিবার"},
                                                    {"monday", "সোমবার"},
                                                    {"tuesday", "মঙ্গলবার"},
                                                    {"wednesday", "বুধবার"},
                                                    {"thursday", "বৃহস্পতিবার"},
                                                    {"friday", "শুক্রবার"}}};

  // Chunks per live section: section k holds the chunks whose index / 20 is k.
  static constexpr std::int64_t sectionSize() { return 20; }
  // From this many chunk note items on, the final notes are built from the sections.
  static constexpr std::size_t sectionThreshold = 60;
  // The window of a re-take of a stored meeting, in seconds.
  static constexpr double retakeWindow = 180;

  // Throws std::invalid_argument for a null model.
  explicit NotesWriter(std::shared_ptr<NotesModel> model);

  // Answers every prompt, and the translation prompts when there is no translator or it fails.
  const std::shared_ptr<NotesModel>& model() const { return model_; }

  // Chunk notes are written only for chunks whose spoken lines hold at least this many words.
  int minWords = 6;
  // Background about the note taker; when not empty it opens the chunk prompt's user text and
  // follows the background context in the final-notes prompt.
  std::optional<std::string> domain;
  // A second model that answers the translation prompts first (may be null).
  std::shared_ptr<NotesModel> translator;

  // ---------------------------------------------------------------------------------------------
  // Chunk notes

  // The notes of one chunk: `lines` are the chunk's transcript lines in order, `previous` the
  // note items of the chunks just before (oldest first). Without enough spoken words the model
  // is not asked and the notes are empty with `ms` 0. Owners and due dates come from
  // assignments() over the spoken lines.
  ChunkNotes chunkNotes(std::int64_t chunk, double start, double end,
                        const std::vector<TranscriptLine>& lines, const SpeakerNameMap& names,
                        const std::vector<NoteItem>& previous) const;
  // The system text for a window of `window` seconds.
  static std::string chunkSystem(double window);
  // The notes of a chunk reply; every note gets a time snapped to `lineTimes` (the start times
  // of the chunk's spoken lines).
  static std::vector<NoteItem> parseChunk(std::string_view reply, double start, double end,
                                          const std::vector<double>& lineTimes);

  // ---------------------------------------------------------------------------------------------
  // Section notes

  // The notes of section `index` made of `chunks` (in chunk order): every decision, action and
  // question, and the points the model picks. Without notes the model is not asked.
  ChunkNotes section(std::int64_t index, const std::vector<ChunkNotes>& chunks) const;
  // True when the chunk notes hold at least sectionThreshold items in all.
  static bool useSections(const std::vector<ChunkNotes>& chunks);
  // The number of windows of `window` seconds that make about ten minutes (at least 1).
  static std::int64_t sectionSize(double window);
  // The positions (0-based, ascending, distinct, below `count`) a selection reply names; none
  // when the reply has no "keep" array.
  static std::optional<std::vector<std::size_t>> parseSelection(std::string_view reply,
                                                                std::size_t count);

  // ---------------------------------------------------------------------------------------------
  // Final notes

  // The final notes of a meeting from its chunk (or section) notes and the user's typed notes:
  // merged by the model, checked (supported, checkedMinutes, deduplicated) and, for another
  // language, translated. `context` is the background block chosen for the meeting. Without
  // notes and typed notes the model is not asked and the notes are empty ("Meeting").
  MeetingNotes merge(const std::vector<ChunkNotes>& chunkNotes,
                     const std::vector<UserNote>& userNotes, MeetingTemplate meetingTemplate,
                     NotesLanguage language, bool micOnly, bool inPerson,
                     const std::optional<std::string>& context) const;
  // The notes block of the final-notes prompt: one line per note item and per typed note,
  // ordered by time.
  static std::string mergeInput(const std::vector<ChunkNotes>& chunkNotes,
                                const std::vector<UserNote>& userNotes);
  // The final-notes user text: context, domain (each when not empty) and "Notes:\n" + input.
  static std::string mergeUser(std::string_view input, const std::optional<std::string>& context,
                               const std::optional<std::string>& domain);
  // The final-notes schema; the summary's "minItems" is `notes` held between 1 and 3.
  static std::string mergeSchema(std::size_t notes);
  // The final notes a reply holds, times snapped to `times`; `model` empty, `mergeMs` 0.
  static MeetingNotes parseMerge(std::string_view reply, const std::vector<double>& times,
                                 MeetingTemplate meetingTemplate, NotesLanguage language);

  // ---------------------------------------------------------------------------------------------
  // Translation

  // The notes in another language, line by line in batches of 8 (a batch that fails its checks
  // is asked again in halves; a single line that still fails stays English). English returns
  // the notes unchanged without a request.
  MeetingNotes translate(const MeetingNotes& notes, NotesLanguage language) const;
  // True when `output` must not stand for `source` in `language`.
  static bool untranslated(std::string_view source, std::string_view output,
                           NotesLanguage language);
  // Speaker labels the model wrote in Bengali script ("স্পিকার ৩") back as "Speaker 3".
  static std::string speakerLabelsRestored(std::string_view text);

  // ---------------------------------------------------------------------------------------------
  // New notes for a stored meeting

  // The record with new final notes in `language` for `meetingTemplate` installed (not saved).
  // Without `retake`: a stored English version of the template with items is only translated;
  // else the stored section notes with items, else the chunk notes with items, are merged again;
  // else, and always with `retake`, the transcript is re-taken in windows of retakeWindow (with
  // sections when they are useful) and merged. A forced re-take that reaches the merge leaves
  // only the new English version of the template and its translation. The record comes back
  // unchanged when a forced re-take finds nothing in a record with notes and no typed notes, or
  // when the merge finds nothing while the current notes have items. A title the notes gave (or
  // "Meeting", or none) follows the new notes. The first model error is thrown, with one
  // exception: when a forced re-take of a record without notes cannot be translated, the English
  // notes stay installed and the failure is reported to Diagnostics instead.
  MeetingRecord rewrite(const MeetingRecord& record, NotesLanguage language,
                        MeetingTemplate meetingTemplate, bool retake,
                        const std::optional<std::string>& context) const;
  // Fresh chunk notes of the spoken lines in windows of `window` seconds, one per window that
  // holds a spoken line (numbered 0, 1, ... without gaps), each told the items of the two windows
  // before it; chunks of two spoken words already count. Windows run one after another; the
  // first error is thrown.
  std::vector<ChunkNotes> retake(const std::vector<TranscriptLine>& lines,
                                 const SpeakerNameMap& names, double window) const;

  // ---------------------------------------------------------------------------------------------
  // Checks of final notes (pure; the merge runs them in this order)

  // Drops the decisions, actions and questions at a moment where the chunk notes hold other
  // kinds only and the user typed nothing.
  static MeetingNotes supported(const MeetingNotes& notes, const std::vector<ChunkNotes>& chunks,
                                const std::vector<UserNote>& userNotes);
  // Ties each decision, action and question to the chunk note (or typed note) of its moment,
  // taking owner, due and, where the wording strayed, the text from it; restores chunk actions
  // that the merge folded together.
  static MeetingNotes checkedMinutes(const MeetingNotes& notes,
                                     const std::vector<ChunkNotes>& chunks,
                                     const std::vector<UserNote>& typed);
  // Removes repeated facts within and across the lists (the earliest survives).
  static MeetingNotes deduplicated(const MeetingNotes& notes);
  // True when the two note texts state the same fact.
  static bool sameFact(std::string_view a, std::string_view b);
  // Lower case, Bengali digits as ASCII, Bangla weekday and date words as English ones.
  static std::string normalizedDate(std::string_view text);
  // True when `word` occurs in `text` with no letter, mark or number touching it, ignoring case
  // (the word is matched literally, character by character).
  static bool containsWord(std::string_view text, std::string_view word);

  // ---------------------------------------------------------------------------------------------
  // Owners and due dates of actions (pure)

  // The items with owner and due re-derived from the transcript line each action was taken
  // from (actions), or removed (every other kind).
  static std::vector<NoteItem> assignments(const std::vector<NoteItem>& items,
                                           const std::vector<TranscriptLine>& lines,
                                           const SpeakerNameMap& names);
  // True when the line is its speaker's own commitment ("I'll send it", "আমি পাঠাবো").
  static bool personalCommitment(std::string_view text);
  // The one known name the line hands a task to ("Rahim will ...", "Asha, please ..."), as the
  // set spells it.
  static std::optional<std::string> namedCommitment(std::string_view text,
                                                    const std::set<std::string>& speakers);
  // The line's one deadline phrase in its own wording ("by Friday", "কাল বিকেল ৫টার মধ্যে").
  static std::optional<std::string> explicitDeadline(std::string_view text, std::string_view task);

  // ---------------------------------------------------------------------------------------------
  // Texts and replies shared by every prompt (pure)

  // "[mm:ss] Speaker: text" per line not dictated, joined with "\n".
  static std::string transcriptText(const std::vector<TranscriptLine>& lines,
                                    const SpeakerNameMap& names);
  // "[mm:ss] (kind) text | owner: O | due: D".
  static std::string noteLine(const NoteItem& item);
  // The JSON object a reply holds (repaired when it was cut off); none without one.
  static std::optional<Json> jsonObject(std::string_view reply);
  // A cut-off reply closed after its last complete value; none without a "{" or a closer.
  static std::optional<std::string> repairTruncated(std::string_view reply);
  // A member value that is a string, trimmed, and not empty or a placeholder ("n/a", "none",
  // ...); a missing member reads as null and gives none.
  static std::optional<std::string> clean(const Json& value);
  // 1 to 4 words, each starting with an uppercase letter, and not a group ("Everyone").
  static bool isName(std::string_view text);
  // The element of `times` nearest to `time` when it lies at most 90 s away, else `time`.
  static double snap(double time, const std::vector<double>& times);
  // The runs of number characters of a text, Bengali digits read as ASCII ("৫ জন, 10:30" gives
  // "5", "10", "30").
  static std::vector<std::string> digits(std::string_view text);

 private:
  // One translation batch; none stands for the texts themselves.
  std::optional<std::vector<std::string>> translated(const std::vector<std::string>& texts,
                                                     NotesLanguage language) const;
  // One translation request: to the translator first, to the model when it fails.
  std::string askTranslation(const std::string& system, const std::string& user,
                             const std::string& schema, int maxTokens) const;

  std::shared_ptr<NotesModel> model_;
};

}  // namespace nelva
