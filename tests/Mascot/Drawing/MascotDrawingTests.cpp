// The checking renderer: what it draws for small scenes, and the contact sheet of the shipped art
// against a stored reference picture.
//
// The reference is tests/Fixtures/Mascot/contact-sheet.png (cells of 64 pixels). After a change to
// the art (tools/mascot/build.py) or to the renderer, this test fails and writes what it drew to
// mascot-contact-sheet.actual.png in the build's bin folder; look at it, and if it is right copy it
// over the reference.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <system_error>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Mascot/Drawing/MascotDrawing.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace MascotArt;

// A decoded PNG: premultiplied ARGB pixels, row by row.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  // Rows lie one after another with no padding, so the index is y * width + x. Nothing checks the
  // range, so callers first make sure that the picture decoded and has the expected size.
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  // Alpha is the top byte and blue the lowest: 0xffff0000 is opaque red. The colour bytes are
  // already multiplied by alpha, so half-opaque pure red reads as about 128, not 255.
  int alpha(int x, int y) const { return static_cast<int>(at(x, y) >> 24); }
  int red(int x, int y) const { return static_cast<int>((at(x, y) >> 16) & 0xff); }
  int green(int x, int y) const { return static_cast<int>((at(x, y) >> 8) & 0xff); }
  int blue(int x, int y) const { return static_cast<int>(at(x, y) & 0xff); }
};

// A read position over a borrowed string, which must outlive the decoding.
struct PngReader {
  const std::string* bytes;
  std::size_t offset = 0;
};

// Cairo calls this repeatedly and expects exactly `length` bytes each time. A request past the end
// copies nothing and reports an error, which leaves the surface in an error state for decodePng to
// notice.
cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
  auto* reader = static_cast<PngReader*>(closure);
  if (reader->offset + length > reader->bytes->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, reader->bytes->data() + reader->offset, length);
  reader->offset += length;
  return CAIRO_STATUS_SUCCESS;
}

// Input that cairo cannot decode gives an Image of 0 by 0 without pixels instead of throwing, so
// tests see it as a wrong size.
Image decodePng(const std::string& bytes) {
  PngReader reader{&bytes};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
  Image image;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    // Cairo may load an opaque PNG in a format without alpha, so the picture is painted onto an
    // ARGB32 surface to give at() one known pixel layout.
    cairo_surface_t* argb =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cairo_image_surface_get_width(surface),
                                   cairo_image_surface_get_height(surface));
    cairo_t* cr = cairo_create(argb);
    cairo_set_source_surface(cr, surface, 0, 0);
    // SOURCE copies the pixels with their alpha instead of blending them over the target.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(argb);
    image.width = cairo_image_surface_get_width(argb);
    image.height = cairo_image_surface_get_height(argb);
    const int stride = cairo_image_surface_get_stride(argb);
    const unsigned char* data = cairo_image_surface_get_data(argb);
    // The stride may be larger than four bytes per pixel times the width. Copying `width` pixels
    // from the start of each row drops that padding, as at() requires.
    for (int y = 0; y < image.height; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      image.pixels.insert(image.pixels.end(), row, row + image.width);
    }
    cairo_surface_destroy(argb);
  }
  // Cairo returns a surface object even on failure, so this release belongs to both paths.
  cairo_surface_destroy(surface);
  return image;
}

// Pixels of the art's view box at 124 pixels: one pixel per unit, (0, 0) at pixel (12, 14).
constexpr int size = 124;
// At one pixel per unit, a scene position becomes a pixel by taking off the view box corner:
// px(20) is 20 + 12 = 32 and py(15) is 15 + 14 = 29.
int px(double x) { return static_cast<int>(x - viewBox.x); }
int py(double y) { return static_cast<int>(y - viewBox.y); }

// Throwing makes a mistyped scene fail its test, where an empty picture could satisfy the checks
// that expect no ink.
Node nodeOf(std::string_view json) {
  auto decoded = node(JsonFields::parse(json));
  if (!decoded) throw std::invalid_argument("test scene has no shape");
  return *decoded;
}

// Without a frame the scene is drawn at rest: class names then move nothing.
Image draw(std::string_view json, const std::optional<MascotMotion::Frame>& frame = std::nullopt) {
  return decodePng(MascotDrawing::nodePNG(nodeOf(json), size, frame));
}

// The empty samples sit close to the shapes: the ellipse ends at y = 80 and (70, 82) is just below
// it, while (-10, -10) lies in the view box margin at pixel (2, 4).
TEST(MascotDrawing, FillsShapesWhereTheyLie) {
  const Image image = draw(R"({"g": [{"r": [0, 0, 40, 30, 0], "f": "#ff0000"},
                                     {"e": [70, 70, 10, 10], "f": "#0000ff"}]})");
  // A failed decode has no pixels, so the size must be settled before at() is used.
  ASSERT_EQ(image.width, size);
  ASSERT_EQ(image.height, size);
  EXPECT_EQ(image.at(px(20), py(15)), 0xffff0000u);
  EXPECT_EQ(image.at(px(70), py(70)), 0xff0000ffu);
  EXPECT_EQ(image.alpha(px(50), py(50)), 0);
  EXPECT_EQ(image.alpha(px(70), py(82)), 0);
  EXPECT_EQ(image.alpha(px(-10), py(-10)), 0);
}

TEST(MascotDrawing, AppliesTransformsOpacityAndGradients) {
  // Moved by (50, 60), the square covers 50 to 60 across and 60 to 70 down; its old place must be
  // empty.
  const Image moved =
      draw(R"({"r": [0, 0, 10, 10, 0], "f": "#00ff00", "m": [1, 0, 0, 1, 50, 60]})");
  EXPECT_EQ(moved.at(px(55), py(65)), 0xff00ff00u);
  EXPECT_EQ(moved.alpha(px(5), py(5)), 0);

  // The opacity stands on the group and has to reach its child: 0.5 * 255 = 127.5, hence 128 with
  // one level of tolerance.
  const Image faint = draw(R"({"g": [{"r": [0, 0, 30, 30, 0], "f": "#000"}], "o": 0.5})");
  EXPECT_NEAR(faint.alpha(px(15), py(15)), 128, 1);

  // The gradient runs down the shape's height of 80. At y = 5 white has faded by 5/80, leaving
  // about 239; at y = 75 about 16 is left.
  const Image shaded = draw(R"({"r": [0, 0, 40, 80, 0], "f": [0, "#ffffff", 1, "#000000"]})");
  EXPECT_GT(shaded.red(px(20), py(5)), 220);
  EXPECT_LT(shaded.red(px(20), py(75)), 35);
  EXPECT_GT(shaded.red(px(20), py(30)), shaded.red(px(20), py(50)));
}

TEST(MascotDrawing, StrokesWithDashesLeaveGaps) {
  const Image solid = draw(R"({"p": "M0,50L100,50", "s": "#000", "sw": 4})");
  const Image dashed = draw(R"({"p": "M0,50L100,50", "s": "#000", "sw": 4, "sd": [10, 10]})");
  // The samples run from x = 5 to 95, which is 90 pixels along the middle of the stroke. Caps of
  // radius 2 lengthen each dash of 10 to about 14 in every 20, so some 63 dashed samples are
  // inked.
  int solidInk = 0;
  int dashedInk = 0;
  for (int x = px(5); x < px(95); ++x) {
    solidInk += solid.alpha(x, py(50)) > 128;
    dashedInk += dashed.alpha(x, py(50)) > 128;
  }
  EXPECT_GE(solidInk, 88);
  // Half dash, half gap, the round caps eating a little of each gap.
  EXPECT_GT(dashedInk, 40);
  EXPECT_LT(dashedInk, 72);
}

TEST(MascotDrawing, BadGeometryDrawsNothingAndSparesTheRest) {
  // A singular matrix or a negative dash puts a cairo context into a lasting error state in which
  // later drawing is ignored. The last rectangle therefore shows that such values were kept from
  // cairo, and also that a radius far beyond half its side still fills the middle.
  const Image image = draw(R"({"g": [{"r": [0, 0, 20, 20, 0], "f": "#f00", "m": [0, 0, 0, 0, 5, 5]},
                                     {"e": [10, 10, 0, 5], "f": "#f00"},
                                     {"p": "M0,90L30,90", "s": "#f00", "sw": 4, "sd": [-1, 2]},
                                     {"r": [60, 60, 20, 20, 99], "f": "#00f"}]})");
  EXPECT_EQ(image.at(px(70), py(70)), 0xff0000ffu);
  EXPECT_EQ(image.alpha(px(10), py(10)), 0);
  // A dash pattern cairo cannot use gives a solid line.
  for (int x = 2; x < 28; ++x) EXPECT_EQ(image.at(px(x), py(90)), 0xffff0000u) << x;
}

TEST(MascotDrawing, TextComesFromBuiltInGlyphsOnly) {
  const auto ink = [](const Image& image) {
    int count = 0;
    for (std::uint32_t pixel : image.pixels) count += (pixel >> 24) > 100;
    return count;
  };
  EXPECT_GT(ink(draw(R"({"t": "z", "at": [40, 60], "fs": 30, "fw": 800, "f": "#333"})")), 80);
  EXPECT_GT(ink(draw(R"({"t": "\u099C", "at": [50, 60], "fs": 40, "an": "middle", "ff": "bn"})")),
            80);
  EXPECT_EQ(ink(draw(R"({"t": "hello", "at": [40, 60], "fs": 30, "f": "#333"})")), 0);
}

TEST(MascotDrawing, FramesMoveClassedNodes) {
  // A written line drawn to half its length: its start is inked, its end is not yet.
  const std::string_view line = R"({"p": "M0,50L100,50", "s": "#000", "sw": 4, "c": "draw d1",
                                    "b": [0, 48, 100, 4]})";
  const MascotMotion::Frame half{
      .t = 0.78, .mood = MascotMood::writing, .level = 0, .motion = 1, .flags = {}};
  const Image halfway = draw(line, half);
  // The line spans 0 to 100, so at half length x = 20 is behind the drawn end and x = 80 is ahead
  // of it.
  EXPECT_GT(halfway.alpha(px(20), py(50)), 200);
  EXPECT_EQ(halfway.alpha(px(80), py(50)), 0);
  // The same node without a frame is drawn whole, so the missing half came from the frame and not
  // from the path.
  const Image whole = draw(line);
  EXPECT_GT(whole.alpha(px(80), py(50)), 200);
  MascotMotion::Frame start = half;
  start.t = 0;
  const Image none = draw(line, start);
  EXPECT_EQ(none.alpha(px(20), py(50)), 0);

  // A dozing equaliser bar squats to 35 % of its height about its foot.
  const std::string_view bar =
      R"({"r": [40, 20, 20, 60, 0], "f": "#000", "c": "eq", "b": [40, 20, 20, 60]})";
  const MascotMotion::Frame asleep{
      .t = 0, .mood = MascotMood::paused, .level = 0, .motion = 0, .flags = {}};
  // The bar spans y = 20 to 80. At 35 % it is 21 units high and starts at 59, so y = 30 is empty
  // while y = 75 is still solid.
  const Image squat = draw(bar, asleep);
  EXPECT_EQ(squat.alpha(px(50), py(30)), 0);
  EXPECT_EQ(squat.alpha(px(50), py(75)), 255);
}

TEST(MascotDrawing, MoodPicturesHaveTheirSize) {
  const Mascot* golu = mascot("golu");
  ASSERT_NE(golu, nullptr);
  const Image idle = decodePng(MascotDrawing::moodPNG(*golu, MascotMood::idle, 96));
  EXPECT_EQ(idle.width, 96);
  EXPECT_EQ(idle.height, 96);
  int ink = 0;
  for (std::uint32_t pixel : idle.pixels) ink += (pixel >> 24) > 0;
  // At least a fifth of the 9216 pixels must carry ink, which a stray mark or a figure drawn far
  // too small would not reach.
  EXPECT_GT(ink, 96 * 96 / 5);

  // A character without the requested mood gives a transparent picture of the right size, whereas
  // a size of zero is refused with an exception.
  Mascot empty;
  const Image blank = decodePng(MascotDrawing::moodPNG(empty, MascotMood::noting, 32));
  EXPECT_EQ(blank.width, 32);
  for (std::uint32_t pixel : blank.pixels) EXPECT_EQ(pixel, 0u);
  EXPECT_THROW(MascotDrawing::moodPNG(*golu, MascotMood::idle, 0), std::invalid_argument);
}

// Rows of the sheet are the characters in catalogue order and columns are the five moods.
class ContactSheet : public ::testing::Test {
 protected:
  static constexpr int cell = 64;
  static const Image& sheet() {
    // Drawn on first use and then shared by the tests of this fixture in the same process, since
    // rendering the whole sheet is the costly part.
    static const Image image = decodePng(MascotDrawing::contactSheetPNG(all(), {.cellSize = cell}));
    return image;
  }
  // How many pixels of two cells differ clearly.
  static int cellDifference(int rowA, int columnA, int rowB, int columnB) {
    const Image& image = sheet();
    int differing = 0;
    for (int y = 0; y < cell; ++y) {
      for (int x = 0; x < cell; ++x) {
        const int ax = columnA * cell + x, ay = rowA * cell + y;
        const int bx = columnB * cell + x, by = rowB * cell + y;
        // The largest channel difference decides, so a change in one colour is enough. Alpha is
        // left out; a transparent pixel compares as black because its premultiplied channels are
        // zero.
        const int d = std::max({std::abs(image.red(ax, ay) - image.red(bx, by)),
                                std::abs(image.green(ax, ay) - image.green(bx, by)),
                                std::abs(image.blue(ax, ay) - image.blue(bx, by))});
        differing += d > 40;
      }
    }
    return differing;
  }
};

TEST_F(ContactSheet, MatchesTheReferencePicture) {
  const Image& actual = sheet();
  ASSERT_EQ(actual.width, cell * 5);
  ASSERT_EQ(actual.height, cell * 20);
  Image reference;
  try {
    reference = decodePng(testing::readFile(testing::fixturePath("Mascot/contact-sheet.png")));
  } catch (const std::exception& error) {
    // This failure is not fatal on purpose: the reference stays 0 by 0, the sizes then disagree,
    // and the drawn picture is still written out below.
    ADD_FAILURE() << "no reference picture: " << error.what();
  }
  // Equal sizes are also what makes it valid to index both pixel lists with the same i.
  bool same = reference.width == actual.width && reference.height == actual.height;
  std::size_t differing = 0;
  double total = 0;
  if (same) {
    for (std::size_t i = 0; i < actual.pixels.size(); ++i) {
      int worst = 0;
      // The shifts pick blue, green, red and alpha in turn. `worst` judges the single pixel, while
      // `total` catches a slight shift spread over the whole sheet.
      for (int shift : {0, 8, 16, 24}) {
        const int a = static_cast<int>((actual.pixels[i] >> shift) & 0xff);
        const int b = static_cast<int>((reference.pixels[i] >> shift) & 0xff);
        worst = std::max(worst, std::abs(a - b));
        total += std::abs(a - b);
      }
      differing += worst > 24;
    }
    // Antialiasing may shade edges a few levels differently between cairo and pixman versions;
    // a change of the art moves whole pixels by far more (a recoloured throat sac is ~30 of them).
    same = differing <= 16 && total / (actual.pixels.size() * 4.0) < 0.5;
  }
  if (!same) {
    const auto out = testing::buildBinPath("mascot-contact-sheet.actual.png");
    // Drawn with the same cell size as the comparison, so the file can replace the reference as it
    // is.
    writeFileAtomically(out, MascotDrawing::contactSheetPNG(all(), {.cellSize = cell}));
    ADD_FAILURE() << differing << " pixels differ from the reference; the picture drawn is in "
                  << out;
  }
}

// A cell has 4096 pixels: two moods of one character must differ in more than 100 of them, and two
// characters in the first column in more than 400. The inner loops start one further on, so a pair
// is compared once.
TEST_F(ContactSheet, CharactersAndMoodsLookDifferent) {
  for (int row = 0; row < 20; ++row) {
    for (int a = 0; a < 5; ++a) {
      for (int b = a + 1; b < 5; ++b) {
        EXPECT_GT(cellDifference(row, a, row, b), 100)
            << all()[static_cast<std::size_t>(row)].id << " moods " << a << " and " << b;
      }
    }
    for (int other = row + 1; other < 20; ++other) {
      EXPECT_GT(cellDifference(row, 0, other, 0), 400)
          << all()[static_cast<std::size_t>(row)].id << " and "
          << all()[static_cast<std::size_t>(other)].id;
    }
  }
}

TEST(MascotContactSheet, IsWrittenToTheGivenFile) {
  testing::TemporaryFolder folder;
  const auto out = folder.path() / "sheet.png";
  // Cells of 20 pixels give 5 * 20 = 100 across and 20 * 20 = 400 down.
  MascotDrawing::writeContactSheet(out, {.cellSize = 20});
  const Image image = decodePng(testing::readFile(out));
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.height, 400);
  // The parent folder does not exist and is not created, so the write itself fails.
  EXPECT_THROW(MascotDrawing::writeContactSheet(folder.path() / "missing" / "sheet.png"),
               std::system_error);
  // Uses the path of the good sheet, so the read that follows shows the bad size was refused
  // without touching the file.
  EXPECT_THROW(MascotDrawing::writeContactSheet(out, {.cellSize = 0}), std::invalid_argument);
  // A failed write keeps the earlier file.
  EXPECT_EQ(decodePng(testing::readFile(out)).width, 100);
}

}  // namespace
}  // namespace nelva
