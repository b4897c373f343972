#pragma once

// The plane geometry of the mascot art: points, rectangles and affine transforms in 64-bit
// floating point. The art's y axis grows downward. A transform (a, b, c, d, tx, ty) maps (x, y)
// to (a·x + c·y + tx, b·x + d·y + ty), the convention every drawing library of this kind uses.
//
//   auto spin = AffineTransform::rotation(std::numbers::pi / 2);
//   spin.apply({1, 0});                                   // (0, 1)
//   AffineTransform::translation(5, 0).concatenating(spin);   // rotate first, then move

#include <cmath>

namespace nelva::MascotArt {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;

  // The rectangle in standard form: a negative width or height is measured from the smaller
  // edge, as its absolute value.
  double minX() const { return width < 0 ? x + width : x; }
  double minY() const { return height < 0 ? y + height : y; }
  double absWidth() const { return std::abs(width); }
  double absHeight() const { return std::abs(height); }
};

struct AffineTransform {
  double a = 1;
  double b = 0;
  double c = 0;
  double d = 1;
  double tx = 0;
  double ty = 0;
  bool operator==(const AffineTransform&) const = default;

  static constexpr AffineTransform identity() { return {}; }
  static constexpr AffineTransform translation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static constexpr AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Radians; with y growing downward a positive angle turns clockwise on screen.
  static AffineTransform rotation(double radians) {
    const double cosine = std::cos(radians);
    const double sine = std::sin(radians);
    return {cosine, sine, -sine, cosine, 0, 0};
  }

  constexpr Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

  // This transform applied after `first`: the result maps q to this(first(q)).
  constexpr AffineTransform concatenating(const AffineTransform& first) const {
    return {a * first.a + c * first.b,        b * first.a + d * first.b,
            a * first.c + c * first.d,        b * first.c + d * first.d,
            a * first.tx + c * first.ty + tx, b * first.tx + d * first.ty + ty};
  }
};

}  // namespace nelva::MascotArt
