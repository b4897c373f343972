#pragma once

// The few letters the mascot art writes, as strokes of the scene format's own path text in em
// units (baseline at y 0, y growing downward), so that the renderer needs no font.

#include <string_view>
#include <vector>

namespace nelva::MascotDrawing {

struct StrokeGlyph {
  double advance;  // width in em
  double weight;   // stroke width in em at font weight 400
  std::vector<std::string_view> strokes;
};

// The glyph for a text, or nullptr when the text is not one the renderer draws.
const StrokeGlyph* strokeGlyph(std::string_view text);

}  // namespace nelva::MascotDrawing
