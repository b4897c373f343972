#include "NelvaCore/Mascot/Drawing/StrokeGlyphs.hpp"

#include <array>
#include <utility>

namespace nelva::MascotDrawing {

const StrokeGlyph* strokeGlyph(std::string_view text) {
  static const std::array<std::pair<std::string_view, StrokeGlyph>, 2> glyphs{{
      // A lower-case z: the sleep glyphs.
      {"z", StrokeGlyph{0.5, 0.075, {"M0.04-0.52L0.46-0.52L0.04,0L0.46,0"}}},
      // জ: the headline, the bowl that curls back into a loop under it, and the stem.
      {"\u099C",
       StrokeGlyph{0.95,
                   0.065,
                   {"M0.02-0.52L0.92-0.52",
                    "M0.06-0.41C0.1-0.2,0.2-0.02,0.4-0.03C0.55-0.04,0.6-0.15,0.58-0.25C0.56-0.33,"
                    "0.45-0.33,0.37-0.27C0.3-0.35,0.38-0.45,0.5-0.46C0.6-0.47,0.66-0.42,0.68-0.38"
                    "L0.82-0.36",
                    "M0.83-0.37C0.8-0.25,0.79-0.1,0.81,0.06"}}},
  }};
  for (const auto& [letters, glyph] : glyphs) {
    if (letters == text) return &glyph;
  }
  return nullptr;
}

}  // namespace nelva::MascotDrawing
