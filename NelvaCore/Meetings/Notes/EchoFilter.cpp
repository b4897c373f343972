#include "NelvaCore/Meetings/Notes/EchoFilter.hpp"

#include <algorithm>
#include <cstddef>

#include "NelvaCore/Text/Unicode.hpp"

namespace nelva::EchoFilter {

namespace {

constexpr char32_t danda = 0x0964;
// Lines shorter than this would turn a tiny overlap into a large share.
constexpr double shortestShareBase = 0.01;

// The characters of a text as canonical keys, so that equal keys mean equivalent characters.
std::vector<std::string> characterKeys(std::string_view text) {
  std::vector<std::string> keys;
  for (std::string_view character : Unicode::graphemes(text)) {
    keys.push_back(Unicode::canonicalKey(character));
  }
  return keys;
}

}  // namespace

std::string normalize(std::string_view text) {
  std::string spaced;
  const std::string lower = Unicode::lowercased(text);
  for (char32_t scalar : Unicode::scalars(lower)) {
    if (scalar == danda || Unicode::isPunctuation(scalar)) {
      spaced.push_back(' ');
    } else {
      Unicode::appendScalar(spaced, scalar);
    }
  }
  std::string result;
  for (std::string_view piece : Unicode::splitAtWhitespace(spaced)) {
    if (!result.empty()) result.push_back(' ');
    result.append(piece);
  }
  return result;
}

double ratio(std::string_view a, std::string_view b) {
  const auto x = characterKeys(normalize(a));
  const auto y = characterKeys(normalize(b));
  if (x.empty()) return y.empty() ? 1.0 : 0.0;
  if (y.empty()) return 0.0;
  // One row of the distance table: row[j] is the distance of the prefix of x read so far to the
  // first j characters of y; `diagonal` holds the previous row's value at j - 1.
  std::vector<std::size_t> row(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i + 1;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t substitution = diagonal + (x[i] == y[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  const double longer = static_cast<double>(std::max(x.size(), y.size()));
  return 1.0 - static_cast<double>(row[y.size()]) / longer;
}

bool isEcho(const TranscriptLine& me, const TranscriptLine& them) {
  const double shorter = std::min(me.end - me.start, them.end - them.start);
  const double overlap = std::min(me.end, them.end) - std::max(me.start, them.start);
  if (overlap < 0) return false;
  const double share = overlap / (shorter >= shortestShareBase ? shorter : shortestShareBase);
  return share >= timeShare && ratio(me.text, them.text) >= similarity;
}

std::vector<TranscriptLine> drop(const std::vector<TranscriptLine>& lines) {
  std::vector<const TranscriptLine*> references;
  for (const auto& line : lines) {
    if (line.track == MeetingTrack::them && !line.dictated) references.push_back(&line);
  }
  std::vector<TranscriptLine> kept;
  kept.reserve(lines.size());
  for (const auto& line : lines) {
    const bool echo = line.track == MeetingTrack::me && !line.dictated &&
                      std::ranges::any_of(references, [&](const TranscriptLine* reference) {
                        return isEcho(line, *reference);
                      });
    if (!echo) kept.push_back(line);
  }
  return kept;
}

}  // namespace nelva::EchoFilter
