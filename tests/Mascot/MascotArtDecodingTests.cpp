/*
 * Pins down how lenient the reading of mascot art is by decoding short texts and comparing the
 * results with exact values. Colour and path texts are read directly; scene texts go through JSON
 * parsing into a Node, and whole catalogues through decode into Mascot records whose moods hold
 * such nodes. The recurring rule is that an unusable part is dropped or given its default, and the
 * tests show how far such a loss spreads. The last test searches decoded nodes by class. The tests
 * share no state, and the tables attach the input text to a failure.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "NelvaCore/Mascot/MascotArt.hpp"

namespace nelva {
namespace {

using namespace MascotArt;

// Hands on an empty optional instead of throwing, because several tests expect a text to give no
// node.
std::optional<Node> nodeOf(std::string_view json) { return node(JsonFields::parse(json)); }

TEST(MascotColour, HexTextsReadAsOpaqueColours) {
  struct Case {
    std::string_view text;
    std::optional<RGBA> expected;
  };
  // A short colour doubles its digits: #abc means aa, bb, cc, which is 170, 187, 204. Dividing by
  // 255.0 here gives the values that the exact comparison needs.
  const RGBA abc{170 / 255.0, 187 / 255.0, 204 / 255.0, 1};
  // A usable text is # with three or six hex digits. The last two cases have the right length but
  // hold a sign or a space, which number functions such as strtol would skip over.
  const Case cases[] = {
      {"#abc", abc},
      {"#AbC", abc},
      {"#aabbcc", abc},
      {"#FBF3EE", RGBA{251 / 255.0, 243 / 255.0, 238 / 255.0, 1}},
      {"#000", RGBA{0, 0, 0, 1}},
      {"abc", std::nullopt},
      {"#abcd", std::nullopt},
      {"#aabbccdd", std::nullopt},
      {"none", std::nullopt},
      {"#", std::nullopt},
      {"", std::nullopt},
      {"#ggg", std::nullopt},
      {"#+abcde", std::nullopt},
      {"# abcde", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(RGBA::fromHex(c.text), c.expected);
  }
}

// The first two texts are the same colour written differently, so three insertions leave two
// entries. This needs equality and the hash to agree.
TEST(MascotColour, EqualColoursHashAlike) {
  std::unordered_set<RGBA> colours{*RGBA::fromHex("#abc"), *RGBA::fromHex("#AABBCC"),
                                   *RGBA::fromHex("#000")};
  EXPECT_EQ(colours.size(), 2u);
  EXPECT_TRUE(colours.contains(RGBA{0, 0, 0, 1}));
}

TEST(MascotPath, TextBecomesOperationsByTheFormatsRules) {
  struct Case {
    std::string_view text;
    std::vector<PathOp> expected;
  };
  // A command with too few numbers gives no operation, and surplus numbers are ignored: L1,2,3,4
  // is one line to (1, 2), not two lines as in SVG. A minus sign also starts a number, so M1-2 is
  // (1, -2). In M0,0H5V5L1,1 the unknown letters cost the M its second number, so the move is lost
  // too. Values that are not finite, such as 1e999, count as missing.
  const Case cases[] = {
      {"10,20L30,40", {MoveTo{{10, 20}}, LineTo{{30, 40}}}},
      {"M1-2", {MoveTo{{1, -2}}}},
      {"M1e-1,3", {MoveTo{{0.1, 3}}}},
      {"M0,0L1,2,3,4", {MoveTo{{0, 0}}, LineTo{{1, 2}}}},
      {"Q1,2,3", {}},
      {"M 1,2", {}},
      {"m1,2", {}},
      {"M0,0Z5,5", {MoveTo{{0, 0}}, ClosePath{}}},
      {"M-1-2L-3.5-.5", {MoveTo{{-1, -2}}, LineTo{{-3.5, -0.5}}}},
      {"M0,0Q1,2,3,4C5,6,7,8,9,10Z",
       {MoveTo{{0, 0}}, QuadTo{{1, 2}, {3, 4}}, CubicTo{{5, 6}, {7, 8}, {9, 10}}, ClosePath{}}},
      // A number with a space in it is lost; the other commands of SVG are not read.
      {"M1 ,2L3,4", {LineTo{{3, 4}}}},
      {"M0,0H5V5L1,1", {LineTo{{1, 1}}}},
      // Only a lower-case e keeps its minus sign: "1E" is lost and "-1" starts a number.
      {"M1E-1,2", {MoveTo{{-1, 2}}}},
      {"M+1,2", {MoveTo{{1, 2}}}},
      {"M1,2ZZ", {MoveTo{{1, 2}}, ClosePath{}, ClosePath{}}},
      {"M1,nan", {}},
      {"M1e999,2", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parsePath(c.text), c.expected);
  }
}

TEST(MascotNode, TheFirstUsableShapeKeyWins) {
  struct Case {
    std::string_view json;
    std::size_t shapeIndex;  // in Shape's alternatives: group, rect, ellipse, path, text
  };
  // An unusable key passes the choice on to the next one: [5] is no list of nodes, and a rectangle
  // needs five numbers. Entries that are not numbers are skipped before counting, so [0, "x", 0,
  // 10, 10, 2] still has its five.
  const Case cases[] = {
      {R"({"g": [], "r": [0, 0, 1, 1, 0]})", 0},
      {R"({"g": [5], "r": [0, 0, 1, 1, 0]})", 1},
      {R"({"r": [0, 0, 10, 10], "e": [1, 2, 3, 4]})", 2},
      {R"({"r": [0, "x", 0, 10, 10, 2]})", 1},
      {R"({"r": "0 0 1 1 0", "p": "M0,0"})", 3},
      {R"({"e": [1, 2, 3], "p": "M0,0", "t": "z", "at": [0, 0]})", 3},
      {R"({"p": 5, "t": "z", "at": [0, 0]})", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.json));
    auto decoded = nodeOf(c.json);
    ASSERT_TRUE(decoded.has_value());
    // Compares positions in the variant, so reordering the alternatives of Shape changes the
    // expected numbers above.
    EXPECT_EQ(decoded->shape.index(), c.shapeIndex);
  }
}

// A child that is not an object, like the 5 here, makes its whole group unusable, unlike an object
// that merely lacks a shape.
TEST(MascotNode, NodesWithoutAUsableShapeAreNone) {
  for (std::string_view json :
       {R"({"c": "eyes"})", R"({"t": "z", "fs": 11})", R"({"g": [{"r": [0,0,1,1,0]}, 5]})",
        R"({"r": [0, 0, 10, 10]})", R"({"t": "z", "at": [1]})", R"({"e": [1, 2, true, 4]})", "5",
        "[]"}) {
    SCOPED_TRACE(std::string(json));
    EXPECT_FALSE(nodeOf(json).has_value());
  }
}

TEST(MascotNode, ShapesKeepTheirNumbers) {
  auto ellipse = nodeOf(R"({"e": [50, 97, 26, 3.2]})");
  ASSERT_TRUE(ellipse);
  // Centre and radii become the enclosing rectangle: 50 - 26 = 24 and 97 - 3.2 = 93.8 for the
  // corner, with twice the radii, 52 and 6.4, for the size.
  EXPECT_EQ(std::get<EllipseShape>(ellipse->shape).rect, (Rect{24, 93.8, 52, 6.4}));

  auto rect = nodeOf(R"({"r": [0, "x", 0, 10, 10, 2]})");
  ASSERT_TRUE(rect);
  EXPECT_EQ(std::get<RectShape>(rect->shape).rect, (Rect{0, 0, 10, 10}));
  EXPECT_EQ(std::get<RectShape>(rect->shape).radius, 2);

  // Weight, anchor and script are left out and take their defaults: 400, start and not Bangla.
  auto sleep = nodeOf(R"({"t": "z", "fs": 11, "at": [78, 12]})");
  ASSERT_TRUE(sleep);
  const auto& text = std::get<TextShape>(sleep->shape);
  EXPECT_EQ(text.string, "z");
  EXPECT_EQ(text.at, (Point{78, 12}));
  EXPECT_EQ(text.size, 11);
  EXPECT_EQ(text.weight, 400);
  EXPECT_EQ(text.anchor, TextAnchor::start);
  EXPECT_FALSE(text.bangla);

  auto letter =
      nodeOf(R"({"t": "\u099C", "at": [50, 20], "fs": 24, "fw": 800, "an": "middle", "ff": "bn"})");
  ASSERT_TRUE(letter);
  const auto& bangla = std::get<TextShape>(letter->shape);
  EXPECT_EQ(bangla.weight, 800);
  EXPECT_EQ(bangla.anchor, TextAnchor::middle);
  EXPECT_TRUE(bangla.bangla);

  // A fractional weight, the anchor "end" and an unknown family fall back to the same defaults
  // without costing the node its shape.
  auto odd = nodeOf(R"({"t": "z", "at": [0, 0], "fw": 700.5, "an": "end", "ff": "sys"})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(std::get<TextShape>(odd->shape).weight, 400);
  EXPECT_EQ(std::get<TextShape>(odd->shape).anchor, TextAnchor::start);
  EXPECT_FALSE(std::get<TextShape>(odd->shape).bangla);
}

TEST(MascotNode, EmptyPathsAndGroupsStayInTheirParent) {
  // The empty path and the empty group count as usable shapes and stay. The child with nothing but
  // a class is dropped alone, leaving two of three.
  auto parent = nodeOf(R"({"g": [{"p": ""}, {"g": []}, {"c": "lost"}]})");
  ASSERT_TRUE(parent);
  const auto& children = std::get<GroupShape>(parent->shape).children;
  ASSERT_EQ(children.size(), 2u);
  EXPECT_TRUE(std::get<PathShape>(children[0].shape).ops.empty());
  EXPECT_TRUE(std::get<GroupShape>(children[1].shape).children.empty());
}

TEST(MascotNode, CommonKeysAndTheirDefaults) {
  auto plain = nodeOf(R"({"f": "none", "p": "M0,0L1,1"})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::get<PathShape>(plain->shape).ops.size(), 2u);
  EXPECT_FALSE(plain->fill);
  EXPECT_FALSE(plain->stroke);
  EXPECT_FALSE(plain->transform);
  EXPECT_FALSE(plain->box);
  EXPECT_TRUE(plain->classes.empty());
  EXPECT_EQ(plain->opacity, 1);

  // The double space in the class text yields no empty name, and the "x" among the dashes is
  // skipped, leaving {3, 2}.
  auto full = nodeOf(R"({"e": [0, 0, 1, 1], "m": [1, 0, 0, 1, 5, 6], "b": [0, 1, 2, 3],
                         "c": "char  m-idle", "f": "#fff", "s": "#000", "sw": 2.5,
                         "sd": [3, "x", 2], "so": 0.5, "o": 0.2})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->transform, (AffineTransform{1, 0, 0, 1, 5, 6}));
  EXPECT_EQ(full->box, (Rect{0, 1, 2, 3}));
  EXPECT_EQ(full->classes, (std::vector<std::string>{"char", "m-idle"}));
  EXPECT_EQ(full->fill, (Fill{RGBA{1, 1, 1, 1}}));
  EXPECT_EQ(full->stroke, (Stroke{RGBA{0, 0, 0, 1}, 2.5, {3, 2}, 0.5}));
  EXPECT_EQ(full->opacity, 0.2);

  // Without a valid stroke colour the stroke keys mean nothing.
  auto noStroke = nodeOf(R"({"e": [0, 0, 1, 1], "s": "none", "sw": 3, "m": [1, 0, 0, 1, 5],
                             "b": [0, 1, 2], "c": "a\tb c"})");
  ASSERT_TRUE(noStroke);
  EXPECT_FALSE(noStroke->stroke);
  EXPECT_FALSE(noStroke->transform);
  EXPECT_FALSE(noStroke->box);
  // Class names are split at spaces and not at tabs. The matrix and the box above are dropped for
  // being one number short.
  EXPECT_EQ(noStroke->classes, (std::vector<std::string>{"a\tb", "c"}));

  // A number written as a string is not converted, so the width falls back to 1 although the text
  // says 2.
  auto defaults = nodeOf(R"({"e": [0, 0, 1, 1], "s": "#123", "sw": "2", "o": "x"})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->stroke, (Stroke{*RGBA::fromHex("#123"), 1, {}, 1}));
  EXPECT_EQ(defaults->opacity, 1);
}

TEST(MascotNode, GradientsReadStopPairs) {
  struct Case {
    std::string_view fill;
    std::optional<Fill> expected;
  };
  const RGBA black{0, 0, 0, 1};
  const RGBA white{1, 1, 1, 1};
  // Entries are taken two at a time, and a pair with a bad offset or colour is dropped whole. In
  // ["0", "#000", 1, 2, 1, "#fff"] the pairs are ("0", "#000"), (1, 2) and (1, "#fff"), and the
  // last one survives. An array without usable pairs is still a gradient with no stops, which
  // differs from having no fill.
  const Case cases[] = {
      {R"([0, "#000", 1])", Fill{Gradient{{{0, black}}}}},
      {"[]", Fill{Gradient{}}},
      {"[0]", Fill{Gradient{}}},
      {R"([0, "bad", 1, "#fff"])", Fill{Gradient{{{1, white}}}}},
      {R"([0, "#000", 0.6, "#fff", 1, "#000"])",
       Fill{Gradient{{{0, black}, {0.6, white}, {1, black}}}}},
      {R"(["0", "#000", 1, 2, 1, "#fff"])", Fill{Gradient{{{1, white}}}}},
      {R"("#000")", Fill{black}},
      {R"("none")", std::nullopt},
      {"5", std::nullopt},
      {R"({"a": 1})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fill));
    // The ellipse gives the node a usable shape whatever the fill holds, so decoding must succeed
    // even where no fill is expected.
    auto decoded = nodeOf(std::string(R"({"e": [0, 0, 1, 1], "f": )") + std::string(c.fill) + "}");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->fill, c.expected);
  }
}

TEST(MascotDecode, RecordsAreKeptSkippedOrTrimmed) {
  // A record needs a whole number n, an id and moods. Of the seven here, the second, third and
  // fourth lack one of these and the fifth has 5.0, which does not count as whole, so x, y and z
  // remain in their order.
  const auto mascots = decode(R"([
      {"n": 1, "id": "x", "moods": {"idle": {"c": "a"}, "sleepy": {}}},
      {"id": "no-number", "moods": {}},
      {"n": 3, "moods": {}},
      {"n": 4, "id": "no-moods"},
      {"n": 5.0, "id": "real-number", "moods": {}},
      {"n": 6, "id": "y", "name": "Why", "bn": "ওয়াই", "logo": true, "idea": "note",
       "moods": {"paused": {"e": [0, 0, 1, 1]}, "idle": 5, "noting": {"g": []}}},
      {"n": 7, "id": "z", "name": 7, "bn": false, "logo": "yes", "idea": [], "moods": {}}
  ])");
  ASSERT_EQ(mascots.size(), 3u);
  EXPECT_EQ(mascots[0].id, "x");
  EXPECT_EQ(mascots[0].number, 1);
  // The idle scene has no shape and "sleepy" is no mood, so both go while the record stays. Its
  // missing name is replaced by the id.
  EXPECT_TRUE(mascots[0].moods.empty());
  EXPECT_EQ(mascots[0].name, "x");
  EXPECT_EQ(mascots[0].bangla, "");
  EXPECT_FALSE(mascots[0].fromLogo);
  EXPECT_EQ(mascots[0].idea, "");

  EXPECT_EQ(mascots[1].id, "y");
  EXPECT_EQ(mascots[1].name, "Why");
  EXPECT_EQ(mascots[1].bangla, "ওয়াই");
  EXPECT_TRUE(mascots[1].fromLogo);
  EXPECT_EQ(mascots[1].idea, "note");
  // The idle value 5 is dropped; the noting scene counts, although its group is empty.
  EXPECT_EQ(mascots[1].moods.size(), 2u);
  EXPECT_TRUE(mascots[1].moods.contains(MascotMood::paused));
  EXPECT_TRUE(mascots[1].moods.contains(MascotMood::noting));

  // Optional keys of the wrong type act as if absent: the name 7 gives the id, and "yes" is not
  // true.
  EXPECT_EQ(mascots[2].name, "z");
  EXPECT_EQ(mascots[2].bangla, "");
  EXPECT_FALSE(mascots[2].fromLogo);
}

// One element that is not an object discards the good record next to it, while a record that only
// lacks keys is skipped alone. Malformed JSON, trailing text and an invalid UTF-8 byte give an
// empty list and no exception.
TEST(MascotDecode, TextThatIsNotAnArrayOfObjectsGivesNothing) {
  for (std::string_view text :
       {R"({"n": 1, "id": "x", "moods": {}})", R"([{"n": 1, "id": "x", "moods": {}}, 5])", "", "[",
        "5", "\"[]\"", "[] []", "\xff[]"}) {
    SCOPED_TRACE(std::string(text));
    EXPECT_TRUE(decode(text).empty());
  }
  EXPECT_TRUE(decode("[]").empty());
}

TEST(MascotDecode, MoodNamesAreExact) {
  EXPECT_EQ(parseEnum<MascotMood>("listening"), MascotMood::listening);
  EXPECT_EQ(parseEnum<MascotMood>("Listening"), std::nullopt);
  EXPECT_EQ(parseEnum<MascotMood>("idle "), std::nullopt);
  // Anything that relies on the count or on idle coming first and paused last is tied to this
  // order.
  constexpr auto moods = allValues<MascotMood>();
  ASSERT_EQ(moods.size(), 5u);
  EXPECT_EQ(moods.front(), MascotMood::idle);
  EXPECT_EQ(moods.back(), MascotMood::paused);
}

TEST(MascotLookups, ClassesAndFirstClassedNodes) {
  auto root = nodeOf(R"({"g": [
      {"e": [0, 0, 1, 1], "c": "shadow"},
      {"g": [{"g": [{"r": [0, 0, 1, 1, 0], "c": "eyes blink"}], "c": "bod"},
             {"p": "", "c": "m-idle char"}],
       "c": "char m-idle hover", "b": [0, 0, 1, 1]}]})");
  ASSERT_TRUE(root);
  // allClasses gathers the names of the whole tree, whereas has looks at the node's own list,
  // which is empty for this root.
  EXPECT_EQ(root->allClasses(),
            (ClassSet{"shadow", "char", "m-idle", "hover", "bod", "eyes", "blink"}));
  EXPECT_FALSE(root->has("shadow"));
  const Node* character = root->firstClassed("char");
  ASSERT_NE(character, nullptr);
  EXPECT_TRUE(character->has("hover"));
  // firstClassed matches the first name in a node's list and no later one. "blink" comes second in
  // "eyes blink", so it is not found.
  EXPECT_EQ(root->firstClassed("blink"), nullptr);
  // Both lookups return the same address: a pointer into the tree and not a copy.
  EXPECT_EQ(root->firstClassed("eyes"), root->firstClassed("eyes"));
  ASSERT_NE(root->firstClassed("eyes"), nullptr);
  EXPECT_TRUE(root->firstClassed("eyes")->has("blink"));
  // The group "char m-idle hover" comes earlier but does not start with m-idle, so the search
  // passes it and finds "m-idle char".
  EXPECT_EQ(root->firstClassed("m-idle")->classes.back(), "char");

  Mascot mascot;
  mascot.moods.emplace(MascotMood::idle, *root);
  // The flags are the full class list of the node led by "char" in the idle scene. A character
  // with just a paused scene has none, nor does one whose list puts "char" second.
  EXPECT_EQ(mascot.flags(), (ClassSet{"char", "m-idle", "hover"}));
  Mascot sleepyOnly;
  sleepyOnly.moods.emplace(MascotMood::paused, *root);
  EXPECT_TRUE(sleepyOnly.flags().empty());
  Mascot backwards;
  backwards.moods.emplace(MascotMood::idle, *nodeOf(R"({"p": "", "c": "m-idle char"})"));
  EXPECT_TRUE(backwards.flags().empty());
}

}  // namespace
}  // namespace nelva
