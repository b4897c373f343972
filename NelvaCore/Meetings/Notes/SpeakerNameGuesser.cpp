/*
 * Suggests which invited person stands behind a speaker label. The rules run first, on who is on
 * the call and who is addressed by name; the notes model is then asked only if some label has
 * neither a stored name nor a suggestion. The prompt favours lines that mention an invitee, using
 * the same name test as the rules. From the reply only known labels and invited names are
 * accepted, and a failed request leaves the rule results standing.
 */
#include "NelvaCore/Meetings/Notes/SpeakerNameGuesser.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>

#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Meetings/Records/MeetingTime.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::SpeakerNameGuesser {

namespace {

constexpr std::string_view component = "SpeakerNameGuesser";
constexpr std::string_view ownLabel = "Me";
// Counted in graphemes. A shorter name such as "Al" is never searched for, as it would turn up by
// chance too easily.
constexpr std::size_t shortestCandidate = 3;

// An addressed suggestion lies above 0.5 and reaches at most 0.9, so the call's own peer name
// ranks above it and a model guess below it.
constexpr double callPeerConfidence = 0.95;
constexpr double oneRemoteConfidence = 0.9;
constexpr double oneInRoomConfidence = 0.85;
constexpr double modelConfidence = 0.5;

bool isLetter(char32_t scalar) {
  using Unicode::GeneralCategory;
  switch (Unicode::generalCategory(scalar)) {
    case GeneralCategory::Lu:
    case GeneralCategory::Ll:
    case GeneralCategory::Lt:
    case GeneralCategory::Lm:
    case GeneralCategory::Lo: return true;
    default: return false;
  }
}

// Whether the character ending at the offset is a letter: its base scalar is, found by stepping
// back over combining marks and joiners (a Bangla vowel sign belongs to the letter before it).
bool letterEndsAt(std::string_view text, std::size_t offset) {
  using Unicode::GeneralCategory;
  while (offset > 0) {
    const auto scalar = Unicode::decodeScalarBefore(text, offset);
    const auto category = Unicode::generalCategory(scalar.value);
    const bool attached = category == GeneralCategory::Mn || category == GeneralCategory::Mc ||
                          category == GeneralCategory::Me || scalar.value == U'\u200C' ||
                          scalar.value == U'\u200D';
    if (!attached) return isLetter(scalar.value);
    offset = scalar.offset;
  }
  // Nothing but marks, or nothing at all, stands before the offset, so a name at the start of the
  // text counts as free.
  return false;
}

bool isASCIILetter(char32_t scalar) {
  return (scalar >= U'a' && scalar <= U'z') || (scalar >= U'A' && scalar <= U'Z');
}

// Whether the candidate occurs in the text standing apart at its start; both are lower-cased
// and canonical.
bool standsApart(std::string_view text, std::string_view candidate) {
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto at = text.find(candidate, from);
    if (at == std::string_view::npos) return false;
    const std::size_t end = at + candidate.size();
    const bool freeBefore = !letterEndsAt(text, at);
    // The two sides differ on purpose in what they refuse. Any letter before the name blocks it,
    // but after it only an ASCII letter does: "anna" is not found in "annabel", while a Bangla
    // name may carry a case ending written straight onto it.
    const bool freeAfter =
        end == text.size() || !isASCIILetter(Unicode::decodeScalar(text, end).value);
    if (freeBefore && freeAfter) return true;
    // A blocked occurrence does not settle the matter, since the name may stand free further on.
    // The candidate is never empty, thanks to the length test in mentions, so the search moves
    // forward.
    from = end;
  }
  return false;
}

std::vector<std::string> otherSpeakers(const MeetingRecord& record) {
  auto speakers = record.speakers();
  std::erase(speakers, std::string(ownLabel));
  return speakers;
}

bool hasName(const MeetingRecord& record, std::string_view label) {
  // Compared by canonical form instead of looked up by key, so a label stored in another Unicode
  // composition is still found.
  return std::any_of(
      record.speakerNames.begin(), record.speakerNames.end(),
      [&](const auto& entry) { return Unicode::canonicallyEqual(entry.first, label); });
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += separator;
    text += parts[i];
  }
  return text;
}

struct Guess {
  std::string speaker;
  std::string name;
};

// All or nothing: one entry without a string for speaker or name discards the whole reply. An
// empty list is a valid reply with no guesses.
std::optional<std::vector<Guess>> guesses(std::string_view reply) {
  try {
    const Json json = JsonFields::parse(reply);
    const Json list = JsonFields::required<Json>(json, "guesses");
    if (!list.is_array()) return std::nullopt;
    std::vector<Guess> result;
    for (const auto& each : list) {
      result.push_back({JsonFields::required<std::string>(each, "speaker"),
                        JsonFields::required<std::string>(each, "name")});
    }
    return result;
  } catch (const JsonDecodingError&) {
    return std::nullopt;
  }
}

}  // namespace

// Looks for the first word of the name, so "Anna Berg" is mentioned by "Anna" but not by "Berg"
// alone. Aliases are searched as whole texts.
bool mentions(std::string_view text, std::string_view name,
              const std::vector<std::string>& aliases) {
  std::string first(name);
  const auto start = name.find_first_not_of(' ');
  if (start != std::string_view::npos) {
    const auto stop = name.find(' ', start);
    first = std::string(name.substr(start, stop == std::string_view::npos ? stop : stop - start));
  }
  std::vector<std::string_view> candidates{first};
  candidates.insert(candidates.end(), aliases.begin(), aliases.end());

  // Text and candidate are both lower-cased and then composed, because the search compares bytes
  // and would miss an accented letter stored as two scalars.
  const std::string haystack = Unicode::nfc(Unicode::lowercased(text));
  for (std::string_view candidate : candidates) {
    if (Unicode::graphemeCount(candidate) < shortestCandidate) continue;
    const std::string needle = Unicode::nfc(Unicode::lowercased(candidate));
    if (standsApart(haystack, needle)) return true;
  }
  return false;
}

// Gives at most one suggestion from the make-up of the call, followed by one for each speaker who
// was addressed. The same speaker can therefore appear twice, with different sources.
std::vector<SpeakerSuggestion> ruleSuggestions(const MeetingRecord& record) {
  const auto invited = record.invitedNames();
  if (invited.empty()) return {};
  const auto speakers = record.speakers();

  std::vector<std::string> remote;
  for (const auto& label : speakers) {
    const bool onCall = std::any_of(record.lines.begin(), record.lines.end(), [&](const auto& l) {
      return l.track == MeetingTrack::them && l.speaker == label;
    });
    if (onCall) remote.push_back(label);
  }

  std::vector<SpeakerSuggestion> result;
  // The peer's name is used only with a single remote label, since with two nothing here tells
  // which one it belongs to.
  if (record.callPeer && remote.size() == 1) {
    result.push_back(
        {remote.front(), *record.callPeer, SpeakerNameSource::callWindow, callPeerConfidence});
  } else if (invited.size() == 1) {
    if (remote.size() == 1) {
      result.push_back(
          {remote.front(), invited.front(), SpeakerNameSource::oneToOne, oneRemoteConfidence});
    } else if (remote.empty()) {
      // With no remote voice at all, the sole invitee may be sitting in the room, which holds only
      // if the room has exactly one speaker to name.
      const auto room = record.roomSpeakers();
      if (room.size() == 1) {
        result.push_back(
            {room.front(), invited.front(), SpeakerNameSource::oneToOne, oneInRoomConfidence});
      }
    }
  }

  // Per addressed speaker, in the order of its first addressed turn: how often each invitee was
  // named in the line just before one of its turns.
  std::vector<std::pair<std::string, std::vector<int>>> counts;
  for (std::size_t i = 1; i < record.lines.size(); ++i) {
    const auto& line = record.lines[i];
    const auto& previous = record.lines[i - 1];
    // Only a change of speaker counts, on the idea that a person called by name tends to answer
    // next. The user's own lines need no name.
    if (line.speaker == ownLabel || previous.speaker == line.speaker) continue;
    for (std::size_t j = 0; j < invited.size(); ++j) {
      if (!mentions(previous.text, invited[j], {})) continue;
      auto entry = std::find_if(counts.begin(), counts.end(),
                                [&](const auto& each) { return each.first == line.speaker; });
      if (entry == counts.end()) {
        // The entry is made only on a mention and is counted at once, so total below is at least 1
        // and the division is sound.
        counts.emplace_back(line.speaker, std::vector<int>(invited.size(), 0));
        entry = std::prev(counts.end());
      }
      entry->second[j] += 1;
    }
  }
  for (const auto& [speaker, perInvitee] : counts) {
    std::size_t best = 0;
    int total = 0;
    for (std::size_t j = 0; j < perInvitee.size(); ++j) {
      total += perInvitee[j];
      // A tie goes to the invitee listed first.
      if (perInvitee[j] > perInvitee[best]) best = j;
    }
    // If Anna was named 3 times and Ben once before this speaker's turns, the result is Anna with
    // 0.5 + 0.4 * 3 / 4 = 0.8. The product is a double before it is divided, so nothing is
    // truncated.
    result.push_back({speaker, invited[best], SpeakerNameSource::addressed,
                      0.5 + 0.4 * perInvitee[best] / total});
  }
  return result;
}

std::string prompt(const MeetingRecord& record, std::size_t maxLines) {
  const auto invited = record.invitedNames();
  std::vector<const TranscriptLine*> usable;
  for (const auto& line : record.lines) {
    // Dictated lines go first, so the neighbours chosen below are the nearest lines that were not
    // dictated.
    if (!line.dictated) usable.push_back(&line);
  }

  std::set<std::size_t> chosen;
  for (std::size_t i = 0; i < usable.size(); ++i) {
    const bool mentioned = std::any_of(invited.begin(), invited.end(), [&](const auto& invitee) {
      return mentions(usable[i]->text, invitee, {});
    });
    if (!mentioned) continue;
    // The line after a mention may be the answer of the person named, and the line before gives
    // the context.
    if (i > 0) chosen.insert(i - 1);
    chosen.insert(i);
    if (i + 1 < usable.size()) chosen.insert(i + 1);
  }
  // Room left over is filled from the start of the meeting. With maxLines 6 and one mention at
  // position 10, the choice is 9, 10, 11 and then 0, 1, 2.
  for (std::size_t i = 0; i < usable.size() && chosen.size() < maxLines; ++i) chosen.insert(i);

  std::vector<std::string> lines;
  for (std::size_t position : chosen) {
    // Mentions alone can exceed maxLines. The set runs in ascending order, so the earliest lines
    // are kept and the transcript stays in its order.
    if (lines.size() >= maxLines) break;
    const auto& line = *usable[position];
    lines.push_back("[" + formatMeetingTime(line.start) + "] " + line.speaker + ": " + line.text);
  }
  return "Invitees: " + joined(invited, "; ") +
         "\nSpeakers to name: " + joined(otherSpeakers(record), ", ") + "\n\nTranscript:\n" +
         joined(lines, "\n");
}

// The reply is checked against the record: the label must match exactly, the name apart from
// letter case and composition. The suggestion carries the invitee's spelling from the record, not
// the model's.
std::vector<SpeakerSuggestion> parse(std::string_view reply, const MeetingRecord& record) {
  const auto read = guesses(reply);
  if (!read) return {};
  const auto allowed = otherSpeakers(record);
  const auto invited = record.invitedNames();
  std::vector<std::string> invitedKeys;
  for (const auto& name : invited)
    invitedKeys.push_back(Unicode::canonicalKey(Unicode::lowercased(name)));

  std::vector<SpeakerSuggestion> result;
  std::vector<bool> given(invited.size(), false);
  for (const auto& guess : *read) {
    if (std::find(allowed.begin(), allowed.end(), guess.speaker) == allowed.end()) continue;
    const auto key = Unicode::canonicalKey(Unicode::lowercased(guess.name));
    const auto found = std::find(invitedKeys.begin(), invitedKeys.end(), key);
    if (found == invitedKeys.end()) continue;
    const auto index = static_cast<std::size_t>(found - invitedKeys.begin());
    // Each invitee is given out once, and the first guess in the reply wins.
    if (given[index]) continue;
    given[index] = true;
    result.push_back({guess.speaker, invited[index], SpeakerNameSource::model, modelConfidence});
  }
  return result;
}

std::vector<SpeakerSuggestion> suggest(const MeetingRecord& record,
                                       const std::shared_ptr<NotesModel>& model) {
  if (record.invitedNames().empty()) return {};
  auto result = ruleSuggestions(record);

  std::vector<std::string> open;
  for (const auto& label : otherSpeakers(record)) {
    if (hasName(record, label)) continue;
    const bool covered = std::any_of(result.begin(), result.end(),
                                     [&](const auto& s) { return s.speaker == label; });
    if (!covered) open.push_back(label);
  }
  // Without a model or an open label no request is made.
  if (!model || open.empty()) return result;

  std::string reply;
  try {
    reply = model->json(std::string(systemText), prompt(record, promptLines),
                        std::string(schemaText), maxTokens);
  } catch (const std::exception& error) {
    Diagnostics::report(component, "speaker guess request failed", error.what());
    return result;
  }
  for (auto& suggestion : parse(reply, record)) {
    // The prompt lists every speaker but "Me", so the reply may also cover labels that already
    // have a name or a rule's suggestion. Those guesses are dropped here.
    if (std::find(open.begin(), open.end(), suggestion.speaker) != open.end()) {
      result.push_back(std::move(suggestion));
    }
  }
  return result;
}

}  // namespace nelva::SpeakerNameGuesser
