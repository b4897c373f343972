#pragma once

// A profession pack: the read-only vocabulary of one professional sector (or the core pack of
// workplace words every user gets), shipped as a JSON file in the resource folder
// "ProfessionPacks". The library reads packs and never writes them.
//
//   auto folder = ProfessionPack::folder();                    // none when not shipped
//   for (const ProfessionPack& pack : ProfessionPack::catalog(folder)) { offer(pack); }
//   auto legal = ProfessionPack::load("legal", folder);        // none on any fault
//   if (legal && legal->terms[0].fits({"contracts"})) { ... }
//
// Thread contract: plain values; load and catalog read the files on the caller's thread, cache
// nothing and share no state, so any thread may call them at any time.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Text/Unicode.hpp"

namespace nelva {

struct ProfessionPack {
  struct Specialty {
    std::string id;  // unique within its pack; stored in the user profile
    std::string title;
    std::string titleBn;

    bool operator==(const Specialty&) const = default;
  };

  struct Term {
    std::string term;                                     // as written, usually Latin script
    std::optional<std::string> bn;                        // the Bangla-script form, if any
    std::optional<std::vector<std::string>> specialties;  // none: every specialty of the pack

    // Whether the term belongs to the chosen specialties: a term without a list always does
    // (also for an empty choice); one with a list when any of its ids is chosen, so an empty
    // list never fits.
    bool fits(const Unicode::CanonicalTextSet& chosen) const;

    bool operator==(const Term&) const = default;
  };

  std::string id;
  std::string title;    // English; the vocabulary's profession text
  std::string titleBn;  // Bangla
  std::vector<Specialty> specialties;
  std::vector<Term> terms;  // in priority order: earlier terms survive the vocabulary's limits

  bool operator==(const ProfessionPack&) const = default;

  // The core pack of workplace words; not a sector, so never in the catalog.
  static constexpr std::string_view coreID = "core-workplace";
  // The sector ids in display order.
  static constexpr std::array<std::string_view, 15> order = {
      "software-engineering",
      "product-design",
      "marketing",
      "sales-business-development",
      "finance-accounting",
      "banking-fintech",
      "rmg-textile",
      "supply-chain-logistics",
      "healthcare",
      "legal",
      "education",
      "human-resources",
      "customer-support-operations",
      "construction-real-estate",
      "ngo-development",
  };

  // The resource folder "ProfessionPacks": the application's own resources first, then the
  // library's bundle; none when neither has it.
  static std::optional<std::filesystem::path> folder();

  // The pack stored as "<id>.json" in the folder. None, without touching the file system, when
  // the folder is absent or the id is not a plain file name (empty, ".", "..", holding "/" or
  // NUL); none when the file cannot be read or is not a valid pack. The id written inside the
  // file is kept as it is, not compared with the one asked for.
  static std::optional<ProfessionPack> load(std::string_view id,
                                            const std::optional<std::filesystem::path>& folder);

  // The sector packs that load, in the order of `order`; the rest are skipped silently.
  static std::vector<ProfessionPack> catalog(const std::optional<std::filesystem::path>& folder);
};

// Strict: every required key present with its JSON type, or JsonDecodingError naming the key.
// A term's "bn" and "specialties" may be absent or null; they are not written when absent.
void to_json(Json& json, const ProfessionPack::Specialty& specialty);
void from_json(const Json& json, ProfessionPack::Specialty& specialty);
void to_json(Json& json, const ProfessionPack::Term& term);
void from_json(const Json& json, ProfessionPack::Term& term);
void to_json(Json& json, const ProfessionPack& pack);
void from_json(const Json& json, ProfessionPack& pack);

}  // namespace nelva

template <>
struct std::hash<nelva::ProfessionPack::Specialty> {
  std::size_t operator()(const nelva::ProfessionPack::Specialty& specialty) const noexcept;
};

template <>
struct std::hash<nelva::ProfessionPack::Term> {
  std::size_t operator()(const nelva::ProfessionPack::Term& term) const noexcept;
};
