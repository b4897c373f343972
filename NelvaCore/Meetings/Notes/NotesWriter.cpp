/*
 * Turns transcript lines and note items into prompt text, and turns model replies back into values
 * that can be used. A reply first goes through jsonObject, which cuts out the stretch between the
 * outer braces, parses it and falls back to repairTruncated when that fails. Values taken from the
 * object can then be filtered with clean and isName, moved to a real line time with snap, or
 * compared by their numbers with digits. Apart from the constructor, the functions here are static
 * and depend on their arguments alone.
 */
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"

#include <array>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "NelvaCore/Meetings/Notes/NotesPrompts.hpp"
#include "NelvaCore/Meetings/Notes/NotesText.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"
#include "NelvaCore/Text/Digits.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {
namespace {

// Where the first "{" and the last "}" of a text start, as whole characters.
struct Braces {
  // Both are byte offsets, so they can be passed to substr directly.
  std::optional<std::size_t> firstOpen;
  std::optional<std::size_t> lastClose;
};

// Braces inside strings or surrounding prose count as well, so the stretch found is only a
// candidate that parsing has to confirm.
Braces braces(std::string_view text) {
  Braces found;
  Unicode::forEachGrapheme(text, [&](std::string_view character) {
    const auto offset = static_cast<std::size_t>(character.data() - text.data());
    if (character == "{" && !found.firstOpen) found.firstOpen = offset;
    if (character == "}") found.lastClose = offset;
    return true;
  });
  return found;
}

// Valid JSON of another type, such as an array, gives none just like malformed text.
std::optional<Json> parsedObject(std::string_view text) {
  try {
    Json value = JsonFields::parse(text);
    if (value.is_object()) return value;
  } catch (const JsonDecodingError&) {
    // Not JSON: the caller tries a repair or gives up.
  }
  return std::nullopt;
}

}  // namespace

NotesWriter::NotesWriter(std::shared_ptr<NotesModel> model) : model_(std::move(model)) {
  // Tests the member, since the parameter has already been moved from.
  if (!model_) throw std::invalid_argument("NotesWriter needs a notes model");
}

std::string NotesWriter::transcriptText(const std::vector<TranscriptLine>& lines,
                                        const SpeakerNameMap& names) {
  std::string text;
  for (const auto& line : lines) {
    if (line.dictated) continue;
    // The break goes before a line, not after it, so skipped dictated lines leave no empty lines
    // behind.
    if (!text.empty()) text += '\n';
    text += '[' + formatMeetingTime(line.start) + "] " +
            NotesText::speakerName(names, line.speaker) + ": " + line.text;
  }
  return text;
}

std::string NotesWriter::noteLine(const NoteItem& item) {
  std::string line = '[' + formatMeetingTime(item.time.value_or(0)) + "] (" +
                     std::string(NotesPrompts::kindWord(item.kind)) + ") " + item.text;
  if (item.owner && !item.owner->empty()) line += " | owner: " + *item.owner;
  if (item.due && !item.due->empty()) line += " | due: " + *item.due;
  return line;
}

std::optional<Json> NotesWriter::jsonObject(std::string_view reply) {
  const std::string_view text = Unicode::trimWhitespace(reply);
  const Braces found = braces(text);
  if (found.firstOpen && found.lastClose && *found.firstOpen < *found.lastClose) {
    const std::size_t from = *found.firstOpen;
    // A failed parse falls through to the repair. In {"a":1} see {b} the stretch runs to the last
    // brace and is no JSON, but the repair stops where the first object closes.
    if (auto object = parsedObject(text.substr(from, *found.lastClose + 1 - from))) return object;
  } else if (!found.firstOpen || !found.lastClose) {
    if (auto object = parsedObject(text)) return object;
  }
  // A "}" before the first "{" leaves no stretch to take: straight to the repair.
  if (const auto repaired = repairTruncated(text)) return parsedObject(*repaired);
  return std::nullopt;
}

// Scans once, tracking strings and open brackets. For {"notes":[{"text":"a"},{"te the last closer
// is the brace after "a", with { and [ still open; the text is cut there and ]} appended. Only
// closing brackets set a cut, so plain members after the last one are lost: {"a":[1],"b":2,"c
// becomes {"a":[1]}.
std::optional<std::string> NotesWriter::repairTruncated(std::string_view reply) {
  const auto first = braces(reply).firstOpen;
  if (!first) return std::nullopt;
  const std::string_view text = reply.substr(*first);

  bool inString = false;
  bool escaped = false;
  std::string open;  // the open brackets, innermost last
  std::optional<std::size_t> lastCut;
  // A copy, because `open` goes on changing after the cut; brackets opened later vanish with the
  // dropped text and must not be closed.
  std::string openAtCut;
  std::optional<std::size_t> complete;
  Unicode::forEachGrapheme(text, [&](std::string_view character) {
    const auto end = static_cast<std::size_t>(character.data() - text.data()) + character.size();
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (character == "\\") {
        escaped = true;
      } else if (character == "\"") {
        inString = false;
      }
      return true;
    }
    if (character == "\"") {
      inString = true;
    } else if (character == "{" || character == "[") {
      open.push_back(character[0]);
    } else if (character == "}" || character == "]") {
      // Whatever kind the top bracket is: a model that mismatches them is closed as it wrote.
      if (!open.empty()) open.pop_back();
      // The outermost bracket has closed: the object is whole, and anything the model wrote after
      // it is ignored.
      if (open.empty()) {
        complete = end;
        return false;
      }
      lastCut = end;
      openAtCut = open;
    }
    return true;
  });
  if (complete) return std::string(text.substr(0, *complete));
  // Nothing was closed before the cut, as in {"title":"Wee, so there is no complete part to keep.
  if (!lastCut) return std::nullopt;
  std::string repaired(text.substr(0, *lastCut));
  for (auto bracket = openAtCut.rbegin(); bracket != openAtCut.rend(); ++bracket) {
    repaired += *bracket == '{' ? '}' : ']';
  }
  return repaired;
}

std::optional<std::string> NotesWriter::clean(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  // get_ref needs the string check above, as it throws for other types. Trimming comes first
  // because isPlaceholder compares the whole text.
  std::string text = NotesText::trimmed(value.get_ref<const std::string&>());
  if (text.empty() || NotesText::isPlaceholder(text)) return std::nullopt;
  return text;
}

// Scripts without letter case never pass, so a name in Bengali letters is rejected. Groups are
// matched against the whole text: "QA" fails, "QA Asha" passes.
bool NotesWriter::isName(std::string_view text) {
  static constexpr std::array<std::string_view, 14> groups = {
      "everyone",  "everybody",  "all",          "team", "the team", "team leader", "team leaders",
      "team lead", "team leads", "team members", "qa",   "qa team",  "dev team",    "product team"};
  const auto words = NotesText::blankSeparated(text);
  if (words.empty() || words.size() > 4) return false;
  const std::string lower = Unicode::lowercased(text);
  for (std::string_view group : groups) {
    if (lower == group) return false;
  }
  for (std::string_view word : words) {
    if (!NotesText::isUppercase(Unicode::firstGrapheme(word))) return false;
  }
  return true;
}

double NotesWriter::snap(double time, const std::vector<double>& times) {
  constexpr double reach = 90;
  std::optional<double> nearest;
  double nearestDistance = 0;
  for (double candidate : times) {
    const double distance = std::fabs(candidate - time);
    // Strictly nearer only: on equal distance the earlier element stays.
    if (!nearest || distance < nearestDistance) {
      nearest = candidate;
      nearestDistance = distance;
    }
  }
  // The limit is inclusive: 300 moves to 210 but not to 209. With no candidates the time comes
  // back unchanged.
  return nearest && nearestDistance <= reach ? *nearest : time;
}

std::vector<std::string> NotesWriter::digits(std::string_view text) {
  // Converted first, so that "৫" and "5" give equal runs.
  const std::string latin = Digits::toLatin(text);
  std::vector<std::string> runs;
  bool inRun = false;
  Unicode::forEachGrapheme(latin, [&](std::string_view character) {
    // Any other character ends the run, separators included: "1,200" gives "1" and "200".
    if (!NotesText::isNumber(character)) {
      inRun = false;
      return true;
    }
    if (!inRun) runs.emplace_back();
    runs.back() += character;
    inRun = true;
    return true;
  });
  return runs;
}

}  // namespace nelva
