/*
 * Answers lookups over the built-in catalogue, which is read from the resource folder and decoded
 * on the first call to all(). The result stays in a function-local static, so a failed load is
 * kept as an empty list and not tried again. mascot() scans that list, and its pointers lead into
 * the static storage. The tree queries recurse through group nodes, as no other shape has
 * children, and flags() builds on one of them.
 */
#include "NelvaCore/Mascot/MascotArt.hpp"

#include <algorithm>
#include <system_error>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/NelvaResources.hpp"

namespace nelva::MascotArt {
namespace {

constexpr std::string_view component = "MascotArt";

void collectClasses(const Node& node, ClassSet& into) {
  into.insert(node.classes.begin(), node.classes.end());
  if (const auto* group = std::get_if<GroupShape>(&node.shape)) {
    for (const Node& child : group->children) collectClasses(child, into);
  }
}

std::vector<Mascot> loadCatalogue() {
  auto folder = NelvaResources::directory("Mascot");
  if (!folder) {
    Diagnostics::report(component, "mascot catalogue missing", "no Mascot folder in the bundle");
    return {};
  }
  std::string text;
  try {
    text = readWholeFile(*folder / "catalogue.json");
  } catch (const std::system_error& error) {
    Diagnostics::report(component, "mascot catalogue unreadable", error.what());
    return {};
  }
  return decode(text);
}

}  // namespace

bool Node::has(std::string_view cls) const {
  return std::find(classes.begin(), classes.end(), cls) != classes.end();
}

ClassSet Node::allClasses() const {
  ClassSet classes;
  collectClasses(*this, classes);
  return classes;
}

const Node* Node::firstClassed(std::string_view prefix) const {
  // The whole first class is compared, despite the parameter's name: "char" finds neither a node
  // classed "m-idle char" nor one classed "character".
  if (!classes.empty() && classes.front() == prefix) return this;
  if (const auto* group = std::get_if<GroupShape>(&shape)) {
    for (const Node& child : group->children) {
      if (const Node* found = child.firstClassed(prefix)) return found;
    }
  }
  return nullptr;
}

ClassSet Mascot::flags() const {
  const auto idle = moods.find(MascotMood::idle);
  if (idle == moods.end()) return {};
  const Node* character = idle->second.firstClassed("char");
  if (!character) return {};
  return ClassSet(character->classes.begin(), character->classes.end());
}

const std::vector<Mascot>& all() {
  // Built once; a concurrent first use waits for it (function-local statics are initialised
  // under the compiler's guard).
  static const std::vector<Mascot> catalogue = loadCatalogue();
  return catalogue;
}

const Mascot* mascot(std::string_view id) {
  for (const Mascot& candidate : all()) {
    if (candidate.id == id) return &candidate;
  }
  return nullptr;
}

}  // namespace nelva::MascotArt

std::size_t std::hash<nelva::MascotArt::RGBA>::operator()(
    const nelva::MascotArt::RGBA& color) const noexcept {
  // Each channel is mixed into the shifted seed, so order counts: (1, 0, 0) and (0, 0, 1) normally
  // hash apart. Equal colours hash equally, as the defaulted comparison requires.
  std::size_t seed = 0;
  for (double component : {color.r, color.g, color.b, color.a}) {
    seed ^= std::hash<double>{}(component) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}
