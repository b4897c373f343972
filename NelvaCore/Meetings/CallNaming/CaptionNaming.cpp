/*
 * Turns live-caption messages into named speaking turns and writes those names into a meeting
 * record by measuring how long each turn overlaps each transcript line. Messages pass through
 * `turns`, which cleans names, drops the user's own captions and maps wall-clock times onto the
 * meeting clock. The resulting list then feeds either `apply`, which decides per speaker label
 * from the totals of `matches`, or `nameLines`, which decides per line. Both add up overlap
 * seconds under a name's canonical key, so different encodings of one name count together, and
 * both leave labels that already have an entry in `speakerNames` alone. No state survives a call;
 * the record passed in is the only thing changed.
 */
#include "NelvaCore/Meetings/CallNaming/CaptionNaming.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>

#include "NelvaCore/Meetings/Capture/Diarization.hpp"
#include "NelvaCore/Meetings/Capture/SpeakerTurn.hpp"
#include "NelvaCore/Meetings/Notes/SpeakerCues.hpp"
#include "NelvaCore/Text/TextPattern.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::CaptionNaming {

namespace {

// Counted in graphemes on the trimmed name before its role suffix is removed: 75 characters plus "
// (Host)" make 82, so that name is refused although the bare name would fit.
constexpr std::size_t longestName = 80;
// The least cover a line must get from the speaking turns, as a share of this many seconds,
// however short the line.
constexpr double shortestLine = 0.1;
// The least share of a label's lines that must agree on one name before the notes follow.
constexpr double notesRenameShare = 0.6;
// The cover SpeakerCues needs when the remote track was not split into speakers.
constexpr double plainTrackCover = 0.3;

// Anchored at the end of the text, so a bracketed role in the middle of a name stays. The leading
// `\s*` takes the gap before the bracket along with it, which is why `clean` need not trim again.
// The pattern is built once, on first use.
const TextPattern& roleSuffix() {
  static const TextPattern pattern(
      R"(\s*\((host|co-host|guest|external|presenting|organizer|unverified)\)$)",
      {.caseInsensitive = true});
  return pattern;
}

// The lower-case names that stand for the user.
Unicode::CanonicalTextSet userNames(const std::vector<std::string>& selfNames) {
  // Lookups in this set must use lower-cased text, because everything in it is lower case: the
  // self labels are written that way and the given names are converted here.
  Unicode::CanonicalTextSet names;
  for (std::string_view label : selfLabels) names.insert(label);
  for (const auto& name : selfNames) names.insert(Unicode::lowercased(name));
  return names;
}

// Only the keys matter: a label with an entry counts as named whatever the entry's value is.
Unicode::CanonicalTextSet namedLabels(const std::map<std::string, std::string>& speakerNames) {
  Unicode::CanonicalTextSet labels;
  for (const auto& [label, name] : speakerNames) labels.insert(label);
  return labels;
}

double overlap(const TranscriptLine& line, const CaptionTurn& turn) {
  return std::min(line.end, turn.end) - std::max(line.start, turn.start);
}

// Seconds of overlap of one caption name, kept under the name's canonical form and shown in the
// first spelling met.
struct NameSeconds {
  std::string name;
  double seconds = 0;
};

// The name with the most seconds; on equal seconds the one first in text order. `names` is keyed
// by canonical form, so its order is text order and only a strictly larger overlap replaces.
const NameSeconds* bestName(const std::map<std::string, NameSeconds>& names) {
  // The result points into `names`, so it is valid only until that map is changed or cleared; it
  // is null for an empty map.
  const NameSeconds* best = nullptr;
  for (const auto& [key, entry] : names) {
    if (!best || entry.seconds > best->seconds) best = &entry;
  }
  return best;
}

}  // namespace

std::optional<std::string> clean(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  const std::string_view trimmed = Unicode::trimWhitespace(*name);
  if (trimmed.empty() || Unicode::graphemeCount(trimmed) > longestName) return std::nullopt;
  std::string result(trimmed);
  // At most one suffix goes, so "Ana (Guest) (Host)" becomes "Ana (Guest)". Offset and size are
  // copied out first, so that nothing of the match is read once `erase` has changed the text.
  if (auto suffix = roleSuffix().firstMatch(result)) {
    const std::size_t offset = suffix->offset;
    const std::size_t size = suffix->text.size();
    result.erase(offset, size);
  }
  // A name that was only a role, such as "(Host)", is empty by now.
  if (result.empty()) return std::nullopt;
  return result;
}

std::vector<CaptionTurn> turns(const std::vector<BridgeMessage>& messages,
                               const MeetingClock& clock,
                               const std::vector<std::string>& selfNames) {
  const auto excluded = userNames(selfNames);

  // The versions of one caption share its id; the last version stands for the caption at the
  // place of the first. A caption without an id is a caption of its own: it gets no entry in
  // `byID`, so it can neither take over nor be taken over by a caption whose real id happens to
  // look like a position ("#3").
  std::vector<const BridgeMessage*> captions;
  std::unordered_map<std::string, std::size_t> byID;
  for (const auto& message : messages) {
    if (message.kind != BridgeMessage::Kind::caption) continue;
    if (!message.id) {
      captions.push_back(&message);
      continue;
    }
    // The stored position is the caption's index in `captions`, so a later version replaces the
    // pointer in place and the order of first appearance stays. The pointers refer into `messages`
    // and are used only within this call.
    auto [it, isNew] = byID.try_emplace(Unicode::canonicalKey(*message.id), captions.size());
    if (isNew) {
      captions.push_back(&message);
    } else {
      captions[it->second] = &message;
    }
  }

  std::vector<CaptionTurn> result;
  for (const BridgeMessage* message : captions) {
    // Filtering starts only after all versions are gathered, so the last version alone decides: if
    // it lacks a name or a time, the caption gives no turn even when an earlier version was
    // complete.
    auto name = clean(message->name);
    if (!name || excluded.contains(Unicode::lowercased(*name))) continue;
    if (!message->start || !message->end) continue;
    if (!std::isfinite(*message->start) || !std::isfinite(*message->end)) continue;
    // Milliseconds become seconds and the start moves back by `lag`: a caption reported from 10 s
    // to 12 s covers 9 s to 12 s. An end before the start is raised to it, so 10 s to 8 s still
    // gives 9 s to 10 s.
    const Date startWall = Date::fromUnixSeconds(*message->start / 1000) + (-lag);
    const Date endWall = Date::fromUnixSeconds(std::max(*message->end, *message->start) / 1000);
    const auto endSeconds = clock.seconds(endWall);
    if (!endSeconds) continue;
    // A start before the meeting or inside a pause keeps the caption's length back from its end.
    const auto startSeconds = clock.seconds(startWall);
    // With an end at meeting second 2 and a caption length of 4 s, the start would be −2 and is
    // held at 0.
    const double start =
        startSeconds ? *startSeconds : std::max(0.0, *endSeconds - (endWall - startWall));
    if (!(start < *endSeconds)) continue;
    result.push_back({.start = start,
                      .end = *endSeconds,
                      .name = std::move(*name),
                      .platform = message->meetingPlatform()});
  }
  std::stable_sort(result.begin(), result.end(),
                   [](const CaptionTurn& a, const CaptionTurn& b) { return a.start < b.start; });
  return result;
}

// The user's names are gathered from every participants message before any name is filtered, so a
// `selfName` that only an earlier message carried still counts. The list itself comes from the
// last message alone; if that has no names, the result is empty, without falling back to an
// earlier one.
std::vector<std::string> participants(const std::vector<BridgeMessage>& messages,
                                      const std::vector<std::string>& selfNames) {
  auto excluded = userNames(selfNames);
  const BridgeMessage* last = nullptr;
  for (const auto& message : messages) {
    if (message.kind != BridgeMessage::Kind::participants) continue;
    if (message.selfName) excluded.insert(Unicode::lowercased(*message.selfName));
    last = &message;
  }
  std::vector<std::string> result;
  if (!last || !last->names) return result;
  Unicode::CanonicalTextSet given;
  for (const auto& raw : *last->names) {
    auto name = clean(raw);
    if (!name) continue;
    const std::string lower = Unicode::lowercased(*name);
    if (excluded.contains(lower) || !given.insert(lower)) continue;
    result.push_back(std::move(*name));
  }
  return result;
}

// A label's seconds are summed over all its lines before names are compared. If its lines overlap
// Ana's turns for 6 s and Ben's for 2 s, the match is Ana with share 6 / 8 = 0.75 and 6 seconds.
// Turns that overlap each other each count in full, so the total can exceed the length of the
// lines.
std::vector<Match> matches(const std::vector<TranscriptLine>& lines,
                           const std::vector<CaptionTurn>& turns) {
  struct LabelOverlap {
    std::string speaker;
    std::map<std::string, NameSeconds> names;  // by canonical name
  };
  // Parallel to `turns`: entry i is the key of turn i, worked out once instead of for each pair of
  // line and turn.
  std::vector<std::string> nameKeys;
  nameKeys.reserve(turns.size());
  for (const auto& turn : turns) nameKeys.push_back(Unicode::canonicalKey(turn.name));

  std::map<std::string, LabelOverlap> table;  // by canonical label, so in text order
  for (const auto& line : lines) {
    if (line.track != MeetingTrack::them) continue;
    LabelOverlap* label = nullptr;
    for (std::size_t i = 0; i < turns.size(); ++i) {
      const double seconds = overlap(line, turns[i]);
      if (!(seconds > 0)) continue;
      // The label's entry is made at the first real overlap, so labels that no turn touches never
      // enter the table and get no match.
      if (!label) {
        auto [it, isNew] = table.try_emplace(Unicode::canonicalKey(line.speaker));
        if (isNew) it->second.speaker = line.speaker;
        label = &it->second;
      }
      auto [it, isNew] = label->names.try_emplace(nameKeys[i]);
      if (isNew) it->second.name = turns[i].name;
      it->second.seconds += seconds;
    }
  }

  std::vector<Match> result;
  for (const auto& [key, label] : table) {
    double total = 0;
    for (const auto& [nameKey, entry] : label.names) total += entry.seconds;
    const NameSeconds* best = bestName(label.names);
    if (!best || !(total > 0)) continue;
    result.push_back({.speaker = label.speaker,
                      .name = best->name,
                      .share = best->seconds / total,
                      .seconds = best->seconds});
  }
  return result;
}

std::vector<Match> apply(const std::vector<CaptionTurn>& turns, MeetingRecord& record,
                         double nameShare, double suggestShare, double minSeconds,
                         SpeakerNameSource source) {
  if (turns.empty()) return {};

  Unicode::CanonicalTextSet themLabels;
  for (const auto& line : record.lines) {
    if (line.track == MeetingTrack::them) themLabels.insert(line.speaker);
  }
  // This path changes lines rather than `speakerNames`, since one entry for the shared label would
  // give every remote person the same name.
  if (themLabels.size() == 1 && themLabels.contains(defaultSpeaker(MeetingTrack::them))) {
    // The remote track was not split into speakers: name its lines one by one.
    std::vector<SpeakerTurn> speakerTurns;
    speakerTurns.reserve(turns.size());
    for (const auto& turn : turns) {
      speakerTurns.push_back({.start = turn.start, .end = turn.end, .speaker = turn.name});
    }
    auto labelling = SpeakerCues::label(record.lines, speakerTurns, plainTrackCover);
    if (labelling.named > 0) {
      record.lines = std::move(labelling.lines);
      // Must follow the assignment above, because the owners are worked out from the lines' new
      // speakers.
      record.chunkNotes = Diarization::relabel(record.chunkNotes, record.lines);
    }
    return {};
  }

  const auto alreadyNamed = namedLabels(record.speakerNames);
  Unicode::CanonicalTextSet namedNow;
  std::vector<Match> named;
  std::vector<SpeakerSuggestion> suggested;
  for (auto& match : matches(record.lines, turns)) {
    if (alreadyNamed.contains(match.speaker)) continue;
    // With shares 0.6 and 0.35 and 2 seconds, a share of 0.7 over 3 s names the label. The same
    // share over 1.5 s is too short for that but passes the second test (0.35 and 1 s), so it
    // becomes a suggestion.
    if (match.share >= nameShare && match.seconds >= minSeconds) {
      record.speakerNames[match.speaker] = match.name;
      // The label is noted before `match` is moved away on the next line.
      namedNow.insert(match.speaker);
      named.push_back(std::move(match));
    } else if (match.share >= suggestShare && match.seconds >= minSeconds * 0.5) {
      suggested.push_back({.speaker = match.speaker,
                           .name = match.name,
                           .source = source,
                           .confidence = match.share});
    }
  }

  std::vector<SpeakerSuggestion> kept;
  if (record.speakerSuggestions) {
    for (auto& suggestion : *record.speakerSuggestions) {
      if (!namedNow.contains(suggestion.speaker)) kept.push_back(std::move(suggestion));
    }
  }
  kept.insert(kept.end(), std::make_move_iterator(suggested.begin()),
              std::make_move_iterator(suggested.end()));
  if (kept.empty()) {
    record.speakerSuggestions.reset();
  } else {
    record.speakerSuggestions = std::move(kept);
  }
  return named;
}

// Works on a copy of the lines and counts votes per old label as it goes; the notes are renamed
// afterwards from those votes. Lines already carrying a caption name are skipped, so a second run
// with the same turns leaves them as they are.
std::size_t nameLines(const std::vector<CaptionTurn>& turns, MeetingRecord& record,
                      double minCover) {
  if (turns.empty()) return 0;

  Unicode::CanonicalTextSet captionNames;
  std::vector<std::string> nameKeys;
  nameKeys.reserve(turns.size());
  for (const auto& turn : turns) {
    nameKeys.push_back(Unicode::canonicalKey(turn.name));
    captionNames.insert(turn.name);
  }
  // Counted before any line changes, and including lines that no turn covers, so the later share
  // is measured against all of a label's lines.
  std::unordered_map<std::string, std::size_t> labelCount;  // by canonical label
  for (const auto& line : record.lines) {
    if (line.track == MeetingTrack::them) ++labelCount[Unicode::canonicalKey(line.speaker)];
  }
  const auto alreadyNamed = namedLabels(record.speakerNames);

  // The names a label's lines took, in the order first met.
  struct NameVotes {
    std::string key;
    std::string name;
    std::size_t votes = 0;
  };
  struct LabelVotes {
    std::string label;
    std::vector<NameVotes> names;
  };
  std::map<std::string, LabelVotes> votes;  // by canonical old label

  std::size_t relabelled = 0;
  std::vector<TranscriptLine> lines = record.lines;
  std::map<std::string, NameSeconds> covers;
  for (auto& line : lines) {
    if (line.track != MeetingTrack::them || alreadyNamed.contains(line.speaker) ||
        captionNames.contains(line.speaker)) {
      continue;
    }
    covers.clear();
    for (std::size_t i = 0; i < turns.size(); ++i) {
      const double seconds = overlap(line, turns[i]);
      if (!(seconds > 0)) continue;
      auto [it, isNew] = covers.try_emplace(nameKeys[i]);
      if (isNew) it->second.name = turns[i].name;
      it->second.seconds += seconds;
    }
    const NameSeconds* best = bestName(covers);
    if (!best) continue;
    const double duration = line.end - line.start;
    // With `minCover` 0.5, a 4 s line needs 2 s of the name. A line of 0.05 s is treated as 0.1 s
    // and needs 0.05 s, so it must be covered completely.
    if (!(best->seconds >= minCover * std::max(duration, shortestLine))) continue;

    // The old label has to be read before `line.speaker` is overwritten below; the votes belong to
    // it.
    const std::string labelKey = Unicode::canonicalKey(line.speaker);
    auto [labelIt, isNewLabel] = votes.try_emplace(labelKey);
    if (isNewLabel) labelIt->second.label = line.speaker;
    auto& names = labelIt->second.names;
    const std::string bestKey = Unicode::canonicalKey(best->name);
    auto nameIt = std::find_if(names.begin(), names.end(),
                               [&](const NameVotes& entry) { return entry.key == bestKey; });
    if (nameIt == names.end()) {
      names.push_back({.key = bestKey, .name = best->name, .votes = 1});
    } else {
      ++nameIt->votes;
    }
    line.speaker = best->name;
    ++relabelled;
  }
  record.lines = std::move(lines);
  // Without a relabelled line, notes, suggestions and chunk notes stay untouched.
  if (relabelled == 0) return 0;

  std::map<std::string, std::string> renames;
  for (const auto& [labelKey, label] : votes) {
    const NameVotes* winner = nullptr;
    for (const auto& entry : label.names) {
      if (!winner || entry.votes > winner->votes) winner = &entry;
    }
    const auto count = static_cast<double>(labelCount[labelKey]);
    // Of 10 lines, 7 votes for one name rename the notes and 5 do not. Two names can never both
    // reach the share, so a tie in votes never leads to a rename.
    if (winner && static_cast<double>(winner->votes) >= notesRenameShare * count) {
      renames[label.label] = winner->name;
    }
  }
  record.renameSpeakersInNotes(renames);

  if (record.speakerSuggestions) {
    // Reads the lines already stored back in the record: a label that lost only some of its lines
    // is still found here and keeps its suggestion.
    Unicode::CanonicalTextSet speakers;
    for (const auto& line : record.lines) speakers.insert(line.speaker);
    std::erase_if(*record.speakerSuggestions, [&](const SpeakerSuggestion& suggestion) {
      return !speakers.contains(suggestion.speaker);
    });
    if (record.speakerSuggestions->empty()) record.speakerSuggestions.reset();
  }
  record.chunkNotes = Diarization::relabel(record.chunkNotes, record.lines);
  return relabelled;
}

}  // namespace nelva::CaptionNaming
