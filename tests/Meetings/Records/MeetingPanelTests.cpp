#include <gtest/gtest.h>

#include <cmath>

#include "NelvaCore/Meetings/Records/MeetingPanel.hpp"

namespace nelva {
namespace {

using Item = EdgeTabRows::Item;

const ScreenRect laptop{.x = 0, .y = 0, .width = 1440, .height = 900};

TEST(EdgePlacementFrame, SitsAgainstTheEdgeAroundItsAnchor) {
  struct Case {
    ScreenEdge edge;
    double fromTop;
    ScreenSize size;
    double anchorHeight;
    ScreenRect screen;
    ScreenRect frame;
  };
  const Case cases[] = {
      {ScreenEdge::right, 0.4, {300, 500}, 40, laptop, {1140, 60, 300, 500}},
      {ScreenEdge::right, 0.05, {300, 500}, 40, laptop, {1140, 375, 300, 500}},
      {ScreenEdge::right, 0, {300, 500}, 100, laptop, {1140, 400, 300, 500}},  // top held at 900
      {ScreenEdge::left, 0.9, {300, 500}, 40, laptop, {0, 0, 300, 500}},  // stands on the bottom
      {ScreenEdge::left, 0.5, {200, 100}, 20, {1440, -200, 1920, 1080}, {1440, 250, 200, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fromTop);
    const EdgePlacement placement{.edge = c.edge, .fromTop = c.fromTop};
    EXPECT_EQ(placement.frame(c.size, c.anchorHeight, c.screen), c.frame);
  }
}

TEST(EdgePlacementAt, TakesTheNearerEdgeAndHoldsTheHeight) {
  struct Case {
    ScreenPoint point;
    EdgePlacement placement;
  };
  const Case cases[] = {
      {{720, 450}, {ScreenEdge::right, 0.5}},  // the middle counts as right
      {{719.9, 450}, {ScreenEdge::left, 0.5}},
      {{100, 900}, {ScreenEdge::left, 0.05}},    // the top edge
      {{1400, -50}, {ScreenEdge::right, 0.95}},  // below the screen
      {{1400, 540}, {ScreenEdge::right, 0.4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point.x);
    const EdgePlacement placement = EdgePlacement::at(c.point, laptop);
    EXPECT_EQ(placement.edge, c.placement.edge);
    EXPECT_NEAR(placement.fromTop, c.placement.fromTop, 1e-12);
  }
  const EdgePlacement flat = EdgePlacement::at({10, 10}, {0, 0, 100, 0});
  EXPECT_EQ(flat, (EdgePlacement{.edge = ScreenEdge::right, .fromTop = 0.4}));
}

TEST(EdgePlacementMake, HoldsFromTopBetweenZeroAndOne) {
  EXPECT_EQ(EdgePlacement::make(ScreenEdge::left, 1.7).fromTop, 1);
  EXPECT_EQ(EdgePlacement::make(ScreenEdge::left, -0.2).fromTop, 0);
  EXPECT_EQ(EdgePlacement::make(ScreenEdge::left, 0.3).fromTop, 0.3);
  EXPECT_EQ(EdgePlacement::make(ScreenEdge::left, std::nan("")).fromTop, 0);
}

TEST(EdgePlacementJson, ReadsBothKeysWithoutHolding) {
  const EdgePlacement placement{.edge = ScreenEdge::left, .fromTop = 0.25};
  EXPECT_EQ(Json(placement), Json::parse(R"({"edge":"left","fromTop":0.25})"));
  EXPECT_EQ(Json::parse(R"({"edge":"right","fromTop":1.5})").get<EdgePlacement>(),
            (EdgePlacement{.edge = ScreenEdge::right, .fromTop = 1.5}));
  for (const char* text :
       {R"({"edge":"right"})", R"({"fromTop":0.5})", R"({"edge":"top","fromTop":0.5})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(JsonFields::decode<EdgePlacement>(Json::parse(text)), JsonDecodingError);
  }
}

TEST(EdgePlacementDisplayKey, IsTheNameAndTheWholeSize) {
  EXPECT_EQ(EdgePlacement::displayKey("Office", {0, 0, 2560, 1440}), "Office 2560x1440");
  EXPECT_EQ(EdgePlacement::displayKey("Built-in", {-1440, 0, 1512.9, 982.5}), "Built-in 1512x982");
}

TEST(EdgeTabRows, OpenTabHeightsAndRows) {
  EXPECT_EQ(EdgeTabRows::openHeight(true), 136);
  EXPECT_EQ(EdgeTabRows::openHeight(false), 95);
  struct Case {
    double depth;
    bool meetings;
    std::optional<Item> item;
  };
  const Case cases[] = {{-0.1, true, std::nullopt},     {0, true, Item::openNelva},
                        {50.4, true, Item::openNelva},  {50.5, true, Item::dictate},
                        {91.4, true, Item::dictate},    {91.5, true, Item::record},
                        {136, true, Item::record},      {136.5, true, std::nullopt},
                        {95, false, Item::dictate},     {96, false, std::nullopt},
                        {50.4, false, Item::openNelva}, {std::nan(""), true, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    EXPECT_EQ(EdgeTabRows::openItem(c.depth, c.meetings), c.item);
  }
}

TEST(EdgeTabRows, StripRows) {
  EXPECT_EQ(EdgeTabRows::stripItem(58.9, 108), Item::wave);
  EXPECT_EQ(EdgeTabRows::stripItem(59, 108), Item::stop);
  EXPECT_EQ(EdgeTabRows::stripItem(108, 108), Item::stop);
  EXPECT_EQ(EdgeTabRows::stripItem(108.1, 108), std::nullopt);
  EXPECT_EQ(EdgeTabRows::stripItem(-1, 108), std::nullopt);
}

TEST(EdgeTabRows, CentresHitTheirOwnRows) {
  for (bool meetings : {true, false}) {
    EXPECT_EQ(EdgeTabRows::centre(Item::openNelva, meetings), 27);
    EXPECT_EQ(EdgeTabRows::centre(Item::dictate, meetings), 71);
    EXPECT_EQ(EdgeTabRows::centre(Item::record, meetings), 112);
    EXPECT_EQ(EdgeTabRows::centre(Item::wave, meetings), 31);
    EXPECT_EQ(EdgeTabRows::centre(Item::stop, meetings), 82);
  }
  for (Item item : {Item::openNelva, Item::dictate, Item::record})
    EXPECT_EQ(EdgeTabRows::openItem(EdgeTabRows::centre(item, true), true), item);
  for (Item item : {Item::wave, Item::stop})
    EXPECT_EQ(EdgeTabRows::stripItem(EdgeTabRows::centre(item, true), 102), item);
}

}  // namespace
}  // namespace nelva
