/*
 * Timed tokens are grouped into pass lines, and pass lines are folded into a live transcript. The
 * fold first groups the live lines by pointers into the caller's vector, then turns accepted pass
 * lines into new lines while adding up, per live line id, the seconds they cover. Those sums
 * decide which live lines survive. The survivors push out new lines lying inside them, and live
 * lines left bare by that come back, so the stages must run in this order. Nothing is kept between
 * calls.
 */
#include "NelvaCore/Meetings/Notes/TranscriptPass.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/EchoFilter.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::TranscriptPass {

namespace {

constexpr std::string_view wordMark = "\u2581";
// A pass line shorter than this counts as this long when its English share is measured.
constexpr double shortestPassLine = 0.01;
// The share of a pass line that may lie on English lines.
constexpr double englishShare = 0.5;
// A live line covered for this share of its length by pass lines gives way to them.
constexpr double replacedShare = 0.4;
constexpr double smallestCover = 0.01;

bool startsWord(std::string_view token) {
  return token.starts_with(' ') || token.starts_with(wordMark);
}

// Copying byte by byte keeps other characters whole, because in UTF-8 the mark's byte sequence
// cannot begin in the middle of another character.
std::string spaced(std::string_view token) {
  std::string text;
  for (std::size_t at = 0; at < token.size();) {
    if (token.substr(at).starts_with(wordMark)) {
      text.push_back(' ');
      at += wordMark.size();
    } else {
      text.push_back(token[at++]);
    }
  }
  return text;
}

double overlapAmount(double aStart, double aEnd, double bStart, double bEnd) {
  return std::max(0.0, std::min(aEnd, bEnd) - std::max(aStart, bStart));
}

// The strict comparison means that lines which merely touch do not overlap: 0 to 2 and 2 to 3 give
// 2 < 2, false. A line of zero length overlaps nothing.
bool overlaps(double aStart, double aEnd, double bStart, double bEnd) {
  return std::max(aStart, bStart) < std::min(aEnd, bEnd);
}

bool overlaps(const TranscriptLine& line, const Line& pass) {
  return overlaps(line.start, line.end, pass.start, pass.end);
}

bool overlaps(const TranscriptLine& a, const TranscriptLine& b) {
  return overlaps(a.start, a.end, b.start, b.end);
}

}  // namespace

std::vector<Line> lines(const std::vector<PassToken>& tokens, double offset, double pause,
                        double maxLine, double tail) {
  std::vector<Line> result;
  std::string collected;
  double firstTime = 0;
  double previousTime = 0;
  // Reads firstTime and previousTime as they stand, so it must run before the loop moves either to
  // the next token. With offset 10, first token at 1.0, last at 2.5 and tail 0.4, the line runs
  // from 11.0 to 12.9.
  auto close = [&] {
    const std::string_view trimmed = Unicode::trimSpacesAndTabs(collected);
    if (!trimmed.empty()) {
      std::string text;
      for (std::string_view word : Unicode::splitAtWhitespace(trimmed)) {
        if (!text.empty()) text.push_back(' ');
        text.append(word);
      }
      result.push_back(Line{.start = offset + std::max(0.0, firstTime),
                            .end = offset + previousTime + tail,
                            .text = std::move(text)});
    }
    collected.clear();
  };
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const PassToken& token = tokens[i];
    if (i == 0) {
      // With pause 0.8, a word at 5.0 after a token at 4.0 starts a new line. A token that
      // continues a word joins whatever the gap, so a line can run past maxLine rather than split
      // a word.
      firstTime = token.time;
    } else if (startsWord(token.text) &&
               (token.time - previousTime > pause || token.time - firstTime > maxLine)) {
      close();
      firstTime = token.time;
    }
    collected += spaced(token.text);
    previousTime = token.time;
  }
  // The loop closes a line only when another one starts, so the last line is closed here.
  if (!tokens.empty()) close();
  return result;
}

std::vector<TranscriptLine> merge(const std::vector<TranscriptLine>& live,
                                  const std::vector<Line>& pass, MeetingTrack track) {
  std::vector<const TranscriptLine*> otherTrack, fixed, english, dictated, replaceable;
  for (const auto& line : live) {
    if (line.track != track) {
      otherTrack.push_back(&line);
      continue;
    }
    // A line that is both dictated and English is in fixed once, so it is output once, but it
    // takes part in both rejection tests below.
    if (line.dictated || line.language == SpokenLanguage::english) {
      fixed.push_back(&line);
      if (line.language == SpokenLanguage::english) english.push_back(&line);
      if (line.dictated) dictated.push_back(&line);
    } else {
      replaceable.push_back(&line);
    }
  }

  std::vector<TranscriptLine> fresh;
  std::map<std::string, double> coverage;
  for (const Line& candidateLine : pass) {
    if (Unicode::trimWhitespace(candidateLine.text).empty()) continue;
    // Written as a negation so that a time that is not a number is dropped too, along with empty
    // and reversed lines.
    if (!(candidateLine.start < candidateLine.end)) continue;
    if (std::ranges::any_of(dictated,
                            [&](const TranscriptLine* d) { return overlaps(*d, candidateLine); })) {
      continue;
    }
    // The floor also lowers the share of very short lines: 0.004 s wholly on English counts as
    // 0.004 / 0.01 = 0.4 and passes the test.
    const double duration = std::max(candidateLine.end - candidateLine.start, shortestPassLine);
    double onEnglish = 0;
    for (const auto* e : english) {
      onEnglish += overlapAmount(e->start, e->end, candidateLine.start, candidateLine.end);
    }
    // Exactly half is still accepted: 2 s of a 4 s line on English gives 0.5, which is not above
    // the limit.
    if (onEnglish / duration > englishShare) continue;

    std::vector<const TranscriptLine*> candidates;
    for (const auto* r : replaceable) {
      if (overlaps(*r, candidateLine)) candidates.push_back(r);
    }
    // Without a live line beneath it there is no chunk or speaker to take over, so the pass line
    // is dropped.
    if (candidates.empty()) continue;
    const auto* first = candidates.front();
    if (std::ranges::any_of(candidates, [&](const TranscriptLine* c) {
          return c->speaker != first->speaker || c->diarizedSpeaker != first->diarizedSpeaker;
        })) {
      continue;
    }
    auto amount = [&](const TranscriptLine* c) {
      return overlapAmount(c->start, c->end, candidateLine.start, candidateLine.end);
    };
    // Breaks ties in overlap by the nearer edge, start or end, whichever is closer. If that ties
    // as well, the earlier candidate stays.
    auto distance = [&](const TranscriptLine* c) {
      return std::min(std::abs(c->start - candidateLine.start),
                      std::abs(c->end - candidateLine.end));
    };
    const TranscriptLine* best = first;
    for (const auto* c : candidates) {
      if (amount(c) > amount(best) || (amount(c) == amount(best) && distance(c) < distance(best))) {
        best = c;
      }
    }
    TranscriptLine line;
    line.id = makeUUID();
    line.chunk = best->chunk;
    line.track = track;
    line.start = candidateLine.start;
    line.end = candidateLine.end;
    line.speaker = best->speaker;
    line.language = SpokenLanguage::bangla;
    line.text = candidateLine.text;
    line.dictated = false;
    line.diarizedSpeaker = best->diarizedSpeaker;
    fresh.push_back(std::move(line));
    // Every overlapped live line is credited, not just the best one, since the new line stands in
    // for all of them.
    for (const auto* c : candidates) coverage[c->id] += amount(c);
  }

  std::vector<const TranscriptLine*> kept;
  std::set<std::string> keptIDs;
  for (const auto* r : replaceable) {
    const double cover = coverage.contains(r->id) ? coverage[r->id] : 0.0;
    // A 10 s live line gives way once 4 s are covered. The floor keeps a live line of zero length,
    // whose own limit would be 0 and which no pass line can cover.
    if (cover < std::max(replacedShare * (r->end - r->start), smallestCover)) {
      kept.push_back(r);
      keptIDs.insert(r->id);
    }
  }
  // Coverage is not recounted after this, so a live line judged replaced may now have nothing over
  // it; the next step looks for those.
  std::erase_if(fresh, [&](const TranscriptLine& line) {
    return std::ranges::any_of(kept, [&](const TranscriptLine* k) {
      return k->start <= line.start && line.end <= k->end;
    });
  });
  std::vector<const TranscriptLine*> restored;
  // With nothing kept, no new line was removed and each replaceable line still has one over it, so
  // there is nothing to restore. Otherwise this walk gathers the kept lines as well, in live
  // order.
  if (!kept.empty()) {
    for (const auto* r : replaceable) {
      const bool touched = std::ranges::any_of(
          fresh, [&](const TranscriptLine& line) { return overlaps(*r, line); });
      if (keptIDs.contains(r->id) || !touched) restored.push_back(r);
    }
  }

  std::vector<TranscriptLine> result;
  result.reserve(otherTrack.size() + fixed.size() + fresh.size() + restored.size());
  for (const auto* line : otherTrack) result.push_back(*line);
  for (const auto* line : fixed) result.push_back(*line);
  for (auto& line : fresh) result.push_back(std::move(line));
  for (const auto* line : restored) result.push_back(*line);
  // Lines equal in start and track keep the order of the groups above: fixed, then fresh, then
  // restored.
  std::ranges::stable_sort(result, [](const TranscriptLine& a, const TranscriptLine& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.track == MeetingTrack::me && b.track == MeetingTrack::them;
  });
  return result;
}

// Only text is compared, so a line that merely changed its times or speaker does not count, nor
// does a text that disappeared.
std::size_t changed(const std::vector<TranscriptLine>& before,
                    const std::vector<TranscriptLine>& after) {
  std::set<std::string> known;
  for (const auto& line : before) known.insert(EchoFilter::normalize(line.text));
  return static_cast<std::size_t>(std::ranges::count_if(after, [&](const TranscriptLine& line) {
    return !known.contains(EchoFilter::normalize(line.text));
  }));
}

}  // namespace nelva::TranscriptPass
