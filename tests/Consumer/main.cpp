// Run from its own build folder, far from the install prefix: the library must find its resource
// bundle by itself and read a profession pack and the mascot art from it.

#include <filesystem>
#include <iostream>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Mascot/Drawing/MascotDrawing.hpp"
#include "NelvaCore/Text/ProfessionPack.hpp"

int main() {
  namespace fs = std::filesystem;
  const auto folder = nelva::ProfessionPack::folder();
  if (!folder) {
    std::cerr << "nelva-consumer: the ProfessionPacks folder was not found\n";
    return 1;
  }
  if (!fs::equivalent(folder->parent_path(), fs::path(EXPORTED_BUNDLE_DIR))) {
    std::cerr << "nelva-consumer: packs found in " << *folder << ", not in the installed bundle "
              << EXPORTED_BUNDLE_DIR << "\n";
    return 1;
  }
  const auto pack = nelva::ProfessionPack::load("legal", folder);
  if (!pack || pack->terms.empty()) {
    std::cerr << "nelva-consumer: the legal pack did not load from " << *folder << "\n";
    return 1;
  }
  const auto& mascots = nelva::MascotArt::all();
  if (mascots.size() != 20 ||
      nelva::MascotDrawing::moodPNG(mascots.front(), nelva::MascotMood::idle, 32).empty()) {
    std::cerr << "nelva-consumer: the mascot catalogue did not load (" << mascots.size()
              << " characters)\n";
    return 1;
  }
  std::cout << "nelva-consumer: " << pack->title << ", " << pack->terms.size() << " terms, "
            << nelva::JsonFields::compact(nelva::Json(pack->specialties.front())) << "\n";
  return 0;
}
