/*
 * Turns a point on the screen into an edge and a relative height, turns that placement back into a
 * panel frame, and finds the tab row under a click. Storing the height as a fraction lets one
 * placement serve screens of different sizes. Placement measures y upwards while the tab rows
 * measure depth downwards from the tab's top, so the two must not be mixed.
 */
#include "NelvaCore/Meetings/Records/MeetingPanel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nelva {

namespace {

// A size in points as a whole number, truncated and held inside the 64-bit range.
long long wholePoints(double value) {
  if (!std::isfinite(value)) return 0;
  // Converting a double beyond the integer's range is undefined; 9.0e18 lies just inside the
  // 64-bit limit.
  return static_cast<long long>(std::clamp(value, -9.0e18, 9.0e18));
}

}  // namespace

EdgePlacement EdgePlacement::make(ScreenEdge edge, double fromTop) {
  // Tested apart because clamp would let a NaN through.
  const double held = std::isnan(fromTop) ? 0 : std::clamp(fromTop, 0.0, 1.0);
  return {.edge = edge, .fromTop = held};
}

ScreenRect EdgePlacement::frame(ScreenSize size, double anchorHeight, ScreenRect screen) const {
  const double x = edge == ScreenEdge::right ? screen.maxX() - size.width : screen.minX();
  // On a screen 1000 high at y 0, fromTop 0.4 puts the anchor at 600. With an anchorHeight of 40
  // the top is 620, and a panel 500 high gets y 120. The bottom limit is applied last, so a panel
  // taller than the screen sticks out at the top.
  const double anchor = screen.maxY() - fromTop * screen.height;
  const double top = std::min(anchor + anchorHeight / 2, screen.maxY());
  const double y = std::max(top - size.height, screen.minY());
  return {.x = x, .y = y, .width = size.width, .height = size.height};
}

EdgePlacement EdgePlacement::at(ScreenPoint point, ScreenRect screen) {
  // Written as a negation so that a NaN height is caught too, before the division below.
  if (!(screen.height > 0)) return {.edge = ScreenEdge::right, .fromTop = 0.4};
  const ScreenEdge edge = point.x >= screen.midX() ? ScreenEdge::right : ScreenEdge::left;
  const double fraction = (screen.maxY() - point.y) / screen.height;
  return {.edge = edge, .fromTop = std::clamp(fraction, 0.05, 0.95)};
}

std::string EdgePlacement::displayKey(std::string_view name, ScreenRect frame) {
  return std::string(name) + " " + std::to_string(wholePoints(frame.width)) + "x" +
         std::to_string(wholePoints(frame.height));
}

void to_json(Json& json, const EdgePlacement& placement) {
  Json out = Json::object();
  JsonFields::set<ScreenEdge>(out, "edge", placement.edge);
  JsonFields::set<double>(out, "fromTop", placement.fromTop);
  json = std::move(out);
}

void from_json(const Json& json, EdgePlacement& placement) {
  EdgePlacement decoded;
  decoded.edge = JsonFields::required<ScreenEdge>(json, "edge");
  decoded.fromTop = JsonFields::required<double>(json, "fromTop");
  placement = decoded;
}

namespace EdgeTabRows {

namespace {

// The boundaries lie in the middle of the divider or gap between two rows.
constexpr double topRowEnd = pad + bot + divider / 2;                          // 50.5
constexpr double dictateEnd = topRowEnd + divider / 2 + button + divider / 2;  // 91.5
constexpr double waveEnd = pad + wave + gap / 2;                               // 59

}  // namespace

double openHeight(bool meetings) {
  return pad + bot + divider + button + (meetings ? divider + button : 0) + pad;
}

std::optional<Item> openItem(double depth, bool meetings) {
  // The negated test also turns away a NaN depth.
  if (!(depth >= 0 && depth <= openHeight(meetings))) return std::nullopt;
  if (depth < topRowEnd) return Item::openNelva;
  // Without meetings, everything below the top row is the dictate button's, the bottom pad
  // included.
  if (!meetings || depth < dictateEnd) return Item::dictate;
  return Item::record;
}

std::optional<Item> stripItem(double depth, double height) {
  if (!(depth >= 0 && depth <= height)) return std::nullopt;
  return depth < waveEnd ? Item::wave : Item::stop;
}

// The second argument is unused because the record row comes last and moves no row above it.
// Dictate lies at 6 + 42 + 5 + 18 = 71 either way.
double centre(Item item, bool) {
  switch (item) {
    case Item::openNelva: return pad + bot / 2;
    case Item::dictate: return pad + bot + divider + button / 2;
    case Item::record: return pad + bot + divider + button + divider + button / 2;
    case Item::wave: return pad + wave / 2;
    case Item::stop: return pad + wave + gap + stop / 2;
  }
  return 0;
}

}  // namespace EdgeTabRows

}  // namespace nelva
