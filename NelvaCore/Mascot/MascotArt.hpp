#pragma once

// The built-in vector art of the twenty mascot characters, each drawn for the five moods, and the
// compact JSON scene format it is written in. The catalogue ships as the resource
// "Mascot/catalogue.json" and is decoded once, on first use of `all()`; every value is immutable
// afterwards, so every call here may run on any thread at once.
//
//   const MascotArt::Mascot* golu = MascotArt::mascot("golu");
//   const MascotArt::Node& art = golu->moods.at(MascotMood::listening);
//   for (auto ops = MascotArt::parsePath("M0,0L10,0Z"); const auto& op : ops) { ... }
//
// The decoder is lenient by design, as the format asks: a bad record is skipped, a bad mood entry
// left out, a node without a usable shape dropped from its parent, a bad colour or number ignored.
// Nothing here throws or reports; text that is not a JSON array of objects decodes to no
// characters.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Mascot/MascotGeometry.hpp"
#include "NelvaCore/Mascot/MascotMood.hpp"

namespace nelva::MascotArt {

// A set of class names that can be searched with a string_view without making a string.
using ClassSet = std::set<std::string, std::less<>>;

// The area the art is drawn for: the bodies lie about the square 0 to 100, props, waves and sleep
// glyphs use the margin.
inline constexpr Rect viewBox{-12, -14, 124, 124};

struct RGBA {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 1;
  bool operator==(const RGBA&) const = default;

  // "#" and three or six hexadecimal digits ("#abc" doubles each digit); alpha is always 1. None
  // for anything else ("none", "abc", "#abcd").
  static std::optional<RGBA> fromHex(std::string_view text);
};

struct Stop {
  double offset = 0;
  RGBA color;
  bool operator==(const Stop&) const = default;
};

struct Gradient {
  std::vector<Stop> stops;
  bool operator==(const Gradient&) const = default;
};

// A plain colour or a gradient (the format carries only the stops; their direction is the
// renderer's).
using Fill = std::variant<RGBA, Gradient>;

struct Stroke {
  RGBA color;
  double width = 1;
  std::vector<double> dash;  // dash and gap lengths; empty is a solid line
  double opacity = 1;
  bool operator==(const Stroke&) const = default;
};

struct MoveTo {
  Point to;
  bool operator==(const MoveTo&) const = default;
};
struct LineTo {
  Point to;
  bool operator==(const LineTo&) const = default;
};
struct QuadTo {
  Point control;
  Point to;
  bool operator==(const QuadTo&) const = default;
};
struct CubicTo {
  Point control1;
  Point control2;
  Point to;
  bool operator==(const CubicTo&) const = default;
};
struct ClosePath {
  bool operator==(const ClosePath&) const = default;
};
using PathOp = std::variant<MoveTo, LineTo, QuadTo, CubicTo, ClosePath>;

enum class TextAnchor { start, middle };

struct Node;

struct GroupShape {
  std::vector<Node> children;
};
struct RectShape {
  Rect rect;
  double radius = 0;
};
// Stored as the ellipse's bounding rectangle.
struct EllipseShape {
  Rect rect;
};
struct PathShape {
  std::vector<PathOp> ops;
};
struct TextShape {
  std::string string;
  Point at;  // the baseline point: the text's start, or its centre for anchor middle
  double size = 12;
  int weight = 400;  // the usual 100 to 900 font-weight scale
  TextAnchor anchor = TextAnchor::start;
  bool bangla = false;  // a Bangla typeface instead of the system one
};
using Shape = std::variant<GroupShape, RectShape, EllipseShape, PathShape, TextShape>;

struct Node {
  Shape shape;
  // Places the shape in the parent's coordinates.
  std::optional<AffineTransform> transform;
  std::vector<std::string> classes;
  // The rectangle, in the coordinates the shape is given in, that motion measures from.
  std::optional<Rect> box;
  std::optional<Fill> fill;
  std::optional<Stroke> stroke;
  double opacity = 1;

  // The node's own classes contain it.
  bool has(std::string_view cls) const;
  // The node's own classes and those of all its descendants.
  ClassSet allClasses() const;
  // The first node, in depth-first pre-order (the node itself first), whose first class equals
  // the text exactly; nullptr when there is none. The pointer lives as long as this node.
  const Node* firstClassed(std::string_view prefix) const;
};

struct Mascot {
  int number = 0;  // 1 to 20, its place in the catalogue
  std::string id;  // the stable key
  std::string name;
  std::string bangla;
  bool fromLogo = false;
  std::string idea;  // a short design note
  std::map<MascotMood, Node> moods;

  // The classes of the first node of the idle art whose first class is "char": {"char", "m-idle"}
  // and the character's flag ("hover", "tilt", "swing") if it has one. Empty without idle art or
  // without such a node.
  ClassSet flags() const;
};

// The catalogue, decoded once on first use (twenty characters in catalogue order). Empty when the
// resource cannot be found or read, which is reported to Diagnostics.
const std::vector<Mascot>& all();

// The first character of all() whose id equals the text exactly; nullptr otherwise.
const Mascot* mascot(std::string_view id);

// Characters from a catalogue text; usable on any text in the same format.
std::vector<Mascot> decode(std::string_view text);

// One node object, recursively; none when it has no usable shape.
std::optional<Node> node(const Json& object);

// Path text with the commands M, L, Q, C and Z (upper case, absolute) and numbers separated by
// commas or minus signs. Numbers before the first command belong to a move; a command with too
// few numbers contributes nothing, extra numbers are dropped.
std::vector<PathOp> parsePath(std::string_view text);

}  // namespace nelva::MascotArt

template <>
struct std::hash<nelva::MascotArt::RGBA> {
  std::size_t operator()(const nelva::MascotArt::RGBA& color) const noexcept;
};
