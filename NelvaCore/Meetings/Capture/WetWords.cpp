/*
 * Keeps caption lines in one vector in creation order: apply opens, rewrites and seals them, and
 * transcribed drops sealed ones. A line is open exactly while its `until` is empty, and apply
 * looks for an open line before appending, so a track has at most one.
 */
#include "NelvaCore/Meetings/Capture/WetWords.hpp"

#include <algorithm>
#include <utility>

namespace nelva {

// The pointer leads into lines_, so it is good only until the vector next grows or shrinks.
WetWords::Line* WetWords::openLine(MeetingTrack track) {
  for (Line& line : lines_) {
    if (line.track == track && !line.until) return &line;
  }
  return nullptr;
}

void WetWords::append(MeetingTrack track, std::string text, std::optional<double> until) {
  lines_.push_back(Line{.id = nextID_, .track = track, .text = std::move(text), .until = until});
  ++nextID_;
}

void WetWords::apply(const LiveWords::Update& update) {
  if (const auto* partial = std::get_if<LiveWords::Update::Partial>(&update.value)) {
    if (Line* open = openLine(partial->track)) {
      open->text = partial->text;
    } else if (!partial->text.empty()) {
      append(partial->track, partial->text, std::nullopt);
    }
    return;
  }
  const auto& sealed = std::get<LiveWords::Update::Sealed>(update.value);
  if (Line* open = openLine(sealed.track)) {
    if (sealed.text.empty()) {
      // Copied first, because erase_if shifts lines while it runs and `open` could then point at
      // another one.
      const std::int64_t id = open->id;
      std::erase_if(lines_, [id](const Line& line) { return line.id == id; });
    } else {
      open->text = sealed.text;
      open->until = sealed.until;
    }
  } else if (!sealed.text.empty()) {
    append(sealed.track, sealed.text, sealed.until);
  }
}

void WetWords::transcribed(double until) {
  std::erase_if(lines_, [until](const Line& line) {
    // Open lines have no time and stay. With `until` 42.0, a line sealed at 42.04 goes and one at
    // 42.1 stays.
    return line.until && *line.until <= until + transcribedSlack;
  });
}

void WetWords::clear() { lines_.clear(); }

}  // namespace nelva
