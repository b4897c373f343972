// The shipped catalogue against the scene conventions every character follows: the two-child root,
// the shadow, the character group and its flag, the placing and body groups, the props of each
// mood, boxes on classed nodes, the class vocabulary and who carries which class, gradients,
// dashes, text and path text.

#include <gtest/gtest.h>

#include <functional>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/NelvaResources.hpp"
#include "NelvaCore/Mascot/MascotArt.hpp"
#include "NelvaCore/Mascot/MascotMotion.hpp"

namespace nelva {
namespace {

using namespace MascotArt;

// One row of what the catalogue must contain for a character. The views point at string literals,
// so rows must not be built from temporary strings.
struct Expected {
  int number;
  std::string_view id;
  std::string_view name;
  std::string_view bangla;
  std::string_view flag;
  ClassSet own;  // classes beyond the scene conventions, flags and bar steps included
};

// Rows stand in order of number, because the tests reach them by position or by number - 1. The
// class sets are compared for equality, so a class added to or removed from a character's art
// needs a change here too.
const std::vector<Expected>& expectedCharacters() {
  static const std::vector<Expected> table{
      {1, "golu", "Golu", "গোলু", "", {"ant", "bulb"}},
      {2, "boxu", "Boxu", "বক্সু", "", {"ant"}},
      {3, "capsu", "Capsu", "ক্যাপসু", "", {}},
      {4, "uro", "Uro", "উড়ো", "hover", {"hover", "rotor"}},
      {5, "betar", "Betar", "বেতার", "", {"ant", "eq", "eqc", "e1", "e2", "e3"}},
      {6, "maiku", "Maiku", "মাইকু", "", {"ring"}},
      {7, "tinbar", "Tinbar", "তিনবার", "", {"eq", "e1", "e2", "e3"}},
      {8, "zobot", "Zo-bot", "জো-বট", "", {"ant"}},
      {9, "moyna", "Moyna", "ময়না", "tilt", {"tilt"}},
      {10, "shaplu", "Shaplu", "শাপলু", "", {"petals"}},
      {11, "chandu", "Chandu", "চাঁদু", "", {"ant", "dot"}},
      {12, "chabot", "Cha-bot", "চা-বট", "", {"steam"}},
      {13, "khata", "Khata", "খাতা", "", {}},
      {14, "bangu", "Bangu", "ব্যাঙু", "", {"ant", "bulb", "croak"}},
      {15, "pixu", "Pixu", "পিক্সু", "", {"ant", "bulb"}},
      {16, "tinpa", "Tinpa", "তিনপা", "", {"ant", "bulb", "leg", "e1", "e2", "e3"}},
      {17, "kantha", "Kantha", "কাঁথা", "", {"spinring", "eq", "eqt", "e1", "e2", "e3"}},
      {18, "lekhu", "Lekhu", "লেখু", "", {"bulb", "leg", "e1", "e3"}},
      {19, "doel", "Doel", "দোয়েল", "", {"leg", "flick", "e1", "e2", "e3"}},
      {20, "jhulu", "Jhulu", "ঝুলু", "swing", {"swing"}},
  };
  return table;
}

// The classes the scene conventions give every character.
const ClassSet conventionClasses{
    "shadow", "char",   "m-idle", "m-listening", "m-noting", "m-writing", "m-paused", "bod", "eyes",
    "blink",  "glance", "cheeks", "wave",        "w1",       "w2",        "talk",     "tap", "live",
    "draw",   "d1",     "d2",     "d3",          "d4",       "scrib",     "zz",       "z1",  "z2"};

bool isGroup(const Node& node) { return std::holds_alternative<GroupShape>(node.shape); }
// Anything that is not a group yields a shared empty list, so the returned reference stays valid
// and callers can loop without asking for the type first.
const std::vector<Node>& children(const Node& node) {
  static const std::vector<Node> none;
  const auto* group = std::get_if<GroupShape>(&node.shape);
  return group ? group->children : none;
}

// Visits a node before its children and siblings in their order. The caller gives the depth of the
// start node; the tests count the root as 1.
void walk(const Node& node, int depth, const std::function<void(const Node&, int)>& visit) {
  visit(node, depth);
  for (const Node& child : children(node)) walk(child, depth + 1, visit);
}

// Finds the class at any position in a node's list, unlike firstClassed, and includes the start
// node itself. The pointers lead into the given tree and are valid as long as it is.
std::vector<const Node*> classedWith(const Node& root, std::string_view cls) {
  std::vector<const Node*> found;
  walk(root, 1, [&](const Node& node, int) {
    if (node.has(cls)) found.push_back(&node);
  });
  return found;
}

// Names the character and mood in failure messages, for example "golu idle".
std::string label(const Mascot& mascot, MascotMood mood) {
  return mascot.id + " " + std::string(toString(mood));
}

class MascotCatalogue : public ::testing::Test {
 protected:
  // Refers to the loaded catalogue without copying it, which the lookup test relies on when it
  // compares addresses.
  const std::vector<Mascot>& mascots = all();
};

TEST_F(MascotCatalogue, HoldsTheTwentyCharactersInOrderWithEveryMood) {
  // Fatal, because the loop uses the same index for the table of twenty rows.
  ASSERT_EQ(mascots.size(), 20u);
  for (std::size_t i = 0; i < mascots.size(); ++i) {
    const Mascot& mascot = mascots[i];
    const Expected& expected = expectedCharacters()[i];
    SCOPED_TRACE(mascot.id);
    // Numbers run from 1 without gaps, which is what lets the other tests use number - 1 as a
    // table index.
    EXPECT_EQ(mascot.number, static_cast<int>(i) + 1);
    EXPECT_EQ(mascot.id, expected.id);
    EXPECT_EQ(mascot.name, expected.name);
    EXPECT_EQ(mascot.bangla, expected.bangla);
    EXPECT_EQ(mascot.fromLogo, mascot.number >= 16);
    EXPECT_FALSE(mascot.idea.empty());
    EXPECT_EQ(mascot.moods.size(), 5u);
    // A character with a flag adds it to the two usual names: for uro the set is char, m-idle and
    // hover.
    ClassSet flags{"char", "m-idle"};
    if (!expected.flag.empty()) flags.emplace(expected.flag);
    EXPECT_EQ(mascot.flags(), flags);
  }
}

TEST_F(MascotCatalogue, LooksCharactersUpByExactId) {
  const Mascot* golu = mascot("golu");
  ASSERT_NE(golu, nullptr);
  EXPECT_EQ(golu->number, 1);
  // The last number confirms that the search covers the whole list; the next two lines show that
  // case matters and that an empty id finds nothing.
  EXPECT_EQ(mascot("jhulu")->number, 20);
  EXPECT_EQ(mascot("Golu"), nullptr);
  EXPECT_EQ(mascot(""), nullptr);
  // Repeated calls must return the same list, so that pointers into it stay comparable.
  EXPECT_EQ(&all(), &mascots);
}

TEST_F(MascotCatalogue, EveryMoodFollowsTheSceneFrame) {
  for (const Mascot& mascot : mascots) {
    const Expected& expected = expectedCharacters()[mascot.number - 1];
    for (const auto& [mood, root] : mascot.moods) {
      SCOPED_TRACE(label(mascot, mood));
      // The fatal checks in this test guard the indexing that follows, since a scene with a
      // missing child has no [0] or [1] to read.
      ASSERT_TRUE(isGroup(root));
      EXPECT_TRUE(root.classes.empty());
      EXPECT_FALSE(root.box);
      ASSERT_EQ(children(root).size(), 2u);

      const Node& shadow = children(root)[0];
      EXPECT_TRUE(std::holds_alternative<EllipseShape>(shadow.shape));
      EXPECT_EQ(shadow.classes, std::vector<std::string>{"shadow"});
      EXPECT_EQ(shadow.fill, (Fill{RGBA{0, 0, 0, 1}}));
      // Character 4 has a fainter shadow in every mood but paused, where it takes the common
      // value.
      const bool hovering = mascot.number == 4 && mood != MascotMood::paused;
      EXPECT_EQ(shadow.opacity, hovering ? 0.12 : 0.2);

      const Node& character = children(root)[1];
      ASSERT_TRUE(isGroup(character));
      // Compared as a list, so order counts: for uro in idle it is char, m-idle, hover. "char" has
      // to lead because lookups by first class, and with them the flags, depend on it.
      std::vector<std::string> classes{"char", "m-" + std::string(toString(mood))};
      if (!expected.flag.empty()) classes.emplace_back(expected.flag);
      EXPECT_EQ(character.classes, classes);
      EXPECT_TRUE(character.box);

      // The first child is the unclassed group that places the body. Whatever follows it is a
      // prop, which EachMoodCarriesItsProps examines.
      ASSERT_GE(children(character).size(), 1u);
      const Node& place = children(character)[0];
      ASSERT_TRUE(isGroup(place));
      EXPECT_TRUE(place.classes.empty());
      const auto& placed = children(place);
      // Only the hanging character draws something (its bar) ahead of the body.
      ASSERT_EQ(placed.size(), mascot.number == 20 ? 2u : 1u);
      if (mascot.number == 20) {
        EXPECT_TRUE(placed[0].classes.empty());
        EXPECT_TRUE(std::holds_alternative<RectShape>(placed[0].shape));
      }
      // The body is last whether or not the bar of character 20 precedes it.
      const Node& body = placed.back();
      EXPECT_TRUE(isGroup(body));
      EXPECT_EQ(body.classes, std::vector<std::string>{"bod"});

      // "eyes" leads in each mood so that firstClassed finds it. Blinking belongs to idle and
      // listening, glancing to noting, and the other two moods add nothing.
      std::vector<std::string> eyeClasses{"eyes"};
      if (mood == MascotMood::idle || mood == MascotMood::listening) eyeClasses.push_back("blink");
      if (mood == MascotMood::noting) eyeClasses.push_back("glance");
      // The search starts at the body, so eyes or cheeks placed elsewhere in the scene would not
      // be found.
      const Node* eyes = body.firstClassed("eyes");
      ASSERT_NE(eyes, nullptr);
      EXPECT_TRUE(isGroup(*eyes));
      EXPECT_EQ(eyes->classes, eyeClasses);
      const Node* cheeks = body.firstClassed("cheeks");
      ASSERT_NE(cheeks, nullptr);
      EXPECT_TRUE(isGroup(*cheeks));

      // These four characters have no talking mouth even when listening. For the rest it must
      // exist in that mood and be absent in the other four.
      const bool silentMouth =
          mascot.number == 5 || mascot.number == 9 || mascot.number == 17 || mascot.number == 19;
      const Node* talk = body.firstClassed("talk");
      if (mood == MascotMood::listening && !silentMouth) {
        ASSERT_NE(talk, nullptr);
        EXPECT_TRUE(isGroup(*talk));
      } else {
        EXPECT_EQ(talk, nullptr);
      }
    }
  }
}

TEST_F(MascotCatalogue, AsleepTheBodySitsThreeUnitsLower) {
  for (const Mascot& mascot : mascots) {
    SCOPED_TRACE(mascot.id);
    // Goes from the root to the character group and then to its placing group. A group without a
    // transform counts as the identity, so an unplaced body can be compared too.
    const auto placement = [&](MascotMood mood) {
      const Node& character = children(mascot.moods.at(mood))[1];
      return children(character)[0].transform.value_or(AffineTransform::identity());
    };
    const AffineTransform awake = placement(MascotMood::idle);
    const AffineTransform asleep = placement(MascotMood::paused);
    // Checks one exact relation between the two matrices. The operands cannot be swapped freely,
    // as matrix products depend on order once the placement does more than shift.
    EXPECT_EQ(AffineTransform::translation(0, 3).concatenating(awake), asleep);
  }
}

TEST_F(MascotCatalogue, EachMoodCarriesItsProps) {
  for (const Mascot& mascot : mascots) {
    for (const auto& [mood, root] : mascot.moods) {
      SCOPED_TRACE(label(mascot, mood));
      const Node& character = children(root)[1];
      // Everything after the placing group is copied and then wrapped in a group of its own, so
      // one search covers all props. Pointers found in propGroup stay valid until the end of this
      // loop pass.
      const std::vector<Node> props(children(character).begin() + 1, children(character).end());
      const Node& body = children(children(character)[0]).back();
      Node propGroup{GroupShape{props}};
      // Reads the body's box without a check; ClassedNodesHaveBoxesAndNoTransform holds the rule
      // that it exists. The middle divides left from right: a box from 20 with a width of 60 gives
      // 50.
      const double middle = body.box->x + body.box->width / 2;
      switch (mood) {
        case MascotMood::idle: EXPECT_TRUE(props.empty()); break;
        case MascotMood::listening: {
          ASSERT_EQ(props.size(), 4u);
          // Counts per side, with index 0 for w1 and 1 for w2. Four waves with each count at 1
          // means one of both kinds on either side of the body.
          int left[2] = {0, 0}, right[2] = {0, 0};
          for (const Node& wave : props) {
            EXPECT_TRUE(std::holds_alternative<PathShape>(wave.shape));
            ASSERT_EQ(wave.classes.size(), 2u);
            EXPECT_EQ(wave.classes[0], "wave");
            const int which = wave.classes[1] == "w1" ? 0 : wave.classes[1] == "w2" ? 1 : -1;
            // Must stop here for an unknown class, since -1 would index outside the arrays.
            ASSERT_GE(which, 0) << wave.classes[1];
            const double centre = wave.box->x + wave.box->width / 2;
            (centre < middle ? left : right)[which]++;
          }
          EXPECT_EQ(left[0], 1);
          EXPECT_EQ(left[1], 1);
          EXPECT_EQ(right[0], 1);
          EXPECT_EQ(right[1], 1);
          break;
        }
        case MascotMood::noting: {
          // Exactly one node is being written live, and it carries no second class.
          const auto live = classedWith(propGroup, "live");
          ASSERT_EQ(live.size(), 1u);
          EXPECT_EQ(live[0]->classes, std::vector<std::string>{"live"});
          // Stays false if no prop holds the live node or if the one that does has no transform,
          // so the check below covers both. The prop may itself be the live node, since the search
          // includes its start.
          bool tiltedCard = false;
          for (const Node& prop : props) {
            if (!classedWith(prop, "live").empty() && prop.transform) {
              tiltedCard = prop.transform->b != 0;
            }
          }
          EXPECT_TRUE(tiltedCard);
          const auto tap = classedWith(propGroup, "tap");
          ASSERT_EQ(tap.size(), 1u);
          EXPECT_TRUE(isGroup(*tap[0]));
          break;
        }
        case MascotMood::writing: {
          // Each of d1 to d4 occurs once, on a path whose list is "draw" and then the step. The
          // total of four further down rules out a drawn line without a step.
          for (int line = 1; line <= 4; ++line) {
            const auto drawn = classedWith(propGroup, "d" + std::to_string(line));
            ASSERT_EQ(drawn.size(), 1u) << line;
            EXPECT_EQ(drawn[0]->classes,
                      (std::vector<std::string>{"draw", "d" + std::to_string(line)}));
            EXPECT_TRUE(std::holds_alternative<PathShape>(drawn[0]->shape));
          }
          EXPECT_EQ(classedWith(propGroup, "draw").size(), 4u);
          // One group with this class is required here; zero or two would both fail.
          const auto scrib = classedWith(propGroup, "scrib");
          ASSERT_EQ(scrib.size(), 1u);
          EXPECT_TRUE(isGroup(*scrib[0]));
          break;
        }
        case MascotMood::paused: {
          // Both sleep letters share a single group: zz z1 at size 11 and then zz z2 at size 14.
          ASSERT_EQ(props.size(), 1u);
          ASSERT_TRUE(isGroup(props[0]));
          const auto& glyphs = children(props[0]);
          ASSERT_EQ(glyphs.size(), 2u);
          const double sizes[] = {11, 14};
          for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(glyphs[i].classes,
                      (std::vector<std::string>{"zz", "z" + std::to_string(i + 1)}));
            ASSERT_TRUE(std::holds_alternative<TextShape>(glyphs[i].shape));
            EXPECT_EQ(std::get<TextShape>(glyphs[i].shape).size, sizes[i]);
          }
          break;
        }
      }
    }
  }
}

TEST_F(MascotCatalogue, ClassedNodesHaveBoxesAndNoTransform) {
  // The view box grown by 20 units on all sides, hence 40 on width and height. With its corner at
  // (-12, -14) and 124 units a side, boxes may reach from -32 to 132 across and from -34 to 130
  // down.
  const Rect area{viewBox.x - 20, viewBox.y - 20, viewBox.width + 40, viewBox.height + 40};
  for (const Mascot& mascot : mascots) {
    for (const auto& [mood, root] : mascot.moods) {
      SCOPED_TRACE(label(mascot, mood));
      int deepest = 0;
      walk(root, 1, [&](const Node& node, int depth) {
        deepest = std::max(deepest, depth);
        // The rule binds classed nodes alone. One that needs placing gets it from an unclassed
        // parent, as the body does from its placing group.
        if (node.classes.empty()) return;
        // Inside the lambda a fatal failure leaves just this visit, so the walk goes on and
        // reports further nodes while the box is not read here.
        ASSERT_TRUE(node.box) << node.classes.front();
        EXPECT_FALSE(node.transform) << node.classes.front();
        const Rect& box = *node.box;
        EXPECT_GT(box.width, 0) << node.classes.front();
        EXPECT_GT(box.height, 0) << node.classes.front();
        EXPECT_GE(box.x, area.x);
        EXPECT_GE(box.y, area.y);
        EXPECT_LE(box.x + box.width, area.x + area.width);
        EXPECT_LE(box.y + box.height, area.y + area.height);
      });
      // The root counts as depth 1, so at most seven levels lie below it.
      EXPECT_LE(deepest, 8);
    }
  }
}

TEST_F(MascotCatalogue, UsesExactlyTheClassVocabulary) {
  // Starts from a copy, because the moving classes are added to it to form the full set that the
  // motion code knows.
  ClassSet vocabulary = MascotMotion::still();
  vocabulary.insert(MascotMotion::moving().begin(), MascotMotion::moving().end());
  // The 27 convention classes and the 20 distinct ones in the character table make 47. A new class
  // changes this number as well as the sets.
  ASSERT_EQ(vocabulary.size(), 47u);
  ClassSet used;
  for (const Mascot& mascot : mascots) {
    ClassSet own;
    for (const auto& [mood, root] : mascot.moods) {
      for (const std::string& cls : root.allClasses()) {
        used.insert(cls);
        // Collected over all five moods, so a class seen in a single one, such as croak, still
        // belongs to the character.
        if (!conventionClasses.contains(cls)) own.insert(cls);
      }
    }
    EXPECT_EQ(own, expectedCharacters()[mascot.number - 1].own) << mascot.id;
  }
  // Works in both directions: a class in the art that motion does not know fails, and so does a
  // known class that no character uses.
  EXPECT_EQ(used, vocabulary);
}

TEST_F(MascotCatalogue, MovingPartsHaveTheirShapes) {
  // Pairs a class with the shape its nodes must have. The character is passed along because the
  // answer can depend on it, as it does for "ant".
  struct Rule {
    std::string_view cls;
    std::function<bool(const Mascot&, const Node&)> fits;
  };
  const auto rect = [](const Mascot&, const Node& n) {
    return std::holds_alternative<RectShape>(n.shape);
  };
  const auto ellipse = [](const Mascot&, const Node& n) {
    return std::holds_alternative<EllipseShape>(n.shape);
  };
  const auto group = [](const Mascot&, const Node& n) { return isGroup(n); };
  const Rule rules[] = {
      {"eq", rect},
      {"leg", rect},
      {"ring", rect},
      {"rotor", ellipse},
      {"croak", ellipse},
      {"dot", ellipse},
      {"bulb", [&](const Mascot& m, const Node& n) { return rect(m, n) || ellipse(m, n); }},
      // Chandu's antenna is the crescent of its chandrabindu.
      {"ant",
       [&](const Mascot& m, const Node& n) {
         return m.number == 11 ? std::holds_alternative<PathShape>(n.shape) : isGroup(n);
       }},
      {"steam", group},
      {"petals", group},
      {"spinring", group},
      {"flick", group},
      {"tap", group},
      {"scrib", group},
      {"bod", group},
  };
  for (const Mascot& mascot : mascots) {
    for (const auto& [mood, root] : mascot.moods) {
      SCOPED_TRACE(label(mascot, mood));
      for (const Rule& rule : rules) {
        // A scene without the class passes with no checks, so these rules say what a part looks
        // like and not that it exists.
        for (const Node* node : classedWith(root, rule.cls)) {
          EXPECT_TRUE(rule.fits(mascot, *node)) << rule.cls;
          // The part's own name must come before any step or variant, as in "eq e1", or a lookup
          // by first class would miss it.
          EXPECT_EQ(node->classes.front(), rule.cls);
        }
      }
      if (mood != MascotMood::listening) {
        EXPECT_TRUE(classedWith(root, "croak").empty());
      }
    }
    // The general rule above only forbids croak outside listening; this makes sure that the one
    // character meant to have it does.
    if (mascot.number == 14) {
      EXPECT_EQ(classedWith(mascot.moods.at(MascotMood::listening), "croak").size(), 1u);
    }
  }
}

TEST_F(MascotCatalogue, BarsStepInTurn) {
  for (const Mascot& mascot : mascots) {
    for (const auto& [mood, root] : mascot.moods) {
      SCOPED_TRACE(label(mascot, mood));
      for (std::string_view bars : {"eq", "leg"}) {
        // Gathers the steps of one kind of bar in one scene. Bars and legs are judged separately,
        // so a character could not make up a set by mixing the two.
        std::vector<std::string> steps;
        for (const Node* bar : classedWith(root, bars)) {
          // Must end at 1: a bar without a step and a bar with two both break the taking of turns.
          int count = 0;
          for (std::string_view step : {"e1", "e2", "e3"}) {
            if (bar->has(step)) {
              steps.emplace_back(step);
              ++count;
            }
          }
          EXPECT_EQ(count, 1) << bars;
        }
        // Sorted because the drawing order of the bars need not follow their steps. Duplicates
        // remain, so e1, e1, e3 would not pass for a full set.
        std::sort(steps.begin(), steps.end());
        // Most characters have no such bars, and an empty list is no failure.
        if (steps.empty()) continue;
        const std::vector<std::string> oneEach{"e1", "e2", "e3"};
        const std::vector<std::string> sides{"e1", "e3"};
        // Character 18 has two legs, stepping as e1 and e3; the others need three bars with one
        // step each.
        EXPECT_EQ(steps, mascot.number == 18 ? sides : oneEach) << bars;
      }
      // The step classes ride only on bars.
      for (std::string_view step : {"e1", "e2", "e3"}) {
        for (const Node* node : classedWith(root, step)) {
          EXPECT_TRUE(node->has("eq") || node->has("leg"));
        }
      }
      // Equaliser bars scale about their centre on the radio and about their top on the icon.
      for (const Node* bar : classedWith(root, "eq")) {
        // Comparing with a condition both demands the class on this character and forbids it on
        // the rest. The bars of character 7 therefore carry neither variant.
        EXPECT_EQ(bar->has("eqc"), mascot.number == 5);
        EXPECT_EQ(bar->has("eqt"), mascot.number == 17);
      }
    }
  }
}

TEST_F(MascotCatalogue, GradientsDashesAndTextFollowTheRules) {
  // Collects the characters that have a dashed or partly transparent stroke in at least one mood,
  // to be compared once after the loop.
  std::set<int> dashed;
  for (const Mascot& mascot : mascots) {
    for (const auto& [mood, root] : mascot.moods) {
      SCOPED_TRACE(label(mascot, mood));
      walk(root, 1, [&](const Node& node, int) {
        if (node.fill) {
          // Plain colours give a null pointer here and are left alone.
          if (const auto* gradient = std::get_if<Gradient>(&*node.fill)) {
            std::vector<double> offsets;
            for (const Stop& stop : gradient->stops) offsets.push_back(stop.offset);
            // Exact comparison works because the offsets are read from decimal text, and 0.6 there
            // gives the same double as 0.6 here.
            EXPECT_TRUE(offsets == (std::vector<double>{0, 1}) ||
                        offsets == (std::vector<double>{0, 0.6, 1}));
          }
        }
        if (node.stroke && (!node.stroke->dash.empty() || node.stroke->opacity != 1)) {
          dashed.insert(mascot.number);
        }
        if (const auto* text = std::get_if<TextShape>(&node.shape)) {
          // The class tells the two kinds of text apart: an unclassed one must be the Bangla
          // letter of character 8, and a classed one a sleeping z.
          if (node.classes.empty()) {
            EXPECT_EQ(mascot.number, 8);
            EXPECT_EQ(text->size, 24);
            EXPECT_EQ(text->anchor, TextAnchor::middle);
            EXPECT_TRUE(text->bangla);
            EXPECT_EQ(text->string, "\u099C");
          } else {
            EXPECT_EQ(node.classes.front(), "zz");
            EXPECT_EQ(text->string, "z");
            EXPECT_EQ(text->weight, 800);
            EXPECT_FALSE(text->bangla);
          }
        }
      });
    }
    // The antenna letter is part of the antenna.
    if (mascot.number == 8) {
      for (const auto& [mood, root] : mascot.moods) {
        const Node* antenna = root.firstClassed("ant");
        ASSERT_NE(antenna, nullptr);
        bool letter = false;
        // The flag is joined with its old value, so nodes visited after the letter do not clear
        // it.
        walk(*antenna, 1, [&](const Node& node, int) {
          letter = letter || std::holds_alternative<TextShape>(node.shape);
        });
        EXPECT_TRUE(letter);
      }
    }
  }
  // Fails if another character gains such a stroke and also if 17 loses its own.
  EXPECT_EQ(dashed, std::set<int>{17});
}

// The path texts as written: only M, L, Q, C and Z with exactly 2, 2, 4, 6 and 0 numbers,
// separated by commas or minus signs, so that no number is dropped on reading.
TEST_F(MascotCatalogue, PathTextsUseTheCompactGrammar) {
  auto folder = NelvaResources::directory("Mascot");
  ASSERT_TRUE(folder);
  // Reads the raw file instead of the decoded nodes, because parsePath drops bad numbers silently
  // and the loss would no longer show there.
  const Json catalogue = JsonFields::parse(readWholeFile(*folder / "catalogue.json"));
  std::size_t paths = 0;
  // Held in a std::function so that the lambda can call itself through a name it captures by
  // reference.
  std::function<void(const Json&)> visit = [&](const Json& node) {
    if (node.is_object()) {
      if (auto p = node.find("p"); p != node.end() && p->is_string()) {
        ++paths;
        const std::string& text = p->get_ref<const std::string&>();
        SCOPED_TRACE(text);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.front(), 'M');
        std::size_t commands = 0;
        std::size_t i = 0;
        // The outer loop takes one command letter and the inner one counts numbers up to the next
        // letter. M0,0L10-5Z gives the counts 2, 2 and 0 and three commands.
        while (i < text.size()) {
          const char command = text[i++];
          ASSERT_NE(std::string_view("MLQCZ").find(command), std::string_view::npos);
          ++commands;
          std::size_t count = 0;
          while (i < text.size() && std::string_view("MLQCZ").find(text[i]) == std::string::npos) {
            // The comma is optional because a minus sign separates as well: in 10-5 the first
            // number stops at the sign and the second starts with it.
            if (text[i] == ',') ++i;
            const std::size_t start = i;
            if (i < text.size() && text[i] == '-') ++i;
            // Digits and dots only, so an exponent is rejected: in 1e-1 the number ends at 1 and
            // the e is then a stray character. The cast is needed because isdigit is undefined for
            // negative char values.
            while (i < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.')) {
              ++i;
            }
            // Besides reporting the character, the fatal check ends the visit; without it the loop
            // would stay at the same position forever.
            ASSERT_GT(i, start) << "a stray character at " << i;
            ++count;
          }
          const std::size_t wanted = command == 'Z'   ? 0
                                     : command == 'C' ? 6
                                     : command == 'Q' ? 4
                                                      : 2;
          EXPECT_EQ(count, wanted) << command;
        }
        // One operation per command letter confirms that the real parser agrees with this count
        // and dropped nothing.
        EXPECT_EQ(parsePath(text).size(), commands);
      }
      // Goes into the values of all keys, not just "p", to reach the scenes nested inside moods
      // and groups.
      for (auto it = node.begin(); it != node.end(); ++it) visit(*it);
    } else if (node.is_array()) {
      for (const Json& element : node) visit(element);
    }
  };
  visit(catalogue);
  // Guards against passing without having checked anything, for instance if the key for paths were
  // renamed.
  EXPECT_GT(paths, 1000u);
}

}  // namespace
}  // namespace nelva
