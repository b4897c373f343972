// Owners and due dates of actions, decided again from the transcript line each action was
// taken from: by fixed word lists and patterns for English, Bangla and romanised Bangla.

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "NelvaCore/Meetings/Notes/NotesText.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

// Owners that name a group, and the words by which a line names one.
constexpr std::array<std::string_view, 4> groupOwners = {"everyone", "everybody", "team", "all"};
constexpr std::array<std::string_view, 10> groupWords = {
    "সবাই", "সবার", "সকলে", "টিম", "everyone", "everybody", "team", "all of us", "shobai", "sobai"};
// Owners that only point at someone; a line saying "I" names nobody in particular.
constexpr std::array<std::string_view, 6> pronounOwners = {"i", "ami", "আমি", "we", "you", "me"};
constexpr std::array<std::string_view, 8> personalCancellers = {"not", "never", "won't", "না",
                                                                "na",  "if",    "যদি",   "jodi"};
constexpr std::array<std::string_view, 4> namedCancellers = {"না", "na", "not", "never"};
// Labels that a line may seem to hand a task to but that name nobody.
constexpr std::array<std::string_view, 3> notNames = {"me", "them", "speaker"};
constexpr std::array<std::string_view, 6> deadlineCancellers = {"not",     "না",    "na",
                                                                "instead", "until", "from"};

// An action belongs to a transcript line that starts within this many seconds of it.
constexpr double sameStart = 0.01;

// "I'll ...", "i will ...", "আমি ... পাঠাবো", "ami ... korbo", in a lower-cased line.
const TextPattern& personalPattern() {
  static const TextPattern pattern(
      R"re((?:^|[,.!।]\s*|\s)(?:i(?:['’]ll| will)\s+\w+|(?:আমি|ami)\s+[^.!?।]{0,90}?(?:করব[ো]?|পাঠাব[ো]?|দেব[ো]?|দিব[ো]?|নেব[ো]?|দেখব[ো]?|korbo|pathabo|dibo|debo|nebo|dekhbo|kore dibo))(?![\p{L}\p{M}]))re");
  return pattern;
}

// "Rahim will ...", "Asha, please ...", "Bilal ... পাঠাবে"; group 1 is the name.
const std::optional<TextPattern>& namedPattern() {
  static const auto pattern = TextPattern::compile(
      R"re(^\s*([\p{L}\p{M}’'-]+(?:\s+[\p{L}\p{M}’'-]+){0,2}?)(?:,\s*please\s+|\s+will\s+(?!not\b|never\b)|\s+[^.!?।]{0,70}(?:করবে|করবেন|পাঠাবে|পাঠাবেন|korbe|korben|pathabe|pathaben)(?![\p{L}\p{M}])))re",
      {.caseInsensitive = true});
  return pattern;
}

// A deadline phrase: "by" / "before" / "no later than" and a day or clock time; a day or clock
// time followed by "মধ্যে", "আগে", "moddhe", ...; or a lone today, tomorrow, tonight and their
// Bangla and Banglish words.
std::string deadlinePatternText() {
  const std::string day =
      R"re((?:today|tomorrow|(?:next\s+)?(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday|week)|tonight|eod|)re"
      R"re(আজকে|আজ|আগামীকাল|কালকে|কাল|শনিবার|রবিবার|সোমবার|মঙ্গলবার|বুধবার|বৃহস্পতিবার|শুক্রবার|)re"
      R"re(ajke|aaj|aj|agamikal|kalke|kal))re";
  const std::string clock = R"re((?:[0-9০-৯]{1,2}(?::[0-9০-৯]{2})?\s*(?:am|pm|টা(?:র)?|tar?)))re";
  const std::string when =
      "(?:" + day + R"re((?:\s+(?:at\s+|by\s+|বিকেল\s+|সকাল\s+)?)re" + clock + ")?|" + clock + ")";
  const std::string byWhen = R"re((?:by|before|no later than)\s+)re" + when;
  const std::string whenWithin =
      when + R"re((?:ের|[- ](?:এর|er))?\s+(?:মধ্যে|আগে|moddhe|modhe|age))re";
  const std::string alone =
      R"re((?:today|tomorrow|tonight|আজকে|আজ|আগামীকাল|কালকে|ajke|agamikal|kalke))re";
  return R"re((?<![\p{L}\p{M}\p{N}])(?:)re" + byWhen + "|" + whenWithin + "|" + alone +
         R"re()(?![\p{L}\p{M}\p{N}]))re";
}

const std::optional<TextPattern>& deadlinePattern() {
  static const auto pattern =
      TextPattern::compile(deadlinePatternText(), {.caseInsensitive = true});
  return pattern;
}

// Words that make a due text a time, searched in its normalised form.
const TextPattern& timeWordsPattern() {
  static const TextPattern pattern(
      R"re(\p{N}|today|tomorrow|tonight|day|week|month|year|eod|eow|noon|morning|evening|lunch|sprint|release|meeting|কাল|আজ|দিন|রাত|বিকাল|সকাল|মাস|ajke|kalke|agamikal)re");
  return pattern;
}

template <std::size_t N>
bool isOneOf(std::string_view lowerText, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
    return Unicode::canonicallyEqual(lowerText, word);
  });
}

template <std::size_t N>
bool anyWordIn(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return NotesWriter::containsWord(text, word); });
}

}  // namespace

bool NotesWriter::personalCommitment(std::string_view text) {
  if (text.find('?') != std::string_view::npos) return false;
  const std::string lower = Unicode::nfc(Unicode::lowercased(text));
  if (anyWordIn(lower, personalCancellers)) return false;
  return personalPattern().found(lower);
}

std::optional<std::string> NotesWriter::namedCommitment(std::string_view text,
                                                        const std::set<std::string>& speakers) {
  if (text.find('?') != std::string_view::npos || !namedPattern()) return std::nullopt;
  const std::string line = Unicode::nfc(text);
  const auto match = namedPattern()->firstMatch(line);
  if (!match || match->groups.empty() || !match->groups[0]) return std::nullopt;
  const std::string candidate = NotesText::lowerKey(*match->groups[0]);
  if (anyWordIn(line, namedCancellers)) return std::nullopt;

  // A first name stands for a full name: "rahim" matches "Rahim Uddin".
  std::optional<std::string> found;
  std::size_t matches = 0;
  for (const auto& name : speakers) {
    const std::string lower = NotesText::lowerKey(name);
    if (lower == candidate || lower.starts_with(candidate + " ")) {
      ++matches;
      found = name;
    }
  }
  if (matches != 1 || isOneOf(candidate, notNames)) return std::nullopt;
  return found;
}

std::optional<std::string> NotesWriter::explicitDeadline(std::string_view text,
                                                         std::string_view task) {
  if (anyWordIn(text, deadlineCancellers) || !deadlinePattern()) return std::nullopt;
  const std::string line = Unicode::nfc(text);
  const auto found = deadlinePattern()->allMatches(line);
  if (found.size() != 1) return std::nullopt;
  std::string phrase(found.front().text);
  if (phrase.find(' ') != std::string::npos) return phrase;
  // A lone word ("tomorrow", "kalke", "আজ") counts when the task says it too, or when the
  // speaker takes the task on.
  if (containsWord(normalizedDate(task), normalizedDate(phrase)) || personalCommitment(text)) {
    return phrase;
  }
  return std::nullopt;
}

std::vector<NoteItem> NotesWriter::assignments(const std::vector<NoteItem>& items,
                                               const std::vector<TranscriptLine>& lines,
                                               const SpeakerNameMap& names) {
  std::vector<const TranscriptLine*> spoken;
  std::set<std::string> speakers;
  for (const auto& line : lines) {
    if (line.dictated) continue;
    spoken.push_back(&line);
    speakers.insert(NotesText::speakerName(names, line.speaker));
  }
  for (const auto& [label, name] : names) speakers.insert(name);
  // How many actions stand at each time (exact times: each came from one line's start).
  std::map<double, std::size_t> actionsAt;
  for (const auto& item : items) {
    if (item.kind == NoteKind::action && item.time && !std::isnan(*item.time)) {
      ++actionsAt[*item.time];
    }
  }

  std::vector<NoteItem> result;
  result.reserve(items.size());
  for (const auto& item : items) {
    NoteItem assigned = item;
    assigned.owner.reset();
    assigned.due.reset();
    if (item.kind != NoteKind::action || !item.time) {
      result.push_back(std::move(assigned));
      continue;
    }
    const double t = *item.time;
    const TranscriptLine* line = nullptr;
    std::size_t hits = 0;
    for (const auto* candidate : spoken) {
      if (std::fabs(candidate->start - t) < sameStart) {
        ++hits;
        line = candidate;
      }
    }
    if (hits != 1) {
      result.push_back(std::move(assigned));
      continue;
    }
    const std::string name = NotesText::speakerName(names, line->speaker);
    const auto alone = actionsAt.find(t);
    const bool single = alone != actionsAt.end() && alone->second == 1;
    const bool personal = single && personalCommitment(line->text);

    if (item.owner) {
      const std::string& owner = *item.owner;
      const std::string lowerOwner = NotesText::lowerKey(owner);
      if (isOneOf(lowerOwner, groupOwners) && anyWordIn(line->text, groupWords)) {
        assigned.owner = owner;
      } else if (containsWord(line->text, owner) && !isOneOf(lowerOwner, pronounOwners)) {
        assigned.owner = owner;
      } else if (Unicode::canonicallyEqual(owner, line->speaker) ||
                 Unicode::canonicallyEqual(owner, name)) {
        assigned.owner = name;
      }
    }
    if (personal) {
      assigned.owner = name;
    } else if (single) {
      if (auto named = namedCommitment(line->text, speakers)) assigned.owner = std::move(named);
    }

    if (item.due) {
      const std::string due = normalizedDate(*item.due);
      if (containsWord(normalizedDate(line->text), due) && timeWordsPattern().found(due)) {
        assigned.due = item.due;
        result.push_back(std::move(assigned));
        continue;
      }
    }
    if (single) assigned.due = explicitDeadline(line->text, item.text);
    result.push_back(std::move(assigned));
  }
  return result;
}

}  // namespace nelva
