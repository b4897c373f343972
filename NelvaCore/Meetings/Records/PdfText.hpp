#pragma once

// Paragraphs of styled text laid out onto pages of a PDF file, with cairo and pango: each
// paragraph is wrapped at the frame's width (at word boundaries, inside a word only when it is
// wider than the frame), its lines flow down the frame and on to a new page where the frame is
// full, and the space after a paragraph separates it from the next one on the same page.
// Fonts are Noto Sans for Latin text, Noto Sans Bengali for Bangla and Noto Sans Symbols2 for
// signs the others lack, chosen by family name through fontconfig, shaped by HarfBuzz (Bangla
// conjuncts and vowel signs come out right) and embedded as subsets, with the text kept
// extractable. The file has no creation date or other document information beyond cairo's
// producer name. Hinting is off, so the layout does not follow the machine's font settings.
//
//   PdfText::write({{.text = "Weekly sync", .bold = true, .size = 20, .grey = 0.1,
//                    .spaceAfter = 7},
//                   {.text = "আজকের সভা", .size = 11, .grey = 0.1, .spaceAfter = 3.85}},
//                  folder / "notes.pdf");
//
// Thread contract: calls may come from any thread at once, but the drawing itself takes turns
// under one process-wide lock: cairo, pango, HarfBuzz and fontconfig keep font caches for the
// whole process whose sharing between threads this library cannot see into. Each call makes its
// own font map and drawing objects. Blocks on fontconfig's font loading, on another call's
// drawing and, in write, on the file system (outside the lock).

#include <filesystem>
#include <string>
#include <vector>

namespace nelva::PdfText {

struct Paragraph {
  std::string text;  // UTF-8; a line break inside starts a new line without extra space
  bool bold = false;
  double size = 11;       // points
  double grey = 0;        // 0 black to 1 white, opaque
  double spaceAfter = 0;  // points below the paragraph's last line
};

// The page and the frame inside it that text may fill, in points (1/72 inch).
struct Page {
  double width = 595;
  double height = 842;
  double margin = 56;  // on every side
};

// The PDF file's bytes: at least one page, as many as the text needs. Throws
// NelvaError::notImplemented("pdf") when cairo cannot make the document, or when a line is
// taller than the whole frame: a page that could show none of the remaining text would end the
// document without it.
std::string render(const std::vector<Paragraph>& paragraphs, const Page& page = {});

// render, then the bytes written atomically at the path (replacing a file there). A file that
// cannot be written is NelvaError::notImplemented("pdf") too; nothing is left at the path then.
void write(const std::vector<Paragraph>& paragraphs, const std::filesystem::path& to,
           const Page& page = {});

}  // namespace nelva::PdfText
