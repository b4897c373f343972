/*
 * Checks the PDF writer through its output bytes: render returns a document as a string, and write
 * puts one in a file. Layout is judged by counting page objects, with a page so small that one
 * line of body text fills it. The remaining tests cover failures, which must leave no file behind,
 * input that is not valid UTF-8, and rendering from several threads, where equal input must give
 * equal bytes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Meetings/Records/PdfText.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

// Page objects of a PDF as cairo writes them ("/Type /Page", not the "/Type /Pages" tree).
std::size_t pageCount(const std::string& pdf) {
  std::size_t count = 0;
  for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos;
       at = pdf.find("/Type /Page", at + 1)) {
    // "/Type /Page" is also a prefix of "/Type /Pages", so the 12 characters of the longer name
    // are compared to leave the tree node out.
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++count;
  }
  return count;
}

PdfText::Paragraph body(std::string text, double size = 8) {
  return {.text = std::move(text), .size = size, .grey = 0.1, .spaceAfter = 1};
}

// A frame 18 points high: one line of 8-point text fits (about 11 points), two do not.
constexpr PdfText::Page narrow{.width = 200, .height = 130, .margin = 56};

TEST(PdfTextTest, LinesFlowOntoNewPagesWhenTheFrameIsFull) {
  EXPECT_EQ(pageCount(PdfText::render({body("one"), body("two"), body("three")}, narrow)), 3u);
  // A newline inside one paragraph starts a new line, which needs its own page here just as a new
  // paragraph does.
  EXPECT_EQ(pageCount(PdfText::render({body("one\ntwo")}, narrow)), 2u);
  // A paragraph wider than the frame wraps, and its lines go on as pages need.
  const std::string words = "many words that cannot share one short line, so they need a few";
  EXPECT_GE(pageCount(PdfText::render({body(words)}, narrow)), 3u);
  EXPECT_EQ(pageCount(PdfText::render({body(words)}, {.width = 2000, .height = 130})), 1u);
  EXPECT_EQ(pageCount(PdfText::render({body("one"), body("two"), body("three")})), 1u);
  // No paragraphs still give a document with one blank page.
  EXPECT_EQ(pageCount(PdfText::render({})), 1u);
}

TEST(PdfTextTest, ALineTallerThanTheFrameIsAFailureNotAShortDocument) {
  // The first line fits; the 20-point line cannot be shown on any page of this size.
  const std::vector<PdfText::Paragraph> paragraphs = {body("fits"), body("too tall", 20),
                                                      body("never reached")};
  try {
    PdfText::render(paragraphs, narrow);
    // Without this a render that does not throw would let the test pass.
    ADD_FAILURE() << "rendered";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error, NelvaError::notImplemented("pdf"));
  }
  testing::TemporaryFolder folder;
  EXPECT_THROW(PdfText::write(paragraphs, folder.path() / "out.pdf", narrow), NelvaError);
  // The first paragraph fits, yet nothing of the document may reach the disk.
  EXPECT_FALSE(fs::exists(folder.path() / "out.pdf"));
}

TEST(PdfTextTest, WritingReplacesTheFileAndFailsWithoutAFolder) {
  testing::TemporaryFolder folder;
  const fs::path file = folder.path() / "out.pdf";
  testing::writeFile(file, "old");
  PdfText::write({body("new")}, file);
  const std::string bytes = readWholeFile(file);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // also shows that "old" is gone.
  EXPECT_EQ(bytes.rfind("%PDF-", 0), 0u);
  // A creation date would make the bytes differ from run to run.
  EXPECT_EQ(bytes.find("CreationDate"), std::string::npos);
  EXPECT_NE(bytes.find("%%EOF"), std::string::npos);

  EXPECT_THROW(PdfText::write({body("x")}, folder.path() / "missing" / "out.pdf"), NelvaError);
  EXPECT_THROW(PdfText::write({body("x")}, folder.path()), NelvaError);  // a folder
}

TEST(PdfTextTest, TextThatIsNotUTF8IsDrawnWithReplacements) {
  // The explicit length keeps the text from ending at the embedded null. It counts 20 bytes, the
  // last being the literal's own terminator.
  EXPECT_EQ(pageCount(PdfText::render({body(std::string("bad \xff\xfe bytes\0inside", 20))})), 1u);
}

TEST(PdfTextTest, DocumentsDrawnAtOnceOnSeveralThreadsComeOutAlike) {
  const std::vector<PdfText::Paragraph> paragraphs = {
      {.text = "সভার সারসংক্ষেপ", .bold = true, .size = 20, .spaceAfter = 7},
      body("☐ Send the file · Client · Friday [02:05]", 11)};
  const std::string alone = PdfText::render(paragraphs);
  // Sized before the threads start, so each one writes to its own element and none of them moves.
  std::vector<std::string> results(4);
  {
    // The inner block ends the life of the jthreads, which joins them; the results may be read
    // only after that.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] { result = PdfText::render(paragraphs); });
    }
  }
  for (const auto& result : results) EXPECT_EQ(result, alone);
}

}  // namespace
}  // namespace nelva
