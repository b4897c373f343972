// The checks of final notes: every decision, action and question is tied to the chunk notes
// (or the user's typed notes) of its moment, and repeated facts are removed. Notes are compared
// by their times and by one word-level test of whether two texts state the same fact.

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "NelvaCore/Meetings/Notes/NotesText.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "NelvaCore/Text/Digits.hpp"
#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

constexpr std::array<std::string_view, 24> stopWords = {
    "the", "a",   "an",   "to", "of",  "and",  "for",  "with", "in", "on",    "by",  "is",
    "are", "was", "will", "be", "has", "have", "that", "this", "it", "their", "his", "her"};
constexpr std::array<std::string_view, 8> negationWords = {
    "no", "not", "never", "without", "cannot", "cancelled", "না", "নয়"};
struct DateWord {
  std::string_view english;
  std::string_view bangla;
};
// "আজকে" before "আজ", so the longer word is replaced whole.
constexpr std::array<DateWord, 5> dateWords{{{"today", "আজকে"},
                                             {"today", "আজ"},
                                             {"tomorrow", "আগামীকাল"},
                                             {"next", "পরের"},
                                             {"week", "সপ্তাহ"}}};

// Notes of one moment lie less than a second apart.
constexpr double sameMoment = 1;
// In the check of one list, a chunk item without a time stands at this time.
constexpr double untimed = -10;

bool near(double a, double b) { return std::fabs(a - b) < sameMoment; }

// The pieces of a text between characters that are neither letters nor numbers.
std::vector<std::string> pieces(std::string_view text) {
  std::vector<std::string> result;
  std::string piece;
  Unicode::forEachGrapheme(text, [&](std::string_view character) {
    if (NotesText::isLetter(character) || NotesText::isNumber(character)) {
      piece += character;
    } else if (!piece.empty()) {
      result.push_back(std::move(piece));
      piece.clear();
    }
    return true;
  });
  if (!piece.empty()) result.push_back(std::move(piece));
  return result;
}

template <std::size_t N>
std::unordered_set<std::string> canonicalSet(const std::array<std::string_view, N>& words) {
  std::unordered_set<std::string> keys;
  for (std::string_view word : words) keys.insert(Unicode::canonicalKey(word));
  return keys;
}

// The lower-cased words of a text without the stop words, in canonical form.
std::set<std::string> words(std::string_view text) {
  static const auto stops = canonicalSet(stopWords);
  std::set<std::string> result;
  for (auto& piece : pieces(Unicode::lowercased(text))) {
    std::string key = Unicode::canonicalKey(piece);
    if (!stops.contains(key)) result.insert(std::move(key));
  }
  return result;
}

// The names, proper nouns and numbers inside a text: every piece after the first that starts
// with an uppercase letter or holds a number, lower-cased.
std::set<std::string> marks(std::string_view text) {
  std::set<std::string> result;
  const auto all = pieces(text);
  for (std::size_t i = 1; i < all.size(); ++i) {
    const std::string_view first = Unicode::firstGrapheme(all[i]);
    bool mark = NotesText::isLetter(first) && NotesText::isUppercase(first);
    if (!mark) {
      Unicode::forEachGrapheme(all[i], [&](std::string_view character) {
        mark = NotesText::isNumber(character);
        return !mark;
      });
    }
    if (mark) result.insert(NotesText::lowerKey(all[i]));
  }
  return result;
}

std::set<std::string> negations(const std::set<std::string>& words) {
  static const auto negating = canonicalSet(negationWords);
  std::set<std::string> found;
  for (const auto& word : words) {
    if (negating.contains(word)) found.insert(word);
  }
  return found;
}

bool sameOptional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return Unicode::canonicallyEqual(*a, *b);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
  return NotesText::lowerKey(a) == NotesText::lowerKey(b);
}

// Same owner and due as `other` (both absent counts as the same).
bool sameAssignment(const NoteItem& item, const NoteItem& other) {
  return sameOptional(item.owner, other.owner) && sameOptional(item.due, other.due);
}

std::string joined(const std::vector<std::string>& texts) {
  std::string result;
  for (const auto& text : texts) {
    if (!result.empty()) result += ' ';
    result += text;
  }
  return result;
}

class MinutesCheck {
 public:
  MinutesCheck(const std::vector<NoteItem>& chunkItems, const std::vector<UserNote>& typed)
      : chunkItems_(chunkItems), typed_(typed) {}

  std::vector<NoteItem> checked(const std::vector<NoteItem>& items) const {
    std::vector<NoteItem> result;
    for (const auto& item : items) {
      if (auto kept = checkedItem(item)) result.push_back(std::move(*kept));
    }
    return result;
  }

 private:
  std::optional<NoteItem> checkedItem(const NoteItem& item) const {
    if (!item.time) return std::nullopt;
    const double t = *item.time;
    std::vector<const NoteItem*> nearby;
    for (const auto& chunkItem : chunkItems_) {
      if (chunkItem.kind == item.kind && near(chunkItem.time.value_or(untimed), t)) {
        nearby.push_back(&chunkItem);
      }
    }
    std::vector<std::string> typedTexts;
    for (const auto& note : typed_) {
      if (near(note.time, t)) typedTexts.push_back(note.text);
    }
    if (nearby.empty() && typedTexts.empty()) return std::nullopt;

    std::vector<const NoteItem*> candidates;
    for (const auto* chunkItem : nearby) {
      if (NotesWriter::sameFact(chunkItem->text, item.text)) candidates.push_back(chunkItem);
    }
    if (candidates.empty()) candidates = nearby;
    const NoteItem* match = nullptr;
    if (candidates.size() == 1) {
      match = candidates.front();
    } else {
      for (const auto* candidate : candidates) {
        if (sameAssignment(*candidate, item)) {
          match = candidate;
          break;
        }
      }
    }
    return match ? matched(item, *match) : unmatched(item, nearby.size(), joined(typedTexts));
  }

  static std::optional<NoteItem> unmatched(const NoteItem& item, std::size_t nearby,
                                           const std::string& typedText) {
    NoteItem result = item;
    if (result.owner && !NotesWriter::containsWord(typedText, *result.owner)) {
      result.owner.reset();
    }
    if (result.due && !NotesWriter::containsWord(NotesWriter::normalizedDate(typedText),
                                                 NotesWriter::normalizedDate(*result.due))) {
      result.due.reset();
    }
    // Several chunk actions at this moment and none of them this one: the restoring step brings
    // them back instead.
    if (nearby >= 2 && item.kind == NoteKind::action) return std::nullopt;
    return result;
  }

  static NoteItem matched(const NoteItem& item, const NoteItem& match) {
    NoteItem result = item;
    result.owner = match.owner;
    result.due = match.due;
    std::vector<std::string> evidenceParts{match.text};
    if (match.due) evidenceParts.push_back(*match.due);
    if (match.owner) evidenceParts.push_back(*match.owner);
    const std::string evidence = joined(evidenceParts);

    // The final wording names another day, another number or (for an action) another
    // assignment than the chunk note it stands on: the chunk's wording is the one heard.
    bool strayed = false;
    const std::string lowerText = Unicode::lowercased(item.text);
    const std::string evidenceDates = NotesWriter::normalizedDate(evidence);
    for (const auto& day : NotesWriter::weekdays) {
      if (Unicode::canonicallyContains(lowerText, day.english) &&
          !Unicode::canonicallyContains(evidenceDates, day.english)) {
        strayed = true;
      }
    }
    const auto evidenceRuns = NotesWriter::digits(evidence);
    const std::set<std::string> evidenceNumbers(evidenceRuns.begin(), evidenceRuns.end());
    for (const auto& run : NotesWriter::digits(item.text)) {
      if (!evidenceNumbers.contains(run)) strayed = true;
    }
    if (item.kind == NoteKind::action && !sameAssignment(item, match)) strayed = true;
    if (strayed) result.text = match.text;
    return result;
  }

  const std::vector<NoteItem>& chunkItems_;
  const std::vector<UserNote>& typed_;
};

// The items of `items` that repeat none of `others` nor an earlier kept item.
std::vector<NoteItem> unique(const std::vector<NoteItem>& items,
                             const std::vector<NoteItem>& others) {
  std::vector<const NoteItem*> ordered;
  for (const auto& item : items) ordered.push_back(&item);
  std::stable_sort(ordered.begin(), ordered.end(), [](const NoteItem* a, const NoteItem* b) {
    return NotesText::orderTime(a->time) < NotesText::orderTime(b->time);
  });
  const auto repeats = [](const NoteItem& x, const NoteItem& p) {
    if (x.kind == NoteKind::action && p.kind == NoteKind::action) {
      // An action with an owner or a due is never folded into a less specific one.
      if (x.owner && p.owner && !sameIgnoringCase(*x.owner, *p.owner)) return false;
      if (x.due && p.due && !sameIgnoringCase(*x.due, *p.due)) return false;
      if (p.owner && !x.owner) return false;
      if (p.due && !x.due) return false;
    }
    return NotesWriter::sameFact(x.text, p.text);
  };
  std::vector<const NoteItem*> kept;
  for (const NoteItem* item : ordered) {
    const bool repeat = std::any_of(others.begin(), others.end(),
                                    [&](const NoteItem& other) { return repeats(other, *item); }) ||
                        std::any_of(kept.begin(), kept.end(),
                                    [&](const NoteItem* other) { return repeats(*other, *item); });
    if (!repeat) kept.push_back(item);
  }
  std::set<std::string> keptIds;
  for (const NoteItem* item : kept) keptIds.insert(item->id);
  std::vector<NoteItem> result;
  for (const auto& item : items) {
    if (keptIds.contains(item.id)) result.push_back(item);
  }
  return result;
}

// The whole-word pattern of a word, compiled once per word: the same owners, due dates and
// fixed words are looked for again and again, and compiling the pattern costs far more than a
// search. The cache is shared by all threads; a compiled pattern is immutable.
std::shared_ptr<const std::optional<TextPattern>> wholeWordPattern(const std::string& word) {
  static std::mutex mutex;
  static std::unordered_map<std::string, std::shared_ptr<const std::optional<TextPattern>>> cache;
  // Words come from model replies and transcripts: the cache starts over rather than grow
  // without bound.
  constexpr std::size_t mostWords = 4096;
  {
    std::lock_guard lock(mutex);
    if (const auto found = cache.find(word); found != cache.end()) return found->second;
  }
  auto compiled = std::make_shared<const std::optional<TextPattern>>(TextPattern::compile(
      "(?<![\\p{L}\\p{M}\\p{N}])" + TextPattern::escaped(word) + "(?![\\p{L}\\p{M}\\p{N}])",
      {.caseInsensitive = true}));
  std::lock_guard lock(mutex);
  if (cache.size() >= mostWords) cache.clear();
  cache.emplace(word, compiled);
  return compiled;
}

}  // namespace

bool NotesWriter::containsWord(std::string_view text, std::string_view word) {
  const auto pattern = wholeWordPattern(Unicode::nfc(word));
  return *pattern && (*pattern)->found(Unicode::nfc(text));
}

std::string NotesWriter::normalizedDate(std::string_view text) {
  std::string result = Unicode::nfc(Digits::toLatin(Unicode::lowercased(text)));
  for (const auto& day : weekdays)
    result = NotesText::replacingAll(result, day.bangla, day.english);
  for (const auto& word : dateWords) {
    result = NotesText::replacingAll(result, word.bangla, word.english);
  }
  return result;
}

bool NotesWriter::sameFact(std::string_view a, std::string_view b) {
  if (marks(a) != marks(b)) return false;
  if (digits(a) != digits(b)) return false;
  const auto wordsA = words(a);
  const auto wordsB = words(b);
  if (negations(wordsA) != negations(wordsB)) return false;
  if (wordsA.empty() || wordsB.empty()) return false;
  const auto& smaller = wordsA.size() <= wordsB.size() ? wordsA : wordsB;
  const auto& larger = wordsA.size() <= wordsB.size() ? wordsB : wordsA;
  if (smaller.size() < 3) return smaller == larger;
  std::size_t shared = 0;
  for (const auto& word : smaller) shared += larger.contains(word) ? 1 : 0;
  return static_cast<double>(shared) / static_cast<double>(smaller.size()) >= 0.75;
}

MeetingNotes NotesWriter::supported(const MeetingNotes& notes,
                                    const std::vector<ChunkNotes>& chunks,
                                    const std::vector<UserNote>& userNotes) {
  const std::vector<NoteItem> chunkItems = NotesText::flattened(chunks);
  const auto keep = [&](const std::vector<NoteItem>& items, NoteKind kind) {
    std::vector<NoteItem> kept;
    for (const auto& item : items) {
      bool unbacked = item.time.has_value() && !chunkItems.empty();
      if (unbacked) {
        const double t = *item.time;
        const auto at = [&](const NoteItem& c) { return c.time && near(*c.time, t); };
        unbacked = std::any_of(chunkItems.begin(), chunkItems.end(), at) &&
                   std::none_of(chunkItems.begin(), chunkItems.end(),
                                [&](const NoteItem& c) { return c.kind == kind && at(c); }) &&
                   std::none_of(userNotes.begin(), userNotes.end(),
                                [&](const UserNote& note) { return near(note.time, t); });
      }
      if (!unbacked) kept.push_back(item);
    }
    return kept;
  };
  MeetingNotes result = notes;
  result.decisions = keep(notes.decisions, NoteKind::decision);
  result.actions = keep(notes.actions, NoteKind::action);
  result.questions = keep(notes.questions, NoteKind::question);
  return result;
}

MeetingNotes NotesWriter::checkedMinutes(const MeetingNotes& notes,
                                         const std::vector<ChunkNotes>& chunks,
                                         const std::vector<UserNote>& typed) {
  const std::vector<NoteItem> chunkItems = NotesText::flattened(chunks);
  const MinutesCheck check(chunkItems, typed);
  MeetingNotes result = notes;
  result.actions = check.checked(notes.actions);
  result.decisions = check.checked(notes.decisions);
  result.questions = check.checked(notes.questions);

  // Chunk actions the merge folded into one: an action whose fact stands only with another
  // assignment, and the several actions of one moment whose final action did not survive.
  auto& actions = result.actions;
  for (const auto& chunkItem : chunkItems) {
    if (chunkItem.kind != NoteKind::action) continue;
    bool sameFactFound = false;
    bool sameAssignmentFound = false;
    for (const auto& action : actions) {
      if (!sameFact(action.text, chunkItem.text)) continue;
      sameFactFound = true;
      sameAssignmentFound = sameAssignmentFound || sameAssignment(action, chunkItem);
    }
    if (sameFactFound && !sameAssignmentFound) {
      actions.push_back(chunkItem);
      continue;
    }
    const auto atItsTime = [&](const NoteItem& action) { return action.time == chunkItem.time; };
    if (std::any_of(actions.begin(), actions.end(), atItsTime)) continue;
    if (std::any_of(notes.actions.begin(), notes.actions.end(), atItsTime)) {
      std::vector<NoteItem> group;
      for (const auto& other : chunkItems) {
        if (other.kind == NoteKind::action && atItsTime(other)) group.push_back(other);
      }
      if (group.size() >= 2) actions.insert(actions.end(), group.begin(), group.end());
    }
  }
  return result;
}

MeetingNotes NotesWriter::deduplicated(const MeetingNotes& notes) {
  MeetingNotes result = notes;
  result.actions = unique(notes.actions, {});
  result.decisions = unique(notes.decisions, result.actions);
  result.questions = unique(notes.questions, {});
  std::vector<NoteItem> others = result.actions;
  others.insert(others.end(), result.decisions.begin(), result.decisions.end());
  others.insert(others.end(), result.questions.begin(), result.questions.end());
  auto summary = unique(notes.summary, others);
  if (!summary.empty()) result.summary = std::move(summary);
  return result;
}

}  // namespace nelva
