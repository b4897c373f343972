/*
 * Loads vocabulary packs from JSON files and gives the pack types their JSON conversion and
 * hashing. The catalog walks the fixed id order and asks load for each pack; load checks the id,
 * reads and parses the file, and decodes it through the from_json functions below. A field that
 * does not decode surfaces there as an exception, which load turns into none. The hash functions
 * cover the same fields that the types' equality compares.
 */
#include "NelvaCore/Text/ProfessionPack.hpp"

#include <system_error>
#include <utility>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/NelvaResources.hpp"

namespace nelva {

namespace {

// The id becomes a file name inside the pack folder, so only a plain name may pass: a slash
// would reach into other folders and a NUL would cut the name short at the system call. "." and
// ".." are refused too, although the appended ".json" would keep them inside the folder, because
// no pack is ever named so.
bool isPlainFileName(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

}  // namespace

bool ProfessionPack::Term::fits(const Unicode::CanonicalTextSet& chosen) const {
  if (!specialties) return true;
  for (const auto& id : *specialties) {
    if (chosen.contains(id)) return true;
  }
  return false;
}

std::optional<std::filesystem::path> ProfessionPack::folder() {
  return NelvaResources::directory("ProfessionPacks");
}

std::optional<ProfessionPack> ProfessionPack::load(
    std::string_view id, const std::optional<std::filesystem::path>& folder) {
  // This test must stay ahead of the path building: it guards the dereference of folder and keeps
  // the id from steering the path elsewhere.
  if (!folder || !isPlainFileName(id)) return std::nullopt;
  const auto file = *folder / (std::string(id) + ".json");
  // Only file errors and decoding errors become none; another exception, such as std::bad_alloc,
  // still reaches the caller.
  try {
    return JsonFields::decode<ProfessionPack>(JsonFields::parse(readWholeFile(file)));
  } catch (const std::system_error&) {
    return std::nullopt;
  } catch (const JsonDecodingError&) {
    return std::nullopt;
  }
}

std::vector<ProfessionPack> ProfessionPack::catalog(
    const std::optional<std::filesystem::path>& folder) {
  std::vector<ProfessionPack> packs;
  if (!folder) return packs;
  for (std::string_view id : order) {
    if (auto pack = load(id, folder)) packs.push_back(std::move(*pack));
  }
  return packs;
}

void to_json(Json& json, const ProfessionPack::Specialty& specialty) {
  json = Json::object();
  json["id"] = specialty.id;
  json["title"] = specialty.title;
  json["titleBn"] = specialty.titleBn;
}

void from_json(const Json& json, ProfessionPack::Specialty& specialty) {
  // The fields are collected in a local and moved over at the end, so a throw halfway leaves the
  // caller's object as it was. The other two decoders do the same.
  ProfessionPack::Specialty decoded;
  decoded.id = JsonFields::required<std::string>(json, "id");
  decoded.title = JsonFields::required<std::string>(json, "title");
  decoded.titleBn = JsonFields::required<std::string>(json, "titleBn");
  specialty = std::move(decoded);
}

void to_json(Json& json, const ProfessionPack::Term& term) {
  json = Json::object();
  json["term"] = term.term;
  JsonFields::setOptional(json, "bn", term.bn);
  JsonFields::setOptional(json, "specialties", term.specialties);
}

void from_json(const Json& json, ProfessionPack::Term& term) {
  ProfessionPack::Term decoded;
  decoded.term = JsonFields::required<std::string>(json, "term");
  decoded.bn = JsonFields::optional<std::string>(json, "bn");
  decoded.specialties = JsonFields::optional<std::vector<std::string>>(json, "specialties");
  term = std::move(decoded);
}

void to_json(Json& json, const ProfessionPack& pack) {
  json = Json::object();
  json["id"] = pack.id;
  json["title"] = pack.title;
  json["titleBn"] = pack.titleBn;
  json["specialties"] = pack.specialties;
  json["terms"] = pack.terms;
}

void from_json(const Json& json, ProfessionPack& pack) {
  ProfessionPack decoded;
  decoded.id = JsonFields::required<std::string>(json, "id");
  decoded.title = JsonFields::required<std::string>(json, "title");
  decoded.titleBn = JsonFields::required<std::string>(json, "titleBn");
  // One specialty or term that does not decode throws out of here and so rejects the whole pack,
  // not just that element.
  decoded.specialties =
      JsonFields::required<std::vector<ProfessionPack::Specialty>>(json, "specialties");
  decoded.terms = JsonFields::required<std::vector<ProfessionPack::Term>>(json, "terms");
  pack = std::move(decoded);
}

}  // namespace nelva

namespace {

// Folds one more value into the seed. The shifted copies of the seed make the order of calls
// matter, so the same texts in swapped fields usually give another hash.
void mix(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::size_t std::hash<nelva::ProfessionPack::Specialty>::operator()(
    const nelva::ProfessionPack::Specialty& specialty) const noexcept {
  std::hash<std::string> hash;
  std::size_t seed = hash(specialty.id);
  mix(seed, hash(specialty.title));
  mix(seed, hash(specialty.titleBn));
  return seed;
}

std::size_t std::hash<nelva::ProfessionPack::Term>::operator()(
    const nelva::ProfessionPack::Term& term) const noexcept {
  std::hash<std::string> hash;
  std::size_t seed = hash(term.term);
  mix(seed, term.bn ? hash(*term.bn) + 1 : 0);
  if (term.specialties) {
    // Keeps apart what equality tells apart: no list mixes in 0, an empty list 1, and a list of
    // two ids 3, followed by the hash of each id in list order.
    mix(seed, term.specialties->size() + 1);
    for (const auto& id : *term.specialties) mix(seed, hash(id));
  } else {
    mix(seed, 0);
  }
  return seed;
}
