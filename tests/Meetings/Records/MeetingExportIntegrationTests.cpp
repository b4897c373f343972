// The PDF export as other programs read it: poppler's pdfinfo (page size and count), pdffonts
// (which fonts are embedded), pdftotext (the text comes back, Bangla included, each line once and
// inside the margins) and pdftoppm (the first page looks like the stored reference picture).
//
// The reference picture is tests/Fixtures/MeetingExport/sample-page1.png: the first page of the
// sample meeting's PDF with transcript, rendered by `pdftoppm -r 72 -gray -png`. After a
// deliberate change of the layout, regenerate it by running this program once with
// NELVA_REGENERATE_REFERENCE=1 in the environment (it then writes the picture instead of
// comparing) and look at the new picture before committing it.

#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "NelvaCore/Meetings/Records/MeetingExport.hpp"
#include "tests/Meetings/Records/MeetingExportSample.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using exportsample::dhaka;
using exportsample::sample;

struct Run {
  std::string output;
  std::optional<int> status;
};

Run run(const std::string& name, const std::vector<std::string>& arguments) {
  const auto executable = testing::findOnPath(name);
  if (!executable) {
    ADD_FAILURE() << name << " is not installed (scripts/install-deps installs poppler-utils)";
    return {};
  }
  testing::PipedProcess child(*executable, arguments, {});
  child.closeInput();
  Run result;
  result.output = child.readToEnd(std::chrono::seconds(60));
  result.status = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(result.status, 0) << name << " failed";
  return result;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The value of a "Name:   value" line of pdfinfo.
std::optional<std::string> infoField(const std::string& info, const std::string& name) {
  for (const auto& line : linesOf(info)) {
    if (line.rfind(name + ":", 0) != 0) continue;
    const std::size_t value = line.find_first_not_of(' ', name.size() + 1);
    return value == std::string::npos ? "" : line.substr(value);
  }
  return std::nullopt;
}

class PdfExportTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "meeting.pdf";
};

TEST_F(PdfExportTest, TheSampleIsOneA4PageWhoseTextComesBack) {
  MeetingExport::pdf(sample(), std::nullopt, file, true, dhaka());
  const std::string info = run("pdfinfo", {file.string()}).output;
  EXPECT_EQ(infoField(info, "Pages"), "1") << info;
  EXPECT_EQ(infoField(info, "Page size"), "595 x 842 pts (A4)") << info;
  EXPECT_EQ(infoField(info, "CreationDate"), std::nullopt) << info;
  EXPECT_EQ(infoField(info, "Title"), std::nullopt) << info;

  const std::string text = run("pdftotext", {"-enc", "UTF-8", file.string(), "-"}).output;
  for (const std::string expected : {
           "Pricing call",
           "Mon 5 Jan 2026 · 10:00 · 30 min · Google Meet · Me, Client · Invited: Nadia",
           "Summary",
           "• Client wants a discount [00:12]",
           "☐ Send the file · Client · Friday [02:05]",
           "☑ Book the room",
           "• Mail rahim_uddin@example.com - see https://x.example/a_b",
           "Transcript",
           "[00:05] Me: Good morning everyone",
           "[00:12] Client: আমরা দাম নিয়ে কথা বলব",
           "[1:02:05] Client: ঠিক আছে, শুক্রবার পাঠাবো",
           "Recorded and written on this Mac with Quennavale.",
       }) {
    EXPECT_NE(text.find(expected + "\n"), std::string::npos) << expected << "\nin\n" << text;
  }
  for (const std::string absent : {"##", "**", "---", "- [", "note to self", "_Mon"}) {
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\nin\n" << text;
  }
}

TEST_F(PdfExportTest, BanglaNotesAreDrawnInAnEmbeddedBanglaFont) {
  MeetingExport::pdf(sample(), NotesLanguage::bangla, file, false, dhaka());
  const std::string text = run("pdftotext", {"-enc", "UTF-8", file.string(), "-"}).output;
  for (const std::string expected :
       {"সারসংক্ষেপ", "• Client ছাড় চান [00:12]", "করণীয়", "☐ ফাইল পাঠানো · Client · শুক্রবার"}) {
    EXPECT_NE(text.find(expected + "\n"), std::string::npos) << expected << "\nin\n" << text;
  }

  // pdffonts: two heading lines, then one row per font: name, type, encoding, emb, sub, uni, ...
  const std::vector<std::string> rows = linesOf(run("pdffonts", {file.string()}).output);
  ASSERT_GT(rows.size(), 2u);
  std::set<std::string> fonts;
  for (std::size_t i = 2; i < rows.size(); ++i) {
    std::stringstream columns(rows[i]);
    std::string name;
    columns >> name;
    const std::size_t plus = name.find('+');  // a subset's tag
    fonts.insert(plus == std::string::npos ? name : name.substr(plus + 1));
    std::vector<std::string> rest;
    for (std::string word; columns >> word;) rest.push_back(word);
    ASSERT_GE(rest.size(), 5u) << rows[i];
    // From the end: object number, its generation, uni, sub, emb.
    EXPECT_EQ(rest[rest.size() - 5], "yes") << "not embedded: " << rows[i];
  }
  for (const std::string font : {"NotoSans-Bold", "NotoSans-Regular", "NotoSansBengali-Bold",
                                 "NotoSansBengali-Regular", "NotoSansSymbols2-Regular"}) {
    EXPECT_TRUE(fonts.contains(font)) << font;
  }
  for (const auto& font : fonts) EXPECT_EQ(font.rfind("Noto", 0), 0u) << font;
}

TEST_F(PdfExportTest, ALongTranscriptRunsOverPagesInsideTheMargins) {
  MeetingRecord record = sample();
  record.lines.clear();
  for (int i = 0; i < 240; ++i) {
    const std::string number = std::to_string(1000 + i);
    record.lines.push_back(exportsample::line(
        i * 7.0, i % 2 ? MeetingTrack::them : MeetingTrack::me, i % 2 ? "Speaker 2" : "Me",
        i % 3 ? "line " + number + " of the transcript"
              : "line " + number +
                    " আমরা কাল সকালে দামের তালিকা পাঠাবো, তারপর সবাই মিলে "
                    "দেখে নেব কোথায় কী বদলাতে হবে"));
  }
  MeetingExport::pdf(record, std::nullopt, file, true, dhaka());

  const std::string info = run("pdfinfo", {file.string()}).output;
  const int pages = std::stoi(infoField(info, "Pages").value_or("0"));
  EXPECT_GE(pages, 5);
  EXPECT_LE(pages, 12);
  EXPECT_EQ(infoField(info, "Page size"), "595 x 842 pts (A4)");

  // Every line once, in order, and no page without text.
  const std::string text = run("pdftotext", {"-enc", "UTF-8", file.string(), "-"}).output;
  std::size_t at = 0;
  for (int i = 0; i < 240; ++i) {
    const std::string needle = "line " + std::to_string(1000 + i) + " ";
    const std::size_t found = text.find(needle, at);
    ASSERT_NE(found, std::string::npos) << needle;
    EXPECT_EQ(text.find(needle, found + 1), std::string::npos) << needle;
    at = found;
  }
  for (int page = 1; page <= pages; ++page) {
    const std::string one = run("pdftotext", {"-f", std::to_string(page), "-l",
                                              std::to_string(page), file.string(), "-"})
                                .output;
    EXPECT_NE(one.find(page < pages ? "line " : "with Quennavale."), std::string::npos)
        << "page " << page;
  }

  // Word boxes (points from the top left) stay inside the 56-point margins.
  const std::string boxes = run("pdftotext", {"-bbox", file.string(), "-"}).output;
  std::size_t words = 0;
  for (std::size_t pos = boxes.find("<word "); pos != std::string::npos;
       pos = boxes.find("<word ", pos + 1)) {
    const auto attribute = [&](const std::string& name) {
      const std::size_t start = boxes.find(name + "=\"", pos) + name.size() + 2;
      return std::stod(boxes.substr(start, boxes.find('"', start) - start));
    };
    ++words;
    EXPECT_GE(attribute("xMin"), 55.5);
    EXPECT_LE(attribute("xMax"), 539.5);
    EXPECT_GE(attribute("yMin"), 55.5);
    EXPECT_LE(attribute("yMax"), 786.5);
  }
  EXPECT_GT(words, 2000u);
}

// A page picture as grey levels, 0 black to 255 white.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> grey;

  std::uint8_t at(int x, int y) const { return grey[static_cast<std::size_t>(y) * width + x]; }
};

Picture loadPicture(const fs::path& png) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  Picture picture;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    picture.width = cairo_image_surface_get_width(surface);
    picture.height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const cairo_format_t format = cairo_image_surface_get_format(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        if (format == CAIRO_FORMAT_A8) {
          picture.grey.push_back(data[y * stride + x]);
        } else {
          // RGB24 and ARGB32 keep a pixel in one native 32-bit word: 0xAARRGGBB.
          const auto pixel = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
          const int luma =
              (((pixel >> 16) & 0xFF) * 299 + ((pixel >> 8) & 0xFF) * 587 + (pixel & 0xFF) * 114) /
              1000;
          picture.grey.push_back(static_cast<std::uint8_t>(luma));
        }
      }
    }
  }
  cairo_surface_destroy(surface);
  return picture;
}

// The picture through a 3 × 3 box filter: what is left of a glyph edge's anti-aliasing is its
// average, which every renderer agrees on closely, with or without smoothing.
Picture blurred(const Picture& picture) {
  Picture out = picture;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      int sum = 0;
      int count = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int px = x + dx;
          const int py = y + dy;
          if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) continue;
          sum += picture.at(px, py);
          ++count;
        }
      }
      out.grey[static_cast<std::size_t>(y) * picture.width + x] =
          static_cast<std::uint8_t>(sum / count);
    }
  }
  return out;
}

// Pixels of `a` that no pixel of `b` at the same place or one pixel away matches to within
// `level` grey steps, so that a glyph placed a pixel apart does not count.
std::size_t unmatched(const Picture& a, const Picture& b, int level) {
  std::size_t count = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      bool matched = false;
      for (int dy = -1; dy <= 1 && !matched; ++dy) {
        for (int dx = -1; dx <= 1 && !matched; ++dx) {
          const int bx = x + dx;
          const int by = y + dy;
          if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) continue;
          matched = std::abs(a.at(x, y) - b.at(bx, by)) <= level;
        }
      }
      if (!matched) ++count;
    }
  }
  return count;
}

// Both pictures blurred, then the differences counted both ways; at most 1 pixel in 2,000 may
// differ. Rendered at 72 dpi, the same page drawn without any anti-aliasing differs from the
// smoothed one in about 30 pixels, a title of other words in about 800: this tells layout and
// wording apart, not single vowel signs, which pdftotext checks.
::testing::AssertionResult looksAlike(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.grey.empty()) {
    return ::testing::AssertionFailure()
           << "sizes " << a.width << "x" << a.height << " and " << b.width << "x" << b.height;
  }
  const Picture softA = blurred(a);
  const Picture softB = blurred(b);
  const std::size_t differing = unmatched(softA, softB, 64) + unmatched(softB, softA, 64);
  const std::size_t allowed = a.grey.size() / 2000;
  if (differing <= allowed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " pixels differ, " << allowed << " allowed";
}

Picture firstPage(const fs::path& pdf, const fs::path& folder) {
  const fs::path stem = folder / "page";
  run("pdftoppm", {"-r", "72", "-gray", "-png", "-f", "1", "-l", "1", "-singlefile", pdf.string(),
                   stem.string()});
  return loadPicture(stem.string() + ".png");
}

TEST_F(PdfExportTest, TheFirstPageLooksLikeTheReference) {
  const fs::path reference = testing::fixturePath("MeetingExport/sample-page1.png");
  MeetingExport::pdf(sample(), std::nullopt, file, true, dhaka());
  const Picture page = firstPage(file, folder.path());
  ASSERT_EQ(page.width, 595);
  ASSERT_EQ(page.height, 842);

  if (const char* regenerate = std::getenv("NELVA_REGENERATE_REFERENCE");
      regenerate && std::string(regenerate) == "1") {
    fs::create_directories(reference.parent_path());
    fs::copy_file(folder.path() / "page.png", reference, fs::copy_options::overwrite_existing);
    GTEST_SKIP() << "wrote " << reference;
  }
  ASSERT_TRUE(fs::exists(reference)) << reference;
  const Picture expected = loadPicture(reference);
  EXPECT_TRUE(looksAlike(page, expected));

  // Another renderer's edges: the same page without any anti-aliasing still passes.
  run("pdftoppm", {"-r", "72", "-gray", "-png", "-aa", "no", "-aaVector", "no", "-f", "1", "-l",
                   "1", "-singlefile", file.string(), (folder.path() / "sharp").string()});
  EXPECT_TRUE(looksAlike(loadPicture(folder.path() / "sharp.png"), expected));

  // The comparison tells a page with other words apart.
  MeetingRecord other = sample();
  other.title = "Budget review";
  testing::TemporaryFolder otherFolder;
  MeetingExport::pdf(other, std::nullopt, otherFolder.path() / "other.pdf", true, dhaka());
  EXPECT_FALSE(
      looksAlike(firstPage(otherFolder.path() / "other.pdf", otherFolder.path()), expected));
}

}  // namespace
}  // namespace nelva
