#pragma once

// One token of a long pass over a recording: its text and when it was heard, in seconds from the
// first sample handed to the pass (the after-meeting pass adds the stretch's own start). A plain
// value that the speech engines make and the after-meeting pass reads.
//
//   PassToken token{.text = "আমি", .time = 1.28};

#include <string>

namespace nelva {

struct PassToken {
  std::string text;
  double time = 0;  // seconds from the start of the samples of the pass

  bool operator==(const PassToken&) const = default;
};

}  // namespace nelva
