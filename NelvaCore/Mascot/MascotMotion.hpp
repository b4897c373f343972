#pragma once

// The per-frame motion of the mascot art: for every node that carries classes, the host asks how
// it moves in this frame and gets a transform (in the coordinates of the node's box), an opacity
// and a trim (the share of a path drawn from its start). Pure functions: the same inputs always
// give the same result, nothing is remembered between frames, every time value is valid (the
// motion is periodic, so any clock origin works) and a level outside 0...1 is clamped. `motion`
// allocates nothing; every call may run on any thread at once.
//
//   const MascotMotion::Frame frame{.t = now, .mood = MascotMood::listening, .level = 0.6,
//                                   .motion = 1, .flags = mascot.flags()};
//   auto moved = MascotMotion::motion(node.classes, node.box, frame);
//   // draw node's shape under moved.transform, with opacity × moved.opacity, trimmed to moved.trim

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "NelvaCore/Mascot/MascotArt.hpp"
#include "NelvaCore/Mascot/MascotGeometry.hpp"
#include "NelvaCore/Mascot/MascotMood.hpp"

namespace nelva::MascotMotion {

struct Frame {
  double t;                   // animation time in seconds
  MascotMood mood;            // the mood being drawn
  double level;               // voice level, 0 silent to 1 loud
  double motion;              // above 0 the nodes move; at 0 or below they rest
  MascotArt::ClassSet flags;  // the character's flags (Mascot::flags); "swing", "tilt", "hover"
};

struct Result {
  MascotArt::AffineTransform transform;
  double opacity = 1;
  double trim = 1;
  bool operator==(const Result&) const = default;
};

// The classes that never move by themselves (27) and those that select a motion (20); together
// exactly the classes the catalogue uses. Built once on first use.
const MascotArt::ClassSet& still();
const MascotArt::ClassSet& moving();

// How a node with these classes and box moves in the frame. A node without a box, or without a
// class of `moving`, rests (identity, opacity 1, trim 1); the first moving class in list order
// decides.
Result motion(std::span<const std::string> classes, const std::optional<MascotArt::Rect>& box,
              const Frame& frame);

// The node's time offset in seconds: e2 −0.5, e3 −0.9, w2 0.22, d2 0.5, d3 1.0, d4 or z2 1.5 (the
// first of these the node carries), else 0.
double delay(std::span<const std::string> classes);

// The transform applied about the anchor point (minX + ax·width, minY + ay·height) of the box in
// standard form: a point q goes to transform(q − p) + p.
MascotArt::AffineTransform about(const MascotArt::AffineTransform& transform,
                                 const MascotArt::Rect& box, double ax, double ay);

}  // namespace nelva::MascotMotion
