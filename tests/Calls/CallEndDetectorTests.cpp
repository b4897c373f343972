#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "NelvaCore/Calls/CallEndDetector.hpp"

namespace nelva {

using Reason = CallEndDetector::Reason;
using Decision = CallEndDetector::Decision;
using Signals = CallEndDetector::Signals;

static void PrintTo(const Decision& d, std::ostream* os) {
  switch (d.kind) {
    case Decision::Kind::none: *os << "none"; return;
    case Decision::Kind::ending:
      *os << "ending(" << (d.reason ? toString(*d.reason) : "?") << ", at: " << d.at << ")";
      return;
    case Decision::Kind::end:
      *os << "end(" << (d.reason ? toString(*d.reason) : "?") << ")";
      return;
  }
}

namespace {

constexpr std::optional<bool> unknown = std::nullopt;

// One observation: the call app's mic use, the call window, how long the other side and both
// sides have been quiet, and whether a left event came in.
Signals seen(std::optional<bool> mic, std::optional<bool> window, double themQuiet, double allQuiet,
             bool left = false) {
  return {.appUsingMic = mic,
          .callWindowOpen = window,
          .leftEvent = left,
          .themQuiet = themQuiet,
          .allQuiet = allQuiet};
}

struct Step {
  double now;
  Signals signals;
  Decision expected;
  bool keepRecordingFirst = false;
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

void run(const Scenario& scenario, CallEndDetector detector = {}) {
  SCOPED_TRACE(scenario.name);
  for (const auto& step : scenario.steps) {
    SCOPED_TRACE(::testing::Message() << "at " << step.now);
    if (step.keepRecordingFirst) detector.keepRecording();
    EXPECT_EQ(detector.observe(step.signals, step.now), step.expected);
  }
}

const Decision none = Decision::none();
Decision ending(Reason reason, double at) { return Decision::ending(reason, at); }
Decision end(Reason reason) { return Decision::end(reason); }

TEST(CallEndDetector, WindowClosingAfterTheOtherSideFellQuietIsAnnouncedThenConfirmed) {
  // The other side was last heard at 100.
  run({"window closed at T+10",
       {
           {100, seen(unknown, true, 0, 0), none},
           {110, seen(unknown, false, 10, 10), ending(Reason::windowClosed, 122)},
           {115, seen(unknown, false, 15, 15), ending(Reason::windowClosed, 122)},
           {121.9, seen(unknown, false, 21.9, 21.9), ending(Reason::windowClosed, 122)},
           {122, seen(unknown, false, 22, 22), end(Reason::windowClosed)},
           // The detector does not stop by itself: the same reason is announced afresh.
           {123, seen(unknown, false, 23, 23), ending(Reason::windowClosed, 135)},
       }});
}

TEST(CallEndDetector, WindowClosingWhileTheOtherSideStillTalksIsForgotten) {
  run({"window closed at T+5",
       {
           {100, seen(unknown, true, 0, 0), none},
           {105, seen(unknown, false, 5, 5), none},
           {110, seen(unknown, false, 10, 10), none},
           {200, seen(unknown, false, 100, 100), none},
           // Seen open again, the window counts once more.
           {201, seen(unknown, true, 101, 101), none},
           {202, seen(unknown, false, 102, 102), ending(Reason::windowClosed, 214)},
       }});
}

TEST(CallEndDetector, WindowThatWasNeverSeenOpenGivesNoWindowEnd) {
  run({"never open",
       {
           {0, seen(unknown, false, 50, 50), none},
           {20, seen(unknown, false, 70, 70), none},
       }});
}

TEST(CallEndDetector, LeftEvents) {
  run({"left, then the other side speaks again",
       {
           {0, seen(unknown, unknown, 9, 9, true), ending(Reason::leftCall, 12)},
           {3, seen(unknown, unknown, 0, 0), none},
           {20, seen(unknown, unknown, 17, 17), none},
       }});
  run({"left with the window still open",
       {
           {50, seen(unknown, true, 8, 8, true), ending(Reason::leftCall, 62)},
           {62, seen(unknown, true, 20, 20), end(Reason::leftCall)},
       }});
  run({"left while the other side was heard within 8 s, then quiet",
       {
           {0, seen(unknown, unknown, 7, 7, true), none},
           {1, seen(unknown, unknown, 8, 8), ending(Reason::leftCall, 13)},
       }});
  run({"left, the other side heard exactly at the left event",
       {
           {10, seen(unknown, unknown, 0, 0, true), none},
           {11, seen(unknown, unknown, 1, 1), none},
           {30, seen(unknown, unknown, 20, 20), none},
       }});
}

TEST(CallEndDetector, MicReleaseTheOtherSideTalksThroughDoesNotCount) {
  run({"release discarded until the app is seen on the mic again",
       {
           {0, seen(true, unknown, 0, 0), none},
           {1, seen(false, unknown, 0, 0), none},
           {2, seen(false, unknown, 1, 1), none},
           {20, seen(false, unknown, 19, 19), none},
           {21, seen(true, unknown, 20, 20), none},
           {22, seen(false, unknown, 21, 21), none},
           {28, seen(false, unknown, 27, 27), ending(Reason::micReleased, 40)},
       }});
}

TEST(CallEndDetector, MicReleaseMustLastSixSeconds) {
  run({"5.9 s is not enough, 6 s is",
       {
           {0, seen(true, unknown, 10, 10), none},
           {10, seen(false, unknown, 20, 20), none},
           {15.9, seen(false, unknown, 25.9, 25.9), none},
           {16, seen(false, unknown, 26, 26), ending(Reason::micReleased, 28)},
           {28, seen(false, unknown, 38, 38), end(Reason::micReleased)},
       }});
  run({"with the window open a release never ends the call",
       {
           {0, seen(true, true, 10, 10), none},
           {10, seen(false, true, 20, 20), none},
           {30, seen(false, true, 40, 40), none},
       }});
  run({"a mic that cannot be observed interrupts the release",
       {
           {0, seen(true, unknown, 10, 10), none},
           {10, seen(false, unknown, 20, 20), none},
           {13, seen(unknown, unknown, 23, 23), none},
           {16, seen(false, unknown, 26, 26), none},
           {22, seen(false, unknown, 32, 32), ending(Reason::micReleased, 34)},
       }});
  run({"a release before the app was ever seen on the mic does not count",
       {
           {0, seen(false, unknown, 10, 10), none},
           {30, seen(false, unknown, 40, 40), none},
       }});
}

TEST(CallEndDetector, SilenceOfFiveMinutes) {
  struct Case {
    std::optional<bool> mic;
    std::optional<bool> window;
    double allQuiet;
    Decision expected;
  };
  const Case cases[] = {
      {unknown, unknown, 299, none},
      {unknown, unknown, 300, ending(Reason::silence, 1012)},
      {false, false, 300, ending(Reason::silence, 1012)},
      {unknown, true, 300, none},
      {unknown, true, 10'000, none},
      {true, unknown, 300, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.allQuiet);
    CallEndDetector detector;
    EXPECT_EQ(detector.observe(seen(c.mic, c.window, c.allQuiet, c.allQuiet), 1000), c.expected);
  }
  EXPECT_EQ(line(Reason::silence), "Nothing heard for 5 minutes.");
}

TEST(CallEndDetector, AReasonThatChangesDuringTheGraceRestartsIt) {
  run({"mic release announced, then the window closes, then a left event",
       {
           {0, seen(true, true, 10, 10), none},
           {1, seen(false, unknown, 11, 11), none},
           {7, seen(false, unknown, 17, 17), ending(Reason::micReleased, 19)},
           {10, seen(false, false, 20, 20), ending(Reason::windowClosed, 22)},
           {19, seen(false, false, 29, 29), ending(Reason::windowClosed, 22)},
           {21, seen(false, false, 31, 31, true), ending(Reason::leftCall, 33)},
           {33, seen(false, false, 43, 43), end(Reason::leftCall)},
       }});
}

TEST(CallEndDetector, AnObservationWithoutReasonWithdrawsTheAnnouncement) {
  run({"withdrawn, then announced with a fresh grace",
       {
           {0, seen(unknown, true, 0, 0), none},
           {10, seen(unknown, false, 10, 10), ending(Reason::windowClosed, 22)},
           {12, seen(unknown, true, 12, 12), none},
           {20, seen(unknown, false, 20, 20), ending(Reason::windowClosed, 32)},
           {24, seen(unknown, false, 24, 24), ending(Reason::windowClosed, 32)},
           {32, seen(unknown, false, 32, 32), end(Reason::windowClosed)},
       }});
  run({"the other side speaking withdraws it",
       {
           {0, seen(unknown, true, 0, 0), none},
           {10, seen(unknown, false, 10, 10), ending(Reason::windowClosed, 22)},
           {15, seen(unknown, false, 1, 1), none},
           {30, seen(unknown, false, 16, 16), none},
       }});
}

TEST(CallEndDetector, KeepRecordingHoldsUntilTheHoldEnds) {
  run({"user speech ends a hold when mic use cannot be observed",
       {
           {0, seen(unknown, true, 0, 0), none},
           {10, seen(unknown, false, 10, 10), ending(Reason::windowClosed, 22)},
           {11, seen(unknown, false, 11, 11), none, true},
           {22, seen(unknown, false, 22, 22), none},
           {500, seen(unknown, false, 500, 500), none},
           {510, seen(unknown, false, 510, 4.9), ending(Reason::windowClosed, 522)},
       }});
  run({"the mic released and taken again ends a hold",
       {
           {0, seen(true, true, 0, 0), none},
           {10, seen(true, false, 10, 10), ending(Reason::windowClosed, 22)},
           {11, seen(true, false, 11, 1), none, true},
           {12, seen(false, false, 12, 12), none},
           {13, seen(false, false, 13, 13), none},
           {14, seen(true, false, 14, 14), ending(Reason::windowClosed, 26)},
       }});
  run({"the mic taken without a release before does not end a hold",
       {
           {0, seen(true, true, 0, 0), none},
           {10, seen(true, false, 10, 10), ending(Reason::windowClosed, 22)},
           {11, seen(true, false, 11, 1), none, true},
           {40, seen(true, false, 40, 1), none},
       }});
  run({"a left event ends a hold and is the reason",
       {
           {0, seen(unknown, true, 0, 0), none},
           {10, seen(unknown, false, 10, 10), ending(Reason::windowClosed, 22)},
           {11, seen(unknown, false, 11, 11), none, true},
           {30, seen(unknown, false, 30, 30, true), ending(Reason::leftCall, 42)},
       }});
  run({"a hold forgets an earlier left event",
       {
           {0, seen(unknown, unknown, 9, 9, true), ending(Reason::leftCall, 12)},
           // Sound within 5 s ends the hold at once; the left event before it no longer counts.
           {1, seen(unknown, unknown, 10, 2), none, true},
           {2, seen(unknown, unknown, 11, 11), none},
       }});
  run({"a left event arriving with the retake of the mic is kept",
       {
           {0, seen(true, unknown, 9, 9), none},
           {1, seen(true, unknown, 10, 10, true), ending(Reason::leftCall, 13)},
           {2, seen(true, unknown, 11, 11), none, true},
           {3, seen(false, unknown, 12, 12), none},
           {4, seen(true, unknown, 13, 13, true), ending(Reason::leftCall, 16)},
       }});
}

TEST(CallEndDetector, SettingsAreHonoured) {
  CallEndDetector detector;
  detector.grace = 2;
  detector.themQuietFor = 3;
  detector.micReleasedFor = 1;
  detector.silenceLimit = 60;
  run({"short settings",
       {
           {0, seen(true, unknown, 3, 3), none},
           {1, seen(false, unknown, 4, 4), none},
           {2, seen(false, unknown, 5, 5), ending(Reason::micReleased, 4)},
           {4, seen(false, unknown, 7, 7), end(Reason::micReleased)},
       }},
      detector);
  CallEndDetector quiet;
  quiet.silenceLimit = 60;
  EXPECT_EQ(quiet.observe(seen(unknown, unknown, 60, 60), 0), ending(Reason::silence, 12));
}

TEST(CallEndDetectorReason, LinesNamesAndJson) {
  struct Case {
    Reason reason;
    const char* name;
    const char* line;
  };
  const Case cases[] = {
      {Reason::leftCall, "leftCall", "You left the call."},
      {Reason::windowClosed, "windowClosed", "The call window closed."},
      {Reason::micReleased, "micReleased", "The call app stopped using the mic."},
      {Reason::silence, "silence", "Nothing heard for 5 minutes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toString(c.reason), c.name);
    EXPECT_EQ(line(c.reason), c.line);
    EXPECT_EQ(parseEnum<CallEndDetector::Reason>(c.name), c.reason);
    EXPECT_EQ(Json(c.reason), Json(c.name));
    EXPECT_EQ(JsonFields::decode<Reason>(Json(c.name)), c.reason);
  }
  for (const char* text : {"LeftCall", "left", "", "silence "}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseEnum<CallEndDetector::Reason>(text).has_value());
    EXPECT_THROW(JsonFields::decode<Reason>(Json(text)), JsonDecodingError);
  }
}

}  // namespace
}  // namespace nelva
