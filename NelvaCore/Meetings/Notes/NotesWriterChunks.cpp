// Chunk notes while a meeting runs, and the selection of a section's notes.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/DecimalInteger.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/NotesPrompts.hpp"
#include "NelvaCore/Meetings/Notes/NotesText.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"

namespace nelva {
namespace {

// Turns stretches of transcript into short timed notes through a language model, and later lets
// the model choose which of them a longer section keeps. chunkNotes filters the lines, builds the
// prompt and hands the reply to parseChunk, which checks every field before a NoteItem exists.
// section numbers the collected notes, and parseSelection maps the numbers in the reply back to
// positions in that same list. A reply that cannot be read yields no notes or no picks instead of
// an error. Bad window or chunk bounds throw invalid_argument before the model is asked.
constexpr double shortestWindow = 30;
// Windows longer than this are "long": more context, a larger budget.
constexpr double longWindowFrom = 60;
constexpr int shortChunkBudget = 550;
constexpr int longChunkBudget = 1650;
constexpr std::size_t shortContextItems = 4;
constexpr std::size_t longContextItems = 8;
constexpr int selectionBudget = 200;

// A whole number a selection reply names: a JSON integer (a whole floating-point value too),
// or a decimal text; none for anything else or a value beyond 64 bits.
std::optional<std::int64_t> selectionNumber(const Json& element) {
  // The unsigned test has to come first, because is_number_integer is also true for unsigned
  // values and reading a huge one as signed would wrap to a negative number.
  if (element.is_number_unsigned()) {
    const auto value = element.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (element.is_number_integer()) return element.get<std::int64_t>();
  if (element.is_number_float()) {
    const double value = element.get<double>();
    // 2^63 is the first double beyond the 64-bit range.
    if (!std::isfinite(value) || std::floor(value) != value || value < -9223372036854775808.0 ||
        value >= 9223372036854775808.0) {
      return std::nullopt;
    }
    // The range check above is what makes this cast defined. 3.0 becomes 3, while 3.5 has already
    // been turned away.
    return static_cast<std::int64_t>(value);
  }
  if (element.is_string()) return decimalInteger(element.get_ref<const std::string&>());
  return std::nullopt;
}

// Compares exactly, case included. An empty result leaves the choice of a default to parseChunk.
std::optional<NoteKind> replyKind(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& word = value.get_ref<const std::string&>();
  for (const auto& entry : NotesPrompts::kindWords) {
    if (entry.word == word) return entry.kind;
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Chunk notes

std::string NotesWriter::chunkSystem(double window) {
  // NaN would fail the comparison below and pass as a short window, and infinity would be written
  // into the prompt as a length, so both stop here.
  if (!std::isfinite(window)) throw std::invalid_argument("chunk window must be finite");
  std::string span(NotesPrompts::shortSpan);
  if (window > longWindowFrom) {
    // std::round takes halves away from zero; written as a whole number without a fraction.
    char digits[400];
    // In fixed notation the largest double has 309 digits, so the buffer suffices. The text is not
    // null-terminated, hence the string is built up to written.ptr. A window of 150 gives 2.5,
    // rounded to "about 3 minutes"; exactly 60 keeps the short wording.
    const auto written = std::to_chars(digits, digits + sizeof digits, std::round(window / 60),
                                       std::chars_format::fixed, 0);
    span = "about " + std::string(digits, written.ptr) + " minutes";
  }
  std::string system(NotesPrompts::chunkSystemOpening);
  system += span;
  system += NotesPrompts::chunkSystemInstructions;
  system += NotesPrompts::chunkSystemFaithfulness;
  return system;
}

ChunkNotes NotesWriter::chunkNotes(std::int64_t chunk, double start, double end,
                                   const std::vector<TranscriptLine>& lines,
                                   const SpeakerNameMap& names,
                                   const std::vector<NoteItem>& previous) const {
  if (!std::isfinite(start) || !std::isfinite(end)) {
    throw std::invalid_argument("chunk start and end must be finite");
  }
  std::vector<TranscriptLine> spoken;
  std::size_t words = 0;
  for (const auto& line : lines) {
    // Skipping dictated lines here keeps them out of the word count, the prompt, the times notes
    // snap to and the lines given to assignments.
    if (line.dictated) continue;
    spoken.push_back(line);
    words += NotesText::blankSeparated(line.text).size();
  }
  // Too little speech returns an empty chunk without a model call, still carrying its number and
  // bounds. The sign is tested first because a negative minWords cast to size_t would be huge and
  // reject everything; zero or less therefore turns the check off.
  if (minWords > 0 && words < static_cast<std::size_t>(minWords)) {
    return ChunkNotes{.chunk = chunk, .start = start, .end = end, .items = {}, .ms = 0};
  }

  const double window = std::max(end - start, shortestWindow);
  // One flag drives both the context size and the reply budget, using the same limit as
  // chunkSystem, so prompt wording and budget agree.
  const bool longWindow = window > longWindowFrom;
  std::string user;
  if (domain && !domain->empty()) user += *domain + "\n\n";
  if (!previous.empty()) {
    const std::size_t shown =
        std::min(previous.size(), longWindow ? longContextItems : shortContextItems);
    user += NotesPrompts::chunkPreviousHeading;
    // Only the newest items are shown, oldest first. With 6 previous items and a short window,
    // shown is 4 and the loop runs over indexes 2 to 5.
    for (std::size_t i = previous.size() - shown; i < previous.size(); ++i) {
      if (i > previous.size() - shown) user += '\n';
      user += "- " + previous[i].text;
    }
    user += "\n\n";
  }
  user += NotesPrompts::chunkTranscriptHeading;
  user += transcriptText(spoken, names);

  // The measured time covers the request, the parsing and the assignments, since the clock is read
  // again only when the result is built.
  const auto started = MonotonicClock::now();
  const std::string reply =
      model_->json(chunkSystem(window), user, std::string(NotesPrompts::chunkSchema),
                   longWindow ? longChunkBudget : shortChunkBudget);
  std::vector<double> lineTimes;
  lineTimes.reserve(spoken.size());
  for (const auto& line : spoken) lineTimes.push_back(line.start);
  auto items = assignments(parseChunk(reply, start, end, lineTimes), spoken, names);
  return ChunkNotes{.chunk = chunk,
                    .start = start,
                    .end = end,
                    .items = std::move(items),
                    .ms = millisecondsBetween(started, MonotonicClock::now())};
}

// Problems with the reply as a whole give an empty list, while a single note without usable text
// is skipped and the rest survive.
std::vector<NoteItem> NotesWriter::parseChunk(std::string_view reply, double start, double end,
                                              const std::vector<double>& lineTimes) {
  const auto object = jsonObject(reply);
  if (!object) return {};
  const Json notes = NotesText::member(*object, "notes");
  if (!NotesText::isArrayOfObjects(notes)) return {};

  // A note without a usable time is placed at the first spoken line, or at the chunk's start when
  // there are no lines.
  const double fallbackTime = lineTimes.empty() ? start : lineTimes.front();
  std::vector<NoteItem> items;
  for (const auto& note : notes) {
    const Json textValue = NotesText::member(note, "text");
    if (!textValue.is_string()) continue;
    std::string text = NotesText::trimmed(textValue.get_ref<const std::string&>());
    if (text.empty()) continue;

    // Only the three exact words name a kind; "point", "Decision" and anything else are points.
    NoteKind kind = replyKind(NotesText::member(note, "kind")).value_or(NoteKind::summary);
    double time = fallbackTime;
    if (const Json timeValue = NotesText::member(note, "time"); timeValue.is_string()) {
      const auto said = parseMeetingTime(timeValue.get_ref<const std::string&>());
      // One second of slack is allowed on both sides. For a chunk from 120 to 180, a stated 181 is
      // accepted, while 182 is dropped in favour of the fallback, not clamped to the end.
      if (said && *said >= start - 1 && *said <= end + 1) time = *said;
    }
    items.push_back(NoteItem{.id = makeUUID(),
                             .kind = kind,
                             .text = std::move(text),
                             .owner = clean(NotesText::member(note, "owner")),
                             .due = clean(NotesText::member(note, "due")),
                             .time = snap(time, lineTimes),
                             .done = false});
  }
  return items;
}

// ---------------------------------------------------------------------------------------------
// Sections

bool NotesWriter::useSections(const std::vector<ChunkNotes>& chunks) {
  std::size_t items = 0;
  for (const auto& chunk : chunks) items += chunk.items.size();
  // Reaching the threshold exactly is enough. Chunks without items add nothing to the sum.
  return items >= sectionThreshold;
}

std::int64_t NotesWriter::sectionSize(double window) {
  // NaN and windows up to a second count as one second, so the count stays within 1 to 600.
  const double seconds = window > 1 ? window : 1;
  // Number of windows that make up about 600 seconds: 180 gives 3.33 and so 3, 240 gives 2.5 and
  // so 3. Above 1200 the rounding yields 0, which the maximum lifts to 1; rewrite divides by this
  // result, so it must not be 0.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::round(600 / seconds)));
}

// No value means the reply had no readable "keep" array, whereas an empty vector means nothing
// usable was named in it. With a count of 5, [3, 1, 3, 9, 2.5] becomes positions 0 and 2: the set
// sorts and drops the repeat, and 9 and 2.5 are ignored.
std::optional<std::vector<std::size_t>> NotesWriter::parseSelection(std::string_view reply,
                                                                    std::size_t count) {
  const auto object = jsonObject(reply);
  if (!object) return std::nullopt;
  const Json keep = NotesText::member(*object, "keep");
  if (!keep.is_array()) return std::nullopt;
  std::set<std::size_t> positions;
  for (const auto& element : keep) {
    const auto number = selectionNumber(element);
    // The prompt counts from 1.
    if (!number || *number < 1 || static_cast<std::uint64_t>(*number) > count) continue;
    positions.insert(static_cast<std::size_t>(*number - 1));
  }
  return std::vector<std::size_t>(positions.begin(), positions.end());
}

ChunkNotes NotesWriter::section(std::int64_t index, const std::vector<ChunkNotes>& chunks) const {
  std::vector<NoteItem> notes = NotesText::flattened(chunks);
  // Stable, so notes with equal order times stay in the order of their chunks.
  std::stable_sort(notes.begin(), notes.end(), [](const NoteItem& a, const NoteItem& b) {
    return NotesText::orderTime(a.time) < NotesText::orderTime(b.time);
  });
  // The span is read from the first and last chunk, so callers must pass the chunks in time order.
  ChunkNotes result{.chunk = index,
                    .start = chunks.empty() ? 0 : chunks.front().start,
                    .end = chunks.empty() ? 0 : chunks.back().end,
                    .items = {},
                    .ms = 0};
  if (notes.empty()) return result;

  std::string user(NotesPrompts::notesHeading);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i > 0) user += '\n';
    // These numbers are i + 1, and parseSelection subtracts the 1 again. The list must not be
    // reordered between this loop and the pick below, or the model's choice would land on other
    // notes.
    user += std::to_string(i + 1) + ". " + noteLine(notes[i]);
  }
  const auto started = MonotonicClock::now();
  const std::string reply =
      model_->json(std::string(NotesPrompts::sectionSystem), user,
                   std::string(NotesPrompts::selectionSchema), selectionBudget);
  // An unreadable reply counts as an empty pick, so the section then holds only the notes that are
  // not of kind summary.
  const auto selected = parseSelection(reply, notes.size()).value_or(std::vector<std::size_t>{});
  const std::set<std::size_t> picked(selected.begin(), selected.end());
  // Walking the notes instead of the picks keeps the result in time order, whatever order the
  // reply used.
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Decisions, actions and questions are kept whatever the model picks.
    if (picked.contains(i) || notes[i].kind != NoteKind::summary) result.items.push_back(notes[i]);
  }
  result.ms = millisecondsBetween(started, MonotonicClock::now());
  return result;
}

}  // namespace nelva
