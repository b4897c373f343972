#pragma once

// The live caption lines the host shows while a meeting is recorded: at most one open line per
// track, rewritten by each partial update, and sealed lines that stay until the real transcript
// has caught up with them.
//
//   WetWords captions;
//   captions.apply(update);            // from LiveWords::updates
//   captions.transcribed(42.0);        // the transcript now reaches 42 s
//   for (const auto& line : captions.lines()) show(line.track, line.text);
//
// A plain value without locks; its holder makes one change at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/LiveWords.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

class WetWords {
 public:
  struct Line {
    std::int64_t id = 0;  // 0, 1, 2, ... in order of creation, never reused
    MeetingTrack track = MeetingTrack::me;
    std::string text;
    std::optional<double> until;  // none while open; the meeting time it was sealed at

    bool operator==(const Line&) const = default;
  };

  // Sealed lines stay until the transcript reaches this close to their time.
  static constexpr double transcribedSlack = 0.05;

  WetWords() = default;

  // In the order they were started.
  const std::vector<Line>& lines() const { return lines_; }

  // A partial rewrites the track's open line (an empty text empties it) or starts one when it
  // has text; a sealed update closes the open line with its text and time, or removes it when
  // the text is empty; without an open line a sealed text becomes a sealed line of its own.
  void apply(const LiveWords::Update& update);
  // Removes the sealed lines whose time is at most `until` + transcribedSlack.
  void transcribed(double until);
  // Removes every line; ids go on counting.
  void clear();

  bool operator==(const WetWords&) const = default;

 private:
  // The first line of the track that is still open; null when none is.
  Line* openLine(MeetingTrack track);
  void append(MeetingTrack track, std::string text, std::optional<double> until);

  std::vector<Line> lines_;
  std::int64_t nextID_ = 0;
};

}  // namespace nelva
