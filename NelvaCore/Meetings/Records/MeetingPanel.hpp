#pragma once

// Where the floating meeting panel and its screen-edge tab sit, how the chosen place is kept per
// display, and which row of the tab a click hits. Pure rules in the host's screen coordinates:
// points, origin at the bottom left of the main screen, y growing upwards. Any thread.
//
//   EdgePlacement placement = EdgePlacement::at({.x = 1400, .y = 500}, screen);
//   ScreenRect panel = placement.frame({.width = 300, .height = 500}, 40, screen);
//   remember(EdgePlacement::displayKey("Office", screen), Json(placement));
//   EdgeTabRows::openItem(60, true);   // EdgeTabRows::Item::dictate

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Foundation/Json.hpp"

namespace nelva {

struct ScreenPoint {
  double x = 0;
  double y = 0;
};

struct ScreenSize {
  double width = 0;
  double height = 0;
};

struct ScreenRect {
  double x = 0;  // origin: the bottom left corner
  double y = 0;
  double width = 0;
  double height = 0;

  double minX() const { return x; }
  double maxX() const { return x + width; }
  double midX() const { return x + width / 2; }
  double minY() const { return y; }
  double maxY() const { return y + height; }
  bool operator==(const ScreenRect&) const = default;
};

enum class ScreenEdge { left, right };

template <>
struct EnumTextTable<ScreenEdge> {
  static constexpr std::string_view name = "screen edge";
  static constexpr std::array<EnumTextEntry<ScreenEdge>, 2> entries{
      {{ScreenEdge::left, "left"}, {ScreenEdge::right, "right"}}};
};

// The remembered place of the panel. JSON {"edge": "right", "fromTop": 0.4}, both keys
// required; reading keeps fromTop as written.
struct EdgePlacement {
  ScreenEdge edge = ScreenEdge::right;
  double fromTop = 0.4;  // the anchor's distance from the screen's top, a fraction of its height

  // fromTop held between 0 and 1 (not a number counts as 0).
  static EdgePlacement make(ScreenEdge edge, double fromTop);

  // The panel's frame: against the edge, with the anchor at the middle of a band of
  // anchorHeight at the top of the panel, kept inside the screen vertically.
  ScreenRect frame(ScreenSize size, double anchorHeight, ScreenRect screen) const;
  // The placement for a point where the panel is to go: the nearer edge (the middle counts as
  // right) and fromTop held between 0.05 and 0.95; right and 0.4 for a screen without height.
  static EdgePlacement at(ScreenPoint point, ScreenRect screen);
  // "<name> <width>x<height>", the sizes truncated to whole points: "Office 2560x1440".
  static std::string displayKey(std::string_view name, ScreenRect frame);

  bool operator==(const EdgePlacement&) const = default;
};

void to_json(Json& json, const EdgePlacement& placement);
void from_json(const Json& json, EdgePlacement& placement);

// The rows of the screen-edge tab, in points from its top. The open tab: pad, the top row, a
// divider, the dictate button and, when meetings are offered, a divider and the record button,
// then pad. The strip: pad, the wave, a gap, the stop row. A click between two rows goes to the
// one whose half of the divider or gap it is in.
namespace EdgeTabRows {

inline constexpr double pad = 6;
inline constexpr double bot = 42;
inline constexpr double divider = 5;
inline constexpr double button = 36;
inline constexpr double wave = 50;
inline constexpr double gap = 6;
inline constexpr double stop = 40;

enum class Item { openNelva, dictate, record, wave, stop };

double openHeight(bool meetings);  // 136 with meetings, 95 without
// None outside 0 to openHeight (both ends inside).
std::optional<Item> openItem(double depth, bool meetings);
// None outside 0 to the strip's height (both ends inside).
std::optional<Item> stripItem(double depth, double height);
// The distance of the item's centre from the top of its tab.
double centre(Item item, bool meetings);

}  // namespace EdgeTabRows

}  // namespace nelva
