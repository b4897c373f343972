// The scene format's decoder. It reads leniently on purpose: the format defines a default or a
// drop for every bad value, so nothing here throws past its own boundary.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "NelvaCore/Mascot/MascotArt.hpp"

namespace nelva::MascotArt {
namespace {

// The numbers of a list value, in order, skipping elements that are not numbers; none when the
// value is not a list at all.
std::optional<std::vector<double>> numbers(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return std::nullopt;
  std::vector<double> values;
  values.reserve(it->size());
  for (const Json& element : *it) {
    if (element.is_number()) values.push_back(element.get<double>());
  }
  return values;
}

// The count is taken after numbers() has dropped the non-numeric elements, so ["x", 1, 2, 3, 4]
// passes as exactly four.
std::optional<std::vector<double>> exactly(const Json& object, std::string_view key,
                                           std::size_t count) {
  auto values = numbers(object, key);
  if (!values || values->size() != count) return std::nullopt;
  return values;
}

std::optional<double> number(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The pointer leads into the JSON value and is good only while that value lives unchanged. An
// empty string gives a pointer, not null, so callers can tell it from an absent key.
const std::string* string(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// An integer written as one (3.0 is not), within the range of int.
std::optional<int> integer(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  try {
    return JsonFields::decode<int>(*it);
  } catch (const JsonDecodingError&) {
    return std::nullopt;
  }
}

// Keys are tried in the order g, r, e, p, t and the first usable one decides the shape. An
// unusable g, r, e or p falls through to the next key. Groups recurse through node(), so a child
// is read by the same rules as its parent.
std::optional<Shape> shapeOf(const Json& object) {
  if (const auto it = object.find("g"); it != object.end() && it->is_array()) {
    // One element that is not an object disqualifies the whole list as a group, while an object
    // without a usable shape is only left out of the children. An empty list is still a group,
    // with no children.
    bool allObjects = true;
    for (const Json& element : *it) allObjects = allObjects && element.is_object();
    if (allObjects) {
      GroupShape group;
      group.children.reserve(it->size());
      for (const Json& element : *it) {
        if (auto child = node(element)) group.children.push_back(std::move(*child));
      }
      return group;
    }
  }
  if (auto r = exactly(object, "r", 5)) {
    const auto& v = *r;
    return RectShape{Rect{v[0], v[1], v[2], v[3]}, v[4]};
  }
  if (auto e = exactly(object, "e", 4)) {
    const auto& v = *e;
    // The format gives centre and radii: [50, 40, 10, 20] becomes the rectangle at (40, 20), 20
    // wide and 40 high.
    return EllipseShape{Rect{v[0] - v[2], v[1] - v[3], 2 * v[2], 2 * v[3]}};
  }
  // Any string makes a path, even one that yields no operations, so such a node is kept.
  if (const std::string* path = string(object, "p")) return PathShape{parsePath(*path)};
  if (const std::string* text = string(object, "t")) {
    auto at = exactly(object, "at", 2);
    // Text has no default position, so without a valid "at" the node has no shape and is dropped.
    if (!at) return std::nullopt;
    TextShape shape;
    shape.string = *text;
    shape.at = Point{(*at)[0], (*at)[1]};
    shape.size = number(object, "fs").value_or(12);
    shape.weight = integer(object, "fw").value_or(400);
    const std::string* anchor = string(object, "an");
    shape.anchor = anchor && *anchor == "middle" ? TextAnchor::middle : TextAnchor::start;
    const std::string* face = string(object, "ff");
    shape.bangla = face && *face == "bn";
    return shape;
  }
  return std::nullopt;
}

// None means that no fill was given or that its colour was bad. A list always gives a gradient,
// possibly with no stops, so a renderer must be ready for an empty one.
std::optional<Fill> fillOf(const Json& object) {
  const auto it = object.find("f");
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) {
    if (auto color = RGBA::fromHex(it->get_ref<const std::string&>())) return Fill{*color};
    return std::nullopt;
  }
  if (it->is_array()) {
    Gradient gradient;
    // Offsets and colours alternate. A bad pair is skipped as a pair, which keeps the later ones
    // aligned, and an odd last element is ignored: [0, "#fff", 1] gives one stop.
    for (std::size_t i = 0; i + 1 < it->size(); i += 2) {
      const Json& offset = (*it)[i];
      const Json& color = (*it)[i + 1];
      if (!offset.is_number() || !color.is_string()) continue;
      if (auto rgba = RGBA::fromHex(color.get_ref<const std::string&>())) {
        gradient.stops.push_back(Stop{offset.get<double>(), *rgba});
      }
    }
    return Fill{std::move(gradient)};
  }
  return std::nullopt;
}

// The colour decides whether there is a stroke at all; width, dashes and opacity are looked at
// only once it is valid, and each has its own default.
std::optional<Stroke> strokeOf(const Json& object) {
  const std::string* text = string(object, "s");
  if (!text) return std::nullopt;
  auto color = RGBA::fromHex(*text);
  if (!color) return std::nullopt;
  Stroke stroke;
  stroke.color = *color;
  stroke.width = number(object, "sw").value_or(1);
  stroke.dash = numbers(object, "sd").value_or(std::vector<double>{});
  stroke.opacity = number(object, "so").value_or(1);
  return stroke;
}

// Only the space character separates classes; other white space belongs to a name.
std::vector<std::string> classesOf(const Json& object) {
  std::vector<std::string> classes;
  const std::string* text = string(object, "c");
  if (!text) return classes;
  std::size_t start = 0;
  // Empty pieces are passed over, so repeated, leading and trailing spaces add no class. For "bod
  // e2" start goes 0, 4, 7 and the loop ends, since the step past the end always exceeds the size.
  while (start <= text->size()) {
    std::size_t end = text->find(' ', start);
    if (end == std::string::npos) end = text->size();
    if (end > start) classes.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return classes;
}

std::optional<Rect> rectOf(const Json& object, std::string_view key) {
  auto v = exactly(object, key, 4);
  if (!v) return std::nullopt;
  return Rect{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
}

// Number, id and a moods object are required, and the other fields have fallbacks. A record whose
// moods all turn out unusable is still kept, with an empty map, so callers must not assume that a
// mood is present.
std::optional<Mascot> mascotOf(const Json& record) {
  auto number = integer(record, "n");
  const std::string* id = string(record, "id");
  const auto moods = record.find("moods");
  if (!number || !id || moods == record.end() || !moods->is_object()) return std::nullopt;
  Mascot mascot;
  mascot.number = *number;
  mascot.id = *id;
  for (auto it = moods->begin(); it != moods->end(); ++it) {
    auto mood = parseEnum<MascotMood>(it.key());
    if (!mood || !it->is_object()) continue;
    if (auto root = node(*it)) mascot.moods.insert_or_assign(*mood, std::move(*root));
  }
  const std::string* name = string(record, "name");
  mascot.name = name ? *name : mascot.id;
  const std::string* bangla = string(record, "bn");
  mascot.bangla = bangla ? *bangla : std::string();
  const auto logo = record.find("logo");
  mascot.fromLogo = logo != record.end() && logo->is_boolean() && logo->get<bool>();
  const std::string* idea = string(record, "idea");
  mascot.idea = idea ? *idea : std::string();
  return mascot;
}

// A number of a path: the whole text is a finite decimal number in the C locale ("1e-3", "+2"),
// nothing before or after it.
std::optional<double> pathNumber(std::string_view text) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed here. A second
  // sign is refused first, or "+-2" would read as -2.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters such as "1x", and the finite check refuses "inf" and
  // "nan", which std::from_chars would accept.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<RGBA> RGBA::fromHex(std::string_view text) {
  if (text.empty() || text.front() != '#') return std::nullopt;
  text.remove_prefix(1);
  std::string digits;
  // Doubling turns "abc" into "aabbcc"; any other length is passed on as it is and must be six to
  // get past the check below.
  if (text.size() == 3) {
    for (char c : text) digits.append(2, c);
  } else {
    digits = text;
  }
  if (digits.size() != 6) return std::nullopt;
  // from_chars reads digits only: no sign, no "0x", no white space.
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + 6, value, 16);
  if (error != std::errc() || end != digits.data() + 6) return std::nullopt;
  // Red is the top byte, then green, then blue: "#ff8000" gives 255, 128 and 0, each divided by
  // 255.
  return RGBA{((value / 65536) % 256) / 255.0, ((value / 256) % 256) / 255.0, (value % 256) / 255.0,
              1.0};
}

// Characters gather in current, finished numbers in pending, and a command is emitted when the
// next letter or the end of the text arrives. In "M0,0L10-5Z" the L emits the move to (0, 0), the
// minus ends 10 and starts -5, the Z emits the line to (10, -5), and the end emits the close.
std::vector<PathOp> parsePath(std::string_view text) {
  std::vector<PathOp> ops;
  // Starting as a move gives numbers before the first letter their meaning. When the text opens
  // with a letter, the first flush finds nothing pending and emits nothing.
  char command = 'M';
  std::string current;
  std::vector<double> pending;
  auto push = [&] {
    if (auto value = pathNumber(current)) pending.push_back(*value);
    current.clear();
  };
  auto point = [&](std::size_t i) { return Point{pending[i], pending[i + 1]}; };
  auto flush = [&] {
    // Each size check also guards the indexing in point(). A letter gives at most one operation,
    // so "L1,2,3,4" draws a single line to (1, 2).
    switch (command) {
      case 'M':
        if (pending.size() >= 2) ops.emplace_back(MoveTo{point(0)});
        break;
      case 'L':
        if (pending.size() >= 2) ops.emplace_back(LineTo{point(0)});
        break;
      case 'Q':
        if (pending.size() >= 4) ops.emplace_back(QuadTo{point(0), point(2)});
        break;
      case 'C':
        if (pending.size() >= 6) ops.emplace_back(CubicTo{point(0), point(2), point(4)});
        break;
      case 'Z': ops.emplace_back(ClosePath{}); break;
    }
    pending.clear();
  };
  for (char c : text) {
    switch (c) {
      case 'M':
      case 'L':
      case 'Q':
      case 'C':
      case 'Z':
        // The order matters: the last number must join pending, and pending must be emitted under
        // the old command, before the new letter replaces it.
        push();
        flush();
        command = c;
        break;
      case ',': push(); break;
      case '-':
        // A minus starts a number unless it is the sign of an exponent ("1e-3").
        if (!current.empty() && current.back() != 'e') {
          push();
          current = "-";
        } else {
          current.push_back(c);
        }
        break;
      // Spaces are not separators. They stay in the number's text, which pathNumber then refuses,
      // so "1 2" adds no number at all.
      default: current.push_back(c);
    }
  }
  // No letter follows the last command, so it is emitted here; without this a closing Z would be
  // lost.
  push();
  flush();
  return ops;
}

// Only the shape can make the node fail. Every other field falls back to absent or to its default,
// so a bad transform leaves the node in place, untransformed.
std::optional<Node> node(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto shape = shapeOf(object);
  if (!shape) return std::nullopt;
  Node result;
  result.shape = std::move(*shape);
  if (auto m = exactly(object, "m", 6)) {
    const auto& v = *m;
    result.transform = AffineTransform{v[0], v[1], v[2], v[3], v[4], v[5]};
  }
  result.box = rectOf(object, "b");
  result.fill = fillOf(object);
  result.stroke = strokeOf(object);
  result.classes = classesOf(object);
  result.opacity = number(object, "o").value_or(1);
  return result;
}

std::vector<Mascot> decode(std::string_view text) {
  std::vector<Mascot> mascots;
  Json top;
  try {
    top = JsonFields::parse(text);
  } catch (const JsonDecodingError&) {
    return mascots;
  }
  if (!top.is_array()) return mascots;
  // This pass runs before anything is decoded because one element that is not an object voids the
  // whole text, whereas an object that makes no valid character is merely skipped below.
  for (const Json& record : top) {
    if (!record.is_object()) return {};
  }
  for (const Json& record : top) {
    if (auto mascot = mascotOf(record)) mascots.push_back(std::move(*mascot));
  }
  return mascots;
}

}  // namespace nelva::MascotArt
