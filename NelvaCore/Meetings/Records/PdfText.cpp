/*
 * Lays paragraphs out with pango and paints them through cairo onto the pages of a PDF held in
 * memory. write gets the bytes from render and passes them to the atomic file writer. render sets
 * up the surface and the font objects, then draws the paragraphs in order. One Flow serves the
 * whole document, so the line position carries over from paragraph to paragraph. The cairo, pango
 * and GLib objects sit in unique_ptr types, so they are released on a throw as well as on a normal
 * return.
 */
#include "NelvaCore/Meetings/Records/PdfText.hpp"

#include <cairo-pdf.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <memory>
#include <mutex>
#include <system_error>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva::PdfText {

namespace {

// Latin, Bangla and the symbol faces, in the order pango tries them for each character.
constexpr const char* families = "Noto Sans, Noto Sans Bengali, Noto Sans Symbols2";

// The release function is a template argument, so the deleter itself holds no state and needs no
// constructor argument.
template <class T, void (*release)(T*)>
struct Releaser {
  void operator()(T* object) const {
    if (object) release(object);
  }
};

// g_object_unref takes an untyped pointer; this wrapper gives it the typed signature that Releaser
// expects.
template <class T>
void unrefObject(T* object) {
  g_object_unref(object);
}
void freeText(char* text) { g_free(text); }

using Surface = std::unique_ptr<cairo_surface_t, Releaser<cairo_surface_t, cairo_surface_destroy>>;
using Cairo = std::unique_ptr<cairo_t, Releaser<cairo_t, cairo_destroy>>;
using FontOptions = std::unique_ptr<cairo_font_options_t,
                                    Releaser<cairo_font_options_t, cairo_font_options_destroy>>;
using FontMap = std::unique_ptr<PangoFontMap, Releaser<PangoFontMap, unrefObject<PangoFontMap>>>;
using Context = std::unique_ptr<PangoContext, Releaser<PangoContext, unrefObject<PangoContext>>>;
using Layout = std::unique_ptr<PangoLayout, Releaser<PangoLayout, unrefObject<PangoLayout>>>;
using FontDescription =
    std::unique_ptr<PangoFontDescription,
                    Releaser<PangoFontDescription, pango_font_description_free>>;
using LineIterator =
    std::unique_ptr<PangoLayoutIter, Releaser<PangoLayoutIter, pango_layout_iter_free>>;
using GText = std::unique_ptr<char, Releaser<char, freeText>>;

[[noreturn]] void fail() { throw NelvaError::notImplemented("pdf"); }

// cairo hands over the file piece by piece; closure is the string that render passed in. The
// string must outlive the surface, because finishing the surface still writes to it.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// A function-local static is initialised once, on first use, even when several threads arrive
// together.
std::mutex& drawingLock() {
  static std::mutex lock;
  return lock;
}

// PANGO_SCALE is 1024, so 11264 pango units are 11 points.
double points(int pangoUnits) { return static_cast<double>(pangoUnits) / PANGO_SCALE; }

// Where the next line goes: the page's frame fills from the top, and a line that does not fit
// below the last one starts a new page.
class Flow {
 public:
  Flow(cairo_t* cairo, const Page& page) : cairo_(cairo), page_(page) {}

  // Places one line of `height` points and gives the top of it on its page.
  double place(double height) {
    // With the default page the frame is 842 - 2 * 56 = 730 points high. A line of 15 points at y_
    // = 720 would end at 735, so it opens a new page and its top is 56.
    const double frame = page_.height - 2 * page_.margin;
    // A page is ended only once it holds a line, so a line that is too tall for an empty page does
    // not leave a blank one behind.
    if (used_ > 0 && y_ + height > frame) {
      cairo_show_page(cairo_);
      y_ = 0;
      used_ = 0;
    }
    if (height > frame) fail();
    const double top = page_.margin + y_;
    y_ += height;
    ++used_;
    return top;
  }

  // The gap is not tested against the frame. If it runs past the end, the next line starts a new
  // page with y_ back at 0, and the gap does not carry over.
  void space(double points) { y_ += points; }

 private:
  cairo_t* cairo_;
  Page page_;
  double y_ = 0;
  int used_ = 0;  // lines on the current page
};

// Wraps one paragraph and gives its lines to flow one at a time, so a paragraph can be split
// between pages. An empty text still has one layout line and so takes up a line's height.
void draw(const Paragraph& paragraph, PangoContext* context, cairo_t* cairo, const Page& page,
          Flow& flow) {
  Layout layout(pango_layout_new(context));
  pango_layout_set_width(layout.get(),
                         static_cast<int>((page.width - 2 * page.margin) * PANGO_SCALE));
  pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  FontDescription font(pango_font_description_from_string(families));
  pango_font_description_set_weight(font.get(),
                                    paragraph.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  // An absolute size is not scaled by the context's resolution; it is given in pango units, hence
  // the factor.
  pango_font_description_set_absolute_size(font.get(), paragraph.size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font.get());
  // pango refuses text that is not UTF-8; bad bytes become U+FFFD rather than dropping the text.
  GText text(g_utf8_make_valid(paragraph.text.data(), static_cast<gssize>(paragraph.text.size())));
  pango_layout_set_text(layout.get(), text.get(), -1);

  cairo_set_source_rgba(cairo, paragraph.grey, paragraph.grey, paragraph.grey, 1);
  LineIterator line(pango_layout_get_iter(layout.get()));
  // A pango layout has at least one line, so the body may run before the first test.
  do {
    PangoRectangle logical{};
    pango_layout_iter_get_line_extents(line.get(), nullptr, &logical);
    // Baseline and rectangle are both measured from the top of the layout. Taking logical.y away
    // leaves the baseline's depth within its own line, which holds on whatever page the line
    // lands: a baseline at 27 in a line starting at 15 is 12 down.
    const double baseline = points(pango_layout_iter_get_baseline(line.get()) - logical.y);
    // place may end the current page, so it has to run before the point is set and the line is
    // painted.
    const double top = flow.place(points(logical.height));
    cairo_move_to(cairo, page.margin + points(logical.x), top + baseline);
    pango_cairo_show_layout_line(cairo, pango_layout_iter_get_line_readonly(line.get()));
  } while (pango_layout_iter_next_line(line.get()));
  flow.space(paragraph.spaceAfter);
}

}  // namespace

// The lock is the first local and so the last one destroyed: the drawing objects are gone before
// another call may start.
std::string render(const std::vector<Paragraph>& paragraphs, const Page& page) {
  std::lock_guard hold(drawingLock());
  std::string bytes;
  Surface surface(cairo_pdf_surface_create_for_stream(append, &bytes, page.width, page.height));
  // cairo reports a failed creation through an object in an error state, not a null pointer, so
  // the status has to be asked for.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) fail();
  // An empty text removes the creation date cairo would write in the machine's time zone.
  cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_CREATE_DATE, "");
  {
    // The inner block destroys the drawing context and the pango objects before the surface is
    // finished.
    Cairo cairo(cairo_create(surface.get()));
    if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) fail();

    FontMap fonts(pango_cairo_font_map_new());
    Context context(pango_font_map_create_context(fonts.get()));
    // At 72 dots per inch a pango point equals one unit of the PDF surface, so sizes and positions
    // need no further conversion.
    pango_cairo_context_set_resolution(context.get(), 72);
    FontOptions options(cairo_font_options_create());
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context.get(), options.get());
    pango_context_set_round_glyph_positions(context.get(), FALSE);

    Flow flow(cairo.get(), page);
    for (const auto& paragraph : paragraphs)
      draw(paragraph, context.get(), cairo.get(), page, flow);
    // Ends the last page. With no paragraphs this is the only page, and it is blank.
    cairo_show_page(cairo.get());
    // A cairo context keeps its first error, so one check here covers the drawing calls before it.
    if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) fail();
  }
  // Finishing sends the rest of the file through append; bytes is complete only after this, so the
  // status is read again.
  cairo_surface_finish(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) fail();
  return bytes;
}

void write(const std::vector<Paragraph>& paragraphs, const std::filesystem::path& to,
           const Page& page) {
  // Rendering ends before the path is touched, so a drawing that fails leaves a file already there
  // as it was.
  const std::string bytes = render(paragraphs, page);
  try {
    writeFileAtomically(to, bytes);
  } catch (const std::system_error&) {  // std::filesystem::filesystem_error too
    fail();
  }
}

}  // namespace nelva::PdfText
