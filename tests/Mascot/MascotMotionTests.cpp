/*
 * Checks the mascot's motion function by sampling it at chosen times, moods, levels and flags and
 * comparing the transform, opacity and trim that come back with values worked out by hand. The
 * small builders at the top make a frame, call the function and build expected results, and the
 * tests feed them tables of cases. Exact equality is asked for where two calls must do the same
 * arithmetic or a node must rest; a small tolerance is used where the expected number is reached
 * another way. Nothing changes between calls, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "NelvaCore/Mascot/MascotMotion.hpp"

namespace nelva {
namespace {

using MascotArt::AffineTransform;
using MascotArt::ClassSet;
using MascotArt::Rect;
using MascotMotion::Frame;
using MascotMotion::Result;

constexpr double pi = 3.141592653589793;
// Twice as high as wide, so a mix-up of the two axes shows in the numbers. The anchors used below
// fall at (5, 0) for the top, (5, 10) for the centre and (5, 20) for the foot.
const Rect box{0, 0, 10, 20};

// The defaults describe a mascot in full motion at middle level with no character flags, so a test
// names just what it varies.
Frame frameAt(double t, MascotMood mood, double level = 0.5, double motion = 1,
              ClassSet flags = {}) {
  return Frame{.t = t, .mood = mood, .level = level, .motion = motion, .flags = std::move(flags)};
}

// Leaving out the last argument puts the node on the box; a test that wants a node without one
// must pass std::nullopt itself.
Result motionOf(std::vector<std::string> classes, const Frame& frame,
                std::optional<Rect> on = box) {
  return MascotMotion::motion(classes, on, frame);
}

// Compares field by field, since the expected values come from decimal literals or a different
// order of operations and can differ in the last bits. A failure is reported at these lines, so
// callers in loops add a SCOPED_TRACE to tell which case it was.
void expectNear(const Result& actual, const Result& expected) {
  constexpr double tolerance = 1e-9;
  EXPECT_NEAR(actual.transform.a, expected.transform.a, tolerance);
  EXPECT_NEAR(actual.transform.b, expected.transform.b, tolerance);
  EXPECT_NEAR(actual.transform.c, expected.transform.c, tolerance);
  EXPECT_NEAR(actual.transform.d, expected.transform.d, tolerance);
  EXPECT_NEAR(actual.transform.tx, expected.transform.tx, tolerance);
  EXPECT_NEAR(actual.transform.ty, expected.transform.ty, tolerance);
  EXPECT_NEAR(actual.opacity, expected.opacity, tolerance);
  EXPECT_NEAR(actual.trim, expected.trim, tolerance);
}

// Takes degrees, as the tables read more easily that way, and turns them into radians for
// AffineTransform. The anchor is given as fractions of the box: (0.5, 1) is the middle of the
// bottom edge. The expectation goes through about() itself, whose own numbers are pinned in
// AboutAnchorsATransformOnTheBox.
Result rotationAbout(double degrees, const Rect& on, double ax, double ay) {
  return Result{MascotMotion::about(AffineTransform::rotation(degrees * pi / 180), on, ax, ay)};
}

Result translation(double x, double y, double opacity = 1) {
  return Result{AffineTransform::translation(x, y), opacity, 1};
}

TEST(MascotMotion, NodesWithoutABoxOrAMovingClassRest) {
  const Result rest;
  for (MascotMood mood : allValues<MascotMood>()) {
    for (double t : {-3.0, 0.0, 0.37, 12.5}) {
      EXPECT_EQ(motionOf({"eyes", "blink"}, frameAt(t, mood)), rest);
      // A swinging body moves in every mood, so here it is the absent box alone that keeps it at
      // rest.
      EXPECT_EQ(motionOf({"bod"}, frameAt(t, mood, 0.5, 1, {"swing"}), std::nullopt), rest);
      EXPECT_EQ(motionOf({}, frameAt(t, mood)), rest);
      // Delay classes such as e1 and w2 shift a motion but do not start one, and class names are
      // matched with their case, so Bod is not bod.
      EXPECT_EQ(motionOf({"e1", "w2", "char", "Bod"}, frameAt(t, mood)), rest);
    }
  }
}

TEST(MascotMotion, EdgeCasesOfTheTimeShapes) {
  struct Case {
    std::vector<std::string> classes;
    double t;
    MascotMood mood;
    Result expected;
  };
  const MascotMood writing = MascotMood::writing;
  const MascotMood noting = MascotMood::noting;
  const MascotMood paused = MascotMood::paused;
  // Worked example for the drawn line: d2 at 1.28 s is 0.78 s into its cycle, drawing takes 0.6 *
  // 2.6 = 1.56 s, so the trim is 0.5. For the glyphs, 0.45 s is 0.15 of the 3 s cycle, which gives
  // x = 5 * 0.15 = 0.75, y = 4 - 11 * 0.15 = 2.35 and opacity 0.15 / 0.3 = 0.5.
  const Case cases[] = {
      // The second line starts 0.5 s late, draws in over 60 % of a 2.6 s cycle, then stays.
      {{"draw", "d2"}, 0.5, writing, Result{{}, 1, 0}},
      {{"draw", "d2"}, 1.28, writing, Result{{}, 1, 0.5}},
      {{"draw", "d2"}, 2.5, writing, Result{{}, 1, 1}},
      {{"draw", "d1"}, 2.6 + 0.78, writing, Result{{}, 1, 0.5}},
      // The note-card dot is on for the first half of each second, a negative time counted
      // forward.
      {{"live"}, 0.25, noting, Result{{}, 1, 1}},
      {{"live"}, 0.75, noting, Result{{}, 0.2, 1}},
      {{"live"}, -0.25, noting, Result{{}, 0.2, 1}},
      {{"live"}, -0.75, noting, Result{{}, 1, 1}},
      // The sleep glyphs rise 11 and drift 5 every 3 s, fading in over 30 % of it.
      {{"zz", "z1"}, 0, paused, translation(0, 4, 0)},
      {{"zz", "z1"}, 0.45, paused, translation(0.75, 2.35, 0.5)},
      {{"zz", "z2"}, 1.5, paused, translation(0, 4, 0)},
      {{"zz", "z1"}, 1.95, paused, translation(3.25, -3.15, 1 - (0.65 - 0.3) / 0.7)},
      // At level 0 the pencil rests tilted by 3 degrees whatever the time.
      {{"tap"}, 0, noting, rotationAbout(-3, box, 0.5, 1)},
      {{"tap"}, 0.123, noting, rotationAbout(-3, box, 0.5, 1)},
      {{"tap"}, -7.9, noting, rotationAbout(-3, box, 0.5, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classes.front() + " at " + std::to_string(c.t));
    // The resting tilt of the pencil shows only at level 0; the other rows keep the default level.
    const double level = c.classes.front() == "tap" ? 0 : 0.5;
    expectNear(motionOf(c.classes, frameAt(c.t, c.mood, level)), c.expected);
  }
}

TEST(MascotMotion, PausedPosesHoldEvenWithMotionOff) {
  struct Case {
    std::vector<std::string> classes;
    Result expected;
  };
  // The three eq rows share the height 0.35 and differ in the edge that stays put. With eqt it is
  // the top, so ty is 0; with eqc the centre, 10 - 10 * 0.35 = 6.5; with neither the foot, 20 - 20
  // * 0.35 = 13. The last three rows have no sleeping pose and rest, although zz and bod do move
  // in this mood once motion is on.
  const Case cases[] = {
      {{"eq", "eqt", "e1"}, Result{{1, 0, 0, 0.35, 0, 0}}},
      {{"eq", "eqc", "e1"}, Result{{1, 0, 0, 0.35, 0, 6.5}}},
      {{"eq", "e1"}, Result{{1, 0, 0, 0.35, 0, 13}}},
      {{"steam"}, Result{{}, 0.3, 1}},
      {{"petals"}, Result{{0.88, 0, 0, 0.88, 0.6, 1.2}}},
      {{"talk"}, Result{}},
      {{"zz", "z1"}, Result{}},
      {{"bod"}, Result{}},
  };
  // Zero and below both count as motion off.
  for (double motion : {0.0, -1.0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.classes.front() + " with motion " + std::to_string(motion));
      expectNear(motionOf(c.classes, frameAt(2.2, MascotMood::paused, 0.7, motion)), c.expected);
    }
  }
  // The poses hold with motion on as well.
  expectNear(motionOf({"steam"}, frameAt(1.1, MascotMood::paused)), Result{{}, 0.3, 1});
}

TEST(MascotMotion, MotionOffRestsEveryClassOutsideSleep) {
  // Walking the published set means a newly added moving class is covered here without an edit.
  for (const std::string& cls : MascotMotion::moving()) {
    for (MascotMood mood :
         {MascotMood::idle, MascotMood::listening, MascotMood::noting, MascotMood::writing}) {
      SCOPED_TRACE(cls + " in " + std::string(toString(mood)));
      // The e2 delay and the swing flag are there to show that neither can get a node moving while
      // motion is off.
      EXPECT_EQ(motionOf({cls, "e2"}, frameAt(1.7, mood, 0.8, 0, {"swing"})), Result{});
    }
  }
}

TEST(MascotMotion, LevelIsClampedToZeroToOne) {
  for (const std::string& cls : MascotMotion::moving()) {
    for (double t : {0.0, 0.31, 1.7, -2.2}) {
      SCOPED_TRACE(cls + " at " + std::to_string(t));
      const auto listening = [&](double level) {
        return motionOf({cls}, frameAt(t, MascotMood::listening, level));
      };
      // Exact equality holds because the level is clamped before it is used, so both calls do
      // identical arithmetic. Classes that ignore the level pass trivially, which is why the
      // unequal pairs after the loop are needed.
      EXPECT_EQ(listening(5), listening(1));
      EXPECT_EQ(listening(-2), listening(0));
    }
  }
  // The level matters where the motion follows the voice.
  EXPECT_NE(motionOf({"wave"}, frameAt(0.3, MascotMood::listening, 0.1)),
            motionOf({"wave"}, frameAt(0.3, MascotMood::listening, 0.4)));
  EXPECT_NE(motionOf({"talk"}, frameAt(0.3, MascotMood::listening, 0)),
            motionOf({"talk"}, frameAt(0.3, MascotMood::listening, 1)));
}

TEST(MascotMotion, TheFirstMovingClassDecides) {
  const double t = 0;
  const Frame listening = frameAt(t, MascotMood::listening, 1);
  // e2 runs 1.9 radians ahead among the bars: s = 0.3 + 0.7 |sin(1.9)| at level 1.
  const double s = 0.3 + 0.7 * std::sin(1.9);
  // e2 is skipped as a non-moving class when the motion is chosen, yet it still sets the phase, so
  // its place before eq makes no difference. With sin(1.9) about 0.946, s is about 0.962 and the
  // foot of the bar stays at y = 20.
  expectNear(motionOf({"e2", "eq"}, listening), Result{{1, 0, 0, s, 0, 20 - 20 * s}});
  // With no lead the sine is 0 at time 0, leaving the minimum height 0.3 and ty = 20 - 20 * 0.3 =
  // 14.
  expectNear(motionOf({"eq", "e1"}, listening), Result{{1, 0, 0, 0.3, 0, 14}});
  // 0.38 s is half the antenna's 0.76 s period, an extreme of its swing, where it is easily told
  // from the bulb. Equal to one and unequal to the other proves that the motions are not combined.
  EXPECT_EQ(motionOf({"ant", "bulb"}, frameAt(0.38, MascotMood::listening)),
            motionOf({"ant"}, frameAt(0.38, MascotMood::listening)));
  EXPECT_NE(motionOf({"ant", "bulb"}, frameAt(0.38, MascotMood::listening)),
            motionOf({"bulb"}, frameAt(0.38, MascotMood::listening)));
  // The antenna swings through 9 degrees either side of upright about its foot.
  expectNear(motionOf({"ant"}, frameAt(0.38, MascotMood::listening)),
             rotationAbout(9, box, 0.5, 1));
  expectNear(motionOf({"ant"}, frameAt(0, MascotMood::listening)), rotationAbout(-9, box, 0.5, 1));
  EXPECT_EQ(motionOf({"ant"}, frameAt(0.38, MascotMood::idle)), Result{});
}

TEST(MascotMotion, TheBodyMovesByTheCharactersFlags) {
  const auto bod = [](double t, MascotMood mood, ClassSet flags) {
    return motionOf({"bod"}, frameAt(t, mood, 0.5, 1, std::move(flags)));
  };
  // w runs from 0 at rest to 1 at the fullest breath. The foot is held, so at w = 1 the box grows
  // by 1.2 % across and 3 % upwards, with tx = 5 - 5 * 1.012 = -0.06 and ty = 20 - 20 * 1.03 =
  // -0.6.
  const auto breathing = [](double w) {
    return Result{
        MascotMotion::about(AffineTransform::scale(1 + 0.012 * w, 1 + 0.03 * w), box, 0.5, 1)};
  };
  // Hover bobs 4 units up at the top of its 2.4 s cycle, and breathes when asleep.
  expectNear(bod(1.2, MascotMood::idle, {"char", "m-idle", "hover"}), translation(0, -4));
  expectNear(bod(0, MascotMood::writing, {"hover"}), translation(0, 0));
  expectNear(bod(3.25, MascotMood::paused, {"hover"}), breathing(1));
  // Tilt rocks only while listening.
  expectNear(bod(0.8, MascotMood::listening, {"tilt"}), rotationAbout(5, box, 0.5, 1));
  expectNear(bod(0, MascotMood::listening, {"tilt"}), rotationAbout(-5, box, 0.5, 1));
  // Outside listening the tilt flag has no effect and the body falls back to breathing, here at
  // the middle of the 3.6 s breath.
  expectNear(bod(1.8, MascotMood::idle, {"tilt"}), breathing(1));
  // Swing sways from the top in every mood, at its own pace.
  expectNear(bod(0.55, MascotMood::listening, {"swing", "tilt"}), rotationAbout(5, box, 0.5, 0));
  expectNear(bod(1.6, MascotMood::noting, {"swing"}), rotationAbout(5, box, 0.5, 0));
  // Swing comes before hover, and also before the breathing that hover gives way to in sleep; the
  // row at 0.55 s shows it coming before tilt too.
  expectNear(bod(3.25, MascotMood::paused, {"swing", "hover"}), rotationAbout(5, box, 0.5, 0));
  // Without a flag it breathes: 3.6 s awake, 6.5 s asleep.
  expectNear(bod(1.8, MascotMood::listening, {}), breathing(1));
  expectNear(bod(3.25, MascotMood::paused, {}), breathing(1));
  expectNear(bod(0, MascotMood::idle, {}), breathing(0));
}

TEST(MascotMotion, RowsOfTheMotionTable) {
  struct Case {
    std::vector<std::string> classes;
    double t;
    MascotMood mood;
    double level;
    Result expected;
  };
  const Rect square{0, 0, 10, 10};
  const MascotMood listening = MascotMood::listening;
  const MascotMood idle = MascotMood::idle;
  const MascotMood paused = MascotMood::paused;
  // Many rows sample half a period, where a motion is at its far end: the rotor at 0.16 of 0.32 s
  // is 0.2 wide, so tx = 5 - 5 * 0.2 = 4. Delays are added by hand: e3 runs 0.9 s ahead, so 3 -
  // 0.9 puts that leg at local time 3. The silent mouth keeps its centre: 10 - 10 * 0.5215 =
  // 4.785.
  const Case cases[] = {
      // The wave peaks a third of the way in, brighter when louder; the outer arc lags.
      {{"wave", "w1"}, 0.455, listening, 0.5, Result{{}, 1, 1}},
      {{"wave", "w1"}, 0.455, listening, 0.2, Result{{}, 0.55, 1}},
      {{"wave", "w2"}, 0.22, listening, 1, Result{{}, 0.15, 1}},
      {{"wave"}, 1.3, listening, 1, Result{{}, 0.15, 1}},
      {{"bulb"},
       0.45,
       listening,
       0,
       Result{MascotMotion::about(AffineTransform::scale(1.35, 1.35), box, 0.5, 0.5)}},
      {{"bulb"}, 0.45, idle, 0, Result{}},
      {{"dot"}, 0.2, listening, 0, translation(0, -3)},
      {{"dot"}, 0.8, idle, 0, translation(0, -3)},
      {{"dot"}, 0.8, paused, 0, Result{}},
      {{"rotor"}, 0.16, idle, 0, Result{{0.2, 0, 0, 1, 4, 0}}},
      {{"rotor"}, 0.16, paused, 0, Result{}},
      {{"steam"}, 1.2, idle, 0, translation(0, -0.5, 0.9)},
      {{"croak"}, 0.5, listening, 0.6, Result{{1.15, 0, 0, 1.15, -0.75, 0}}},
      {{"croak"}, 0, listening, 1, Result{{0.45, 0, 0, 0.45, 2.75, 0}}},
      {{"ring"}, 0.45, listening, 0, Result{{1.08, 0, 0, 1, -0.4, 0}}},
      {{"ring"}, 0.45, idle, 0, Result{}},
      {{"tap"}, 0.35, listening, 0.25, rotationAbout(8, box, 0.5, 1)},
      {{"tap"}, 0, listening, 1, rotationAbout(-14, box, 0.5, 1)},
      {{"scrib"}, 0.65, MascotMood::writing, 0, translation(4, 1)},
      {{"scrib"}, 0, MascotMood::writing, 0, translation(-6, 0)},
      {{"leg", "e1"}, 0.275, listening, 0, rotationAbout(5, box, 0.5, 0)},
      {{"leg", "e3"}, 3 - 0.9, paused, 0, rotationAbout(5, box, 0.5, 0)},
      {{"leg", "e2"}, 0.8, idle, 0, rotationAbout(5, box, 0.5, 0)},
      {{"flick"}, 0.5, listening, 0, Result{}},
      {{"flick"}, 0.86, listening, 0, rotationAbout(-14, box, 0, 1)},
      {{"flick"}, 3 * 0.93, idle, 0, rotationAbout(4, box, 0, 1)},
      {{"flick"}, 0.86, paused, 0, Result{}},
      {{"spinring"}, 1, listening, 0, rotationAbout(90, box, 0.5, 0.5)},
      {{"spinring"}, 7, idle, 0, rotationAbout(180, box, 0.5, 0.5)},
      {{"spinring"}, 7, paused, 0, Result{}},
      {{"petals"},
       0.55,
       listening,
       0,
       Result{MascotMotion::about(AffineTransform::rotation(5 * pi / 180)
                                      .concatenating(AffineTransform::scale(1.09, 1.09)),
                                  square, 0.5, 0.5)}},
      {{"petals"},
       2,
       idle,
       0,
       Result{MascotMotion::about(AffineTransform::scale(1.012, 1.03), square, 0.5, 1)}},
      {{"eq", "eqc"},
       1.4,
       idle,
       0,
       Result{MascotMotion::about(AffineTransform::scale(1, 0.45), box, 0.5, 0.5)}},
      {{"talk"}, 0.21, listening, 1, Result{{1, 0, 0, 1, 0, 0}}},
      {{"talk"}, 0, listening, 0, Result{{1, 0, 0, 0.5215, 0, 4.785}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.classes.front() + " at " + std::to_string(c.t) + " in " +
                 std::string(toString(c.mood)));
    // The petals are expected on the square, whose centre is (5, 5) and foot (5, 10); the anchors
    // in their rows are built from it as well.
    const bool onSquare = c.classes.front() == "petals";
    expectNear(motionOf(c.classes, frameAt(c.t, c.mood, c.level), onSquare ? square : box),
               c.expected);
  }
}

TEST(MascotMotion, EveryMotionRepeatsWithItsPeriod) {
  struct Case {
    std::vector<std::string> classes;
    MascotMood mood;
    double period;
  };
  const Case cases[] = {
      {{"bod"}, MascotMood::idle, 3.6},
      {{"bod"}, MascotMood::paused, 6.5},
      {{"wave", "w2"}, MascotMood::listening, 1.3},
      {{"talk"}, MascotMood::listening, 0.42},
      {{"eq", "e3"}, MascotMood::idle, 2.8},
      {{"ant"}, MascotMood::listening, 0.76},
      {{"dot"}, MascotMood::listening, 0.4},
      {{"rotor"}, MascotMood::idle, 0.32},
      {{"steam"}, MascotMood::noting, 2.4},
      {{"croak"}, MascotMood::listening, 1},
      {{"draw", "d3"}, MascotMood::writing, 2.6},
      {{"zz", "z2"}, MascotMood::paused, 3},
      {{"leg", "e2"}, MascotMood::listening, 0.55},
      {{"flick"}, MascotMood::idle, 3},
      {{"spinring"}, MascotMood::noting, 14},
      {{"live"}, MascotMood::noting, 1},
  };
  for (const Case& c : cases) {
    // Negative times must wrap like positive ones, also when a delay makes them so. The d3 line at
    // 0 s is at local time -1, which has to match 7.8 s, where 6.8 s of local time leaves 1.6 s
    // into the 2.6 s cycle.
    for (double t : {-5.3, -0.1, 0.0, 0.77, 4.05}) {
      SCOPED_TRACE(c.classes.front() + " at " + std::to_string(t));
      const Frame now = frameAt(t, c.mood, 0.6);
      const Frame later = frameAt(t + 3 * c.period, c.mood, 0.6);
      const Result a = motionOf(c.classes, now);
      // The tolerance absorbs the rounding in t + 3 * period, which reaches the same phase along a
      // different sum.
      expectNear(motionOf(c.classes, later), a);
    }
  }
}

TEST(MascotMotion, SameInputsGiveTheSameOutputs) {
  std::vector<std::vector<std::string>> classLists;
  for (const std::string& cls : MascotMotion::moving()) {
    // The two lists per class mix in a lead, a delay and an anchor choice, so those paths are
    // swept as well.
    classLists.push_back({cls, "e2"});
    classLists.push_back({cls, "eqt", "d3"});
  }
  const ClassSet flagSets[] = {{}, {"hover"}, {"tilt"}, {"swing"}};
  auto sweep = [&] {
    std::vector<Result> results;
    for (const auto& classes : classLists) {
      for (MascotMood mood : allValues<MascotMood>()) {
        for (double t = -2; t < 6; t += 0.37) {
          for (const ClassSet& flags : flagSets) {
            // Level and motion are derived from t so that one loop crosses their limits: the level
            // goes from -0.5 to about 1.44, past both ends of its range, and motion from -3 to
            // about 4.77, off at first and then on.
            results.push_back(motionOf(classes, frameAt(t, mood, t / 4, t - 1, flags)));
          }
        }
      }
    }
    return results;
  };
  const std::vector<Result> first = sweep();
  EXPECT_EQ(sweep(), first);
  // Sized before the threads start, because each thread holds a reference to its own element and
  // growing the vector would invalidate it. The threads share classLists and flagSets, which sweep
  // only reads.
  std::vector<std::vector<Result>> fromThreads(4);
  {
    // The inner block matters: jthread joins in its destructor, so all four sweeps have finished
    // before the results are compared.
    std::vector<std::jthread> threads;
    for (auto& into : fromThreads) threads.emplace_back([&] { into = sweep(); });
  }
  for (const auto& results : fromThreads) EXPECT_EQ(results, first);
}

TEST(MascotMotion, DelaysFollowTheTable) {
  struct Case {
    std::vector<std::string> classes;
    double delay;
  };
  // A positive delay starts a motion later and a negative one runs it ahead. Where two delay
  // classes meet, the first in the list does not win: d4 with e2 gives the value of e2, and z2
  // with w2 that of w2.
  const Case cases[] = {
      {{"e2"}, -0.5},    {{"e3"}, -0.9},       {{"w2"}, 0.22},       {{"d2"}, 0.5},
      {{"d3"}, 1.0},     {{"d4"}, 1.5},        {{"z2"}, 1.5},        {{"e1"}, 0},
      {{"w1", "z1"}, 0}, {{"d4", "e2"}, -0.5}, {{"z2", "w2"}, 0.22}, {{}, 0},
  };
  for (const Case& c : cases) {
    // front() on an empty vector is undefined, and the last case has no classes.
    SCOPED_TRACE(c.classes.empty() ? "none" : c.classes.front());
    EXPECT_EQ(MascotMotion::delay(c.classes), c.delay);
  }
}

TEST(MascotMotion, AboutAnchorsATransformOnTheBox) {
  for (const Rect& any : {Rect{0, 0, 10, 10}, Rect{-3, 7, 2, 40}, Rect{5, 5, -4, -6}}) {
    for (double ax : {0.0, 0.5, 1.0}) {
      // Moving to the anchor and back must cancel exactly, even for a box with negative extents,
      // or a node at rest would drift.
      EXPECT_EQ(MascotMotion::about(AffineTransform::identity(), any, ax, 1 - ax),
                AffineTransform::identity());
    }
  }
  // Doubling about the centre (5, 5) maps x to 2x - 5, which leaves 5 where it is; y works the
  // same way.
  EXPECT_EQ(MascotMotion::about(AffineTransform::scale(2, 2), Rect{0, 0, 10, 10}, 0.5, 0.5),
            (AffineTransform{2, 0, 0, 2, -5, -5}));
  // A box with negative extents is measured from its smaller edges.
  EXPECT_EQ(MascotMotion::about(AffineTransform::scale(2, 2), Rect{10, 10, -10, -10}, 0.5, 0.5),
            (AffineTransform{2, 0, 0, 2, -5, -5}));
  // The anchor stays where it is.
  const auto turned =
      MascotMotion::about(AffineTransform::rotation(0.7), Rect{2, 4, 6, 8}, 0.25, 1);
  // The anchor is x = 2 + 0.25 * 6 = 3.5 and y = 4 + 1 * 8 = 12.
  const auto anchor = turned.apply({3.5, 12});
  EXPECT_NEAR(anchor.x, 3.5, 1e-12);
  EXPECT_NEAR(anchor.y, 12, 1e-12);
}

TEST(MascotMotion, StillAndMovingSetsPartitionTheVocabulary) {
  const ClassSet& still = MascotMotion::still();
  const ClassSet& moving = MascotMotion::moving();
  // The counts are pinned on purpose-made sets, so adding or removing a class means updating the
  // number here.
  EXPECT_EQ(still.size(), 27u);
  EXPECT_EQ(moving.size(), 20u);
  for (const std::string& cls : still) EXPECT_FALSE(moving.contains(cls)) << cls;
  for (std::string_view cls : {"bod", "wave", "talk", "eq", "spinring", "flick", "leg"}) {
    EXPECT_TRUE(moving.contains(cls)) << cls;
  }
  // Some of these still influence a motion without having one: eqc and eqt choose the edge an eq
  // bar is scaled from, and hover is a flag read when the body moves.
  for (std::string_view cls : {"shadow", "blink", "glance", "eqc", "eqt", "hover", "m-paused"}) {
    EXPECT_TRUE(still.contains(cls)) << cls;
  }
}

}  // namespace
}  // namespace nelva
