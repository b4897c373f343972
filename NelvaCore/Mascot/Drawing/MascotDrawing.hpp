#pragma once

// A small renderer of the mascot art over cairo (pango sets the contact sheet's captions), for
// looking at it outside the host: one mood of one character as a PNG, and a contact sheet of every
// character in every mood. It draws with the art's own rules (groups, transforms, opacity, plain
// and gradient fills, strokes with dashes) and, given a frame, with the motion of each classed
// node. Gradients run from the top of a shape's extent to its bottom. Text is drawn from a few
// built-in stroke glyphs (the sleep "z" and the antenna letter "জ"), never from installed fonts, so
// a picture is the same on every machine; other text is left out.
//
//   MascotDrawing::writeContactSheet("/tmp/mascots.png");
//   auto png = MascotDrawing::moodPNG(*MascotArt::mascot("golu"), MascotMood::paused, 256);
//
// Every call may run on any thread at once. Writing throws std::system_error when the file cannot
// be written (the earlier file is kept), std::invalid_argument for a size below 1 pixel and
// std::runtime_error when cairo cannot make the picture.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Mascot/MascotArt.hpp"
#include "NelvaCore/Mascot/MascotMotion.hpp"

namespace nelva::MascotDrawing {

// The PNG bytes of one mood of a character, `size` pixels square, the art's view box filling the
// square on a transparent ground. With a frame, every classed node takes its motion for that
// frame; without one the art is drawn as it stands. A mood the character lacks gives an empty
// picture of that size.
std::string moodPNG(const MascotArt::Mascot& mascot, MascotMood mood, int size,
                    const std::optional<MascotMotion::Frame>& frame = std::nullopt);

// The PNG bytes of any node tree drawn the same way.
std::string nodePNG(const MascotArt::Node& root, int size,
                    const std::optional<MascotMotion::Frame>& frame = std::nullopt);

struct ContactSheetOptions {
  int cellSize = 120;  // pixels per character and mood
  // A caption strip under each cell naming its character and mood ("golu · paused"), set in the
  // system's sans-serif font through pango: the one part of a picture that depends on the
  // machine's fonts, for people reading the sheet.
  bool labels = false;
};

// The height of the caption strip under a labelled cell.
inline constexpr int labelHeight = 18;

// The contact sheet: one row per character in catalogue order, one column per mood in the moods'
// order, each cell `cellSize` pixels square on a light ground (with labels, `labelHeight` pixels
// taller). The art is drawn at rest (motion switched off), so only the poses of the paused mood
// show.
std::string contactSheetPNG(const std::vector<MascotArt::Mascot>& mascots,
                            const ContactSheetOptions& options = {});

// Writes the contact sheet of the built-in catalogue (MascotArt::all) to the file, atomically.
void writeContactSheet(const std::filesystem::path& output,
                       const ContactSheetOptions& options = {});

}  // namespace nelva::MascotDrawing
