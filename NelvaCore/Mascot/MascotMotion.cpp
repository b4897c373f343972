/*
 * Turns a node's classes, its box and one frame into a Result: a transform, an opacity factor and
 * a third value that only the draw class changes. Nothing is remembered between calls, so the same
 * input gives the same motion and frames may be asked for in any order. motion() picks a kind by
 * class, shifts the time by the class delay, and settles the paused poses before it looks at the
 * motion switch. The periodic helpers then shape the time into angles, scales and offsets.
 */
#include "NelvaCore/Mascot/MascotMotion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace nelva::MascotMotion {
namespace {

using MascotArt::AffineTransform;
using MascotArt::Rect;

// A new kind needs a value here, a row in movingClasses with its array size raised, and a case in
// motion().
enum class Kind {
  bod,
  wave,
  talk,
  eq,
  ant,
  bulb,
  dot,
  rotor,
  steam,
  petals,
  croak,
  ring,
  tap,
  scrib,
  draw,
  live,
  zz,
  leg,
  flick,
  spinring
};

struct MovingClass {
  std::string_view name;
  Kind kind;
};

// Both kinds() and moving() are built from this table, so they cannot disagree. A size larger than
// the number of rows would leave entries with an empty name and the kind bod.
constexpr std::array<MovingClass, 20> movingClasses{
    {{"bod", Kind::bod},     {"wave", Kind::wave},
     {"talk", Kind::talk},   {"eq", Kind::eq},
     {"ant", Kind::ant},     {"bulb", Kind::bulb},
     {"dot", Kind::dot},     {"rotor", Kind::rotor},
     {"steam", Kind::steam}, {"petals", Kind::petals},
     {"croak", Kind::croak}, {"ring", Kind::ring},
     {"tap", Kind::tap},     {"scrib", Kind::scrib},
     {"draw", Kind::draw},   {"live", Kind::live},
     {"zz", Kind::zz},       {"leg", Kind::leg},
     {"flick", Kind::flick}, {"spinring", Kind::spinring}}};

// These select no motion of their own, but some adjust another class's: e2 or d3 shift its delay,
// eqt and eqc move the anchor of a bar.
constexpr std::array<std::string_view, 27> stillClasses{
    "shadow",   "cheeks",    "eyes",     "blink", "glance", "char",   "eqc",
    "eqt",      "e1",        "e2",       "e3",    "w1",     "w2",     "d1",
    "d2",       "d3",        "d4",       "z1",    "z2",     "m-idle", "m-listening",
    "m-noting", "m-writing", "m-paused", "hover", "tilt",   "swing"};

// The moving classes with the motion each selects; one lookup per class of a node.
const std::map<std::string, Kind, std::less<>>& kinds() {
  static const std::map<std::string, Kind, std::less<>> table = [] {
    std::map<std::string, Kind, std::less<>> built;
    for (const MovingClass& entry : movingClasses) built.emplace(entry.name, entry.kind);
    return built;
  }();
  return table;
}

bool carries(std::span<const std::string> classes, std::string_view cls) {
  return std::find(classes.begin(), classes.end(), cls) != classes.end();
}

constexpr double pi = 3.141592653589793;

double radians(double degrees) { return degrees * pi / 180; }

// The position within the current period, counted forward for a negative phase: 0 <= u < 1.
double cycle(double phase, double period) {
  // A phase of -0.5 with period 2 gives x = -0.25, which becomes 0.75. Negative phases are normal,
  // since a positive delay is subtracted from the time.
  const double x = phase / period;
  double u = x - std::trunc(x);
  if (u < 0) u += 1;
  return u;
}

// 0 to 1 and back once per period.
double pulse(double phase, double period) {
  return (1 - std::cos(2 * pi * cycle(phase, period))) / 2;
}

// 0 to 1 over one period and back over the next.
double bounce(double phase, double period) {
  // The full there-and-back takes two periods, unlike pulse(), which needs one. Phase 2.1 with
  // period 1.4 gives r = 1.5, folded to f = 0.5 and so 0.5 on the way back.
  const double x = phase / period;
  double r = x - 2 * std::trunc(x / 2);
  if (r < 0) r += 2;
  const double f = r < 1 ? r : 2 - r;
  return (1 - std::cos(pi * f)) / 2;
}

Result moved(const AffineTransform& transform) { return Result{transform, 1, 1}; }

// The anchor is given in fractions of the box: (0.5, 0) is the middle of its top edge, (0.5, 1)
// the middle of its foot.
Result rotated(double degrees, const Rect& box, double ax, double ay) {
  return moved(about(AffineTransform::rotation(radians(degrees)), box, ax, ay));
}

Result scaled(double sx, double sy, const Rect& box, double ax, double ay) {
  return moved(about(AffineTransform::scale(sx, sy), box, ax, ay));
}

// The anchor height of equaliser bars: their top, their centre or (by default) their foot.
double eqAnchor(std::span<const std::string> classes) {
  if (carries(classes, "eqt")) return 0;
  if (carries(classes, "eqc")) return 0.5;
  return 1;
}

// The flags are tested in a fixed order: swing in every mood, tilt only while listening, hover
// unless paused. Whatever is left breathes, growing up to 1.2% wider and 3% taller with the foot
// held still.
Result bodyMotion(const Rect& box, double phase, const Frame& frame) {
  const MascotMood mood = frame.mood;
  if (frame.flags.contains("swing")) {
    const double period = mood == MascotMood::listening ? 1.1
                          : mood == MascotMood::paused  ? 6.5
                                                        : 3.2;
    // The pulse runs from 0 to 1, so the angle runs from -5 to 5 degrees, hanging from the top of
    // the box.
    return rotated(10 * pulse(phase, period) - 5, box, 0.5, 0);
  }
  if (frame.flags.contains("tilt") && mood == MascotMood::listening) {
    return rotated(10 * pulse(phase, 1.6) - 5, box, 0.5, 1);
  }
  if (frame.flags.contains("hover") && mood != MascotMood::paused) {
    return moved(AffineTransform::translation(0, -4 * pulse(phase, 2.4)));
  }
  const double w = pulse(phase, mood == MascotMood::paused ? 6.5 : 3.6);
  return scaled(1 + 0.012 * w, 1 + 0.03 * w, box, 0.5, 1);
}

Result waveMotion(double phase, double level) {
  const double u = cycle(phase, 1.3);
  // Rises from 0.15 to 1 over the first 35% of the cycle and falls back to 0.15 by its end, so
  // there is no jump when the cycle restarts.
  const double envelope = u < 0.35 ? 0.15 + 0.85 * u / 0.35 : 1 - 0.85 * (u - 0.35) / 0.65;
  // Silence still shows a quarter of the envelope, and the full strength is reached at level 0.5.
  return Result{{}, std::min(1.5 * level + 0.25, 1.0) * envelope, 1};
}

Result eqMotion(std::span<const std::string> classes, const Rect& box, double phase,
                const Frame& frame, double level) {
  double s = 0;
  if (frame.mood == MascotMood::listening) {
    const double k = carries(classes, "e1")   ? 0
                     : carries(classes, "e2") ? 1.9
                     : carries(classes, "e3") ? 3.8
                                              : 0;
    // This runs on frame.t, not on the delayed phase; k sets the bars apart instead. At level 0 a
    // bar stays between 0.3 and 0.475 of its height, and from about 0.83 upwards it can reach 1.
    s = 0.3 + 0.7 * std::min(0.9 * level + 0.25, 1.0) * std::abs(std::sin(8 * frame.t + k));
  } else {
    s = 1 - 0.55 * bounce(phase, 1.4);
  }
  return scaled(1, s, box, 0.5, eqAnchor(classes));
}

// Still for 78% of the cycle, then to -14 degrees, over to 4 and back to 0. Each piece starts at
// the value where the one before ends, so changing a number means changing its neighbour too.
double flickAngle(double u) {
  if (u < 0.78) return 0;
  if (u < 0.86) return -14 * (u - 0.78) / 0.08;
  if (u < 0.93) return -14 + 18 * (u - 0.86) / 0.07;
  return 4 - 4 * (u - 0.93) / 0.07;
}

}  // namespace

const MascotArt::ClassSet& still() {
  static const MascotArt::ClassSet set(stillClasses.begin(), stillClasses.end());
  return set;
}

const MascotArt::ClassSet& moving() {
  static const MascotArt::ClassSet set = [] {
    MascotArt::ClassSet built;
    for (const MovingClass& entry : movingClasses) built.emplace(entry.name);
    return built;
  }();
  return set;
}

// The order of these tests decides, not the order of the node's classes. motion() subtracts the
// result, so a negative delay puts a node ahead: with e2 the phase at time 0 is 0.5.
double delay(std::span<const std::string> classes) {
  if (carries(classes, "e2")) return -0.5;
  if (carries(classes, "e3")) return -0.9;
  if (carries(classes, "w2")) return 0.22;
  if (carries(classes, "d2")) return 0.5;
  if (carries(classes, "d3")) return 1.0;
  if (carries(classes, "d4") || carries(classes, "z2")) return 1.5;
  return 0;
}

// Moves the anchor to the origin, applies the transform and moves back, so the anchor stays where
// it is. For a box at (10, 20) sized 40 by 60 and the anchor (0.5, 1), the fixed point is (30,
// 80).
AffineTransform about(const AffineTransform& transform, const Rect& box, double ax, double ay) {
  const double px = box.minX() + ax * box.absWidth();
  const double py = box.minY() + ay * box.absHeight();
  return AffineTransform::translation(px, py).concatenating(
      transform.concatenating(AffineTransform::translation(-px, -py)));
}

Result motion(std::span<const std::string> classes, const std::optional<Rect>& box,
              const Frame& frame) {
  const Result rest;
  // Without a box nothing moves, not even the kinds that never measure from it, and the paused
  // poses are not taken either.
  if (!box) return rest;
  const auto& table = kinds();
  std::optional<Kind> selected;
  // The first moving class in the node's own order wins; later ones are ignored.
  for (const std::string& cls : classes) {
    if (auto it = table.find(cls); it != table.end()) {
      selected = it->second;
      break;
    }
  }
  if (!selected) return rest;
  const Kind kind = *selected;
  const double phase = frame.t - delay(classes);
  const double level = std::clamp(frame.level, 0.0, 1.0);
  const MascotMood mood = frame.mood;
  const bool listening = mood == MascotMood::listening;
  const bool paused = mood == MascotMood::paused;

  // Asleep, these three hold a pose even when motion is switched off.
  if (paused) {
    if (kind == Kind::eq) return scaled(1, 0.35, *box, 0.5, eqAnchor(classes));
    if (kind == Kind::petals) return scaled(0.88, 0.88, *box, 0.5, 0.5);
    if (kind == Kind::steam) return Result{{}, 0.3, 1};
  }
  // This must come after the paused poses, or a picture with motion switched off would lose them.
  if (frame.motion <= 0) return rest;

  switch (kind) {
    case Kind::bod: return bodyMotion(*box, phase, frame);
    case Kind::wave: return waveMotion(phase, level);
    case Kind::talk: {
      // At level 0 the height stays between about 0.52 and 0.56; from level 0.73 or so the top of
      // each bounce reaches the full height.
      const double open = std::min(1.1 * level + 0.2, 1.0) * (0.65 + 0.35 * bounce(phase, 0.21));
      return scaled(1, 0.45 + 0.55 * open, *box, 0.5, 0.5);
    }
    case Kind::eq: return eqMotion(classes, *box, phase, frame, level);
    case Kind::ant:
      if (!listening) return rest;
      return rotated(18 * bounce(phase, 0.38) - 9, *box, 0.5, 1);
    case Kind::bulb: {
      if (!listening) return rest;
      const double s = 1 + 0.35 * bounce(phase, 0.45);
      return scaled(s, s, *box, 0.5, 0.5);
    }
    case Kind::dot:
      if (paused) return rest;
      return moved(AffineTransform::translation(0, -3 * pulse(phase, listening ? 0.4 : 1.6)));
    case Kind::rotor:
      if (paused) return rest;
      return scaled(1 - 0.8 * bounce(phase, 0.16), 1, *box, 0.5, 0.5);
    case Kind::steam: {
      // Drifts from 3 below its place to 4 above, faintest (0.25) at both ends, where the position
      // jumps back.
      const double u = cycle(phase, 2.4);
      return Result{AffineTransform::translation(0, 3 - 7 * u), 0.25 + 0.65 * std::sin(pi * u), 1};
    }
    case Kind::petals: {
      if (listening) {
        const double b = bounce(phase, 0.55);
        const auto spread = AffineTransform::rotation(radians(5 * b))
                                .concatenating(AffineTransform::scale(1 + 0.09 * b, 1 + 0.09 * b));
        return moved(about(spread, *box, 0.5, 0.5));
      }
      const double w = pulse(phase, 4);
      return scaled(1 + 0.012 * w, 1 + 0.03 * w, *box, 0.5, 1);
    }
    case Kind::croak: {
      // The peak is 0.73 in silence and 1.15 from level 0.6 on, growing downward from the top
      // edge.
      const double s = 0.45 + 0.7 * std::min(level + 0.4, 1.0) * bounce(phase, 0.5);
      return scaled(s, s, *box, 0.5, 0);
    }
    case Kind::ring:
      if (!listening) return rest;
      return scaled(1 + 0.08 * bounce(phase, 0.45), 1, *box, 0.5, 0.5);
    case Kind::tap: {
      // k blends rest into tapping: level 0 holds a steady -3 degrees, and from level 0.25 the
      // angle swings fully between -14 and 8.
      const double k = std::min(4 * level, 1.0);
      return rotated(k * (22 * bounce(phase, 0.35) - 14) - 3 * (1 - k), *box, 0.5, 1);
    }
    case Kind::scrib: {
      const double w = pulse(phase, 1.3);
      return moved(AffineTransform::translation(10 * w - 6, w));
    }
    // The third value climbs from 0 to 1 in the first 60% of the cycle and holds there until the
    // restart.
    case Kind::draw: return Result{{}, 1, std::min(cycle(phase, 2.6) / 0.6, 1.0)};
    case Kind::live: return Result{{}, cycle(phase, 1) < 0.5 ? 1 : 0.2, 1};
    case Kind::zz: {
      const double u = cycle(phase, 3);
      // Opacity is 0 at both ends of the cycle, which hides the jump back to the starting place.
      const double opacity = u < 0.3 ? u / 0.3 : 1 - (u - 0.3) / 0.7;
      return Result{AffineTransform::translation(5 * u, 4 - 11 * u), opacity, 1};
    }
    case Kind::leg: {
      // Unlike most of its neighbours this kind keeps moving while paused, only more slowly.
      const double period = listening ? 0.55 : paused ? 6 : 2.6;
      return rotated(10 * pulse(phase, period) - 5, *box, 0.5, 0);
    }
    case Kind::flick:
      if (paused) return rest;
      return rotated(flickAngle(cycle(phase, listening ? 1 : 3)), *box, 0, 1);
    case Kind::spinring:
      if (paused) return rest;
      // A full turn ends at the angle it began with, so the restart of the cycle does not show.
      return rotated(360 * cycle(phase, listening ? 4 : 14), *box, 0.5, 0.5);
  }
  // Every kind returns inside the switch, so this is reached only for a value outside the
  // enumeration.
  return rest;
}

}  // namespace nelva::MascotMotion
