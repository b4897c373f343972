/*
 * Covers profession packs, JSON files that hold a sector's titles, specialties and terms. Most
 * tests write packs into a temporary folder and read them back, either one at a time by id through
 * load or as a whole through catalog, which follows a fixed sector order. Failure is reported as
 * an empty optional or a gap in the catalog, not as an exception. Further tests cover which terms
 * fit a choice of specialties, and JSON output and hashing. The last test applies the consistency
 * rules to the packs found in the library's own folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "NelvaCore/Text/ProfessionPack.hpp"
#include "NelvaCore/Text/ScriptRuns.hpp"
#include "NelvaCore/Text/Unicode.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;

// The id and title are pasted in without escaping, so they must not contain quotes or backslashes.
// One term has a bn but no specialties and the other the reverse, which covers both optional
// fields present and absent.
std::string packText(const std::string& id, const std::string& title = "Legal") {
  return R"({"id": ")" + id + R"(", "title": ")" + title +
         R"(", "titleBn": "আইন", "specialties": [{"id": "contracts", "title": "Contracts",
             "titleBn": "চুক্তি"}], "terms": [{"term": "affidavit", "bn": "অ্যাফিডেভিট"},
             {"term": "clause", "specialties": ["contracts"]}]})";
}

// Returning an optional lets a case tell list({}), a list that is there but empty, from a field
// that is absent.
std::optional<std::vector<std::string>> list(std::initializer_list<std::string> specialties) {
  return std::vector<std::string>(specialties);
}

std::vector<std::string> ids(const std::vector<ProfessionPack>& packs) {
  std::vector<std::string> result;
  for (const auto& pack : packs) result.push_back(pack.id);
  return result;
}

TEST(ProfessionPack, LoadsAPackWithItsFieldsInOrder) {
  TemporaryFolder folder;
  writeFile(folder.path() / "legal.json", packText("legal"));
  const auto pack = ProfessionPack::load("legal", folder.path());
  // Stops the test here, because the pack is dereferenced below and an empty optional must not be.
  ASSERT_TRUE(pack);
  const ProfessionPack expected{
      .id = "legal",
      .title = "Legal",
      .titleBn = "আইন",
      .specialties = {{.id = "contracts", .title = "Contracts", .titleBn = "চুক্তি"}},
      .terms = {{.term = "affidavit", .bn = "অ্যাফিডেভিট", .specialties = std::nullopt},
                {.term = "clause", .bn = std::nullopt, .specialties = list({"contracts"})}}};
  EXPECT_EQ(*pack, expected);
}

// An id becomes a file name in the folder; anything that could name another file is refused,
// even where such a file exists and holds a valid pack.
TEST(ProfessionPack, RefusesIdsThatAreNotPlainFileNames) {
  TemporaryFolder root;
  // The pack folder sits one level down, so that "../outside" points at a file that really exists
  // within the temporary root.
  const fs::path folder = root.path() / "packs";
  fs::create_directories(folder / "sub");
  writeFile(root.path() / "outside.json", packText("outside"));
  writeFile(folder / "sub" / "inner.json", packText("inner"));
  writeFile(folder / "legal", packText("legal"));  // what a NUL would cut the name down to
  // With the extension added, the id "." would name this file and ".." the next one.
  writeFile(folder / "..json", packText("dot"));
  writeFile(folder / "...json", packText("dotdot"));
  writeFile(folder / "legal.json", packText("legal"));

  // The explicit length of 6 keeps the NUL in the string; built from the pointer alone, it would
  // end up as plain "legal".
  const std::string ids[] = {"",  "../outside", "sub/inner", "/etc/passwd",
                             ".", "..",         "legal/",    std::string("legal\0", 6),
                             "/"};
  for (const auto& id : ids) {
    // Prints the id as a quoted literal, so the empty one and the one with a NUL can be told apart
    // in a failure.
    SCOPED_TRACE(::testing::PrintToString(id));
    EXPECT_FALSE(ProfessionPack::load(id, folder));
  }
  // Shows that the folder itself is readable, so the refusals above come from the ids.
  EXPECT_TRUE(ProfessionPack::load("legal", folder));
}

TEST(ProfessionPack, AnAbsentFolderGivesNoPackAndAnEmptyCatalog) {
  // No folder at all and a path that does not exist are treated alike: no pack and an empty
  // catalog, without an exception.
  EXPECT_FALSE(ProfessionPack::load("legal", std::nullopt));
  EXPECT_TRUE(ProfessionPack::catalog(std::nullopt).empty());
  TemporaryFolder root;
  EXPECT_FALSE(ProfessionPack::load("legal", root.path() / "missing"));
  EXPECT_TRUE(ProfessionPack::catalog(root.path() / "missing").empty());
}

TEST(ProfessionPack, AFileThatCannotBeReadGivesNoPack) {
  TemporaryFolder folder;
  fs::create_directories(folder.path() / "legal.json");  // a folder where the file should be
  EXPECT_FALSE(ProfessionPack::load("legal", folder.path()));
  // Here the file is simply missing, which gives the same result as the unreadable one above.
  EXPECT_FALSE(ProfessionPack::load("marketing", folder.path()));
}

TEST(ProfessionPack, ReadingIsStrictForRequiredKeysAndTypes) {
  struct Case {
    std::string name;
    std::string json;
    bool loads;
  };
  const std::string specialty = R"({"id": "s", "title": "S", "titleBn": "স"})";
  // Takes both lists as raw JSON, so a case can put null, an object or a string where an array
  // belongs.
  auto pack = [&](const std::string& specialties, const std::string& terms) {
    return R"({"id": "x", "title": "X", "titleBn": "এক্স", "specialties": )" + specialties +
           R"(, "terms": )" + terms + "}";
  };
  // The pack's own five keys, those of a specialty and a term's "term" must be present with the
  // right type, and null does not do. A term's bn and specialties may be absent or null, but not
  // of another type. One bad term rejects the whole pack instead of being skipped.
  const Case cases[] = {
      {"minimal", pack("[]", "[]"), true},
      {"unknown keys are ignored",
       R"({"id": "x", "title": "X", "titleBn": "এক্স", "specialties": [], "terms": [],
           "version": 3, "extra": {"a": null}})",
       true},
      {"missing titleBn", R"({"id": "x", "title": "X", "specialties": [], "terms": []})", false},
      {"missing id", R"({"title": "X", "titleBn": "এক্স", "specialties": [], "terms": []})", false},
      {"null title",
       R"({"id": "x", "title": null, "titleBn": "এ", "specialties": [], "terms": []})", false},
      {"number title", R"({"id": "x", "title": 7, "titleBn": "এ", "specialties": [], "terms": []})",
       false},
      {"missing specialties", R"({"id": "x", "title": "X", "titleBn": "এ", "terms": []})", false},
      {"null specialties", pack("null", "[]"), false},
      {"specialties an object", pack("{}", "[]"), false},
      {"missing terms", R"({"id": "x", "title": "X", "titleBn": "এ", "specialties": []})", false},
      {"terms a string", pack("[]", R"("clause")"), false},
      {"specialty without titleBn", pack(R"([{"id": "s", "title": "S"}])", "[]"), false},
      {"specialty id a number", pack(R"([{"id": 1, "title": "S", "titleBn": "স"}])", "[]"), false},
      {"valid specialty", pack("[" + specialty + "]", "[]"), true},
      {"term without term", pack("[]", R"([{"bn": "ক্লজ"}])"), false},
      {"term a bare string", pack("[]", R"(["clause"])"), false},
      {"term without bn and specialties", pack("[]", R"([{"term": "clause"}])"), true},
      {"term with null bn", pack("[]", R"([{"term": "clause", "bn": null}])"), true},
      {"term with numeric bn", pack("[]", R"([{"term": "clause", "bn": 5}])"), false},
      {"term with null specialties", pack("[]", R"([{"term": "c", "specialties": null}])"), true},
      {"term with empty specialties", pack("[]", R"([{"term": "c", "specialties": []}])"), true},
      {"term with a number among specialties", pack("[]", R"([{"term": "c", "specialties": [1]}])"),
       false},
      {"term with specialties a string", pack("[]", R"([{"term": "c", "specialties": "s"}])"),
       false},
      {"one bad term among good ones",
       pack("[]", R"([{"term": "a"}, {"term": "b"}, {"term": false}])"), false},
      {"not JSON", R"({"id": "x", "title": )", false},
      {"empty file", "", false},
      {"an array", "[" + pack("[]", "[]") + "]", false},
      {"ill-formed UTF-8",
       "{\"id\": \"x\xff\", \"title\": \"X\", \"titleBn\": \"এ\", "
       "\"specialties\": [], \"terms\": []}",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's x.json from being read by the next.
    TemporaryFolder folder;
    writeFile(folder.path() / "x.json", c.json);
    EXPECT_EQ(ProfessionPack::load("x", folder.path()).has_value(), c.loads);
  }
}

TEST(ProfessionPack, NullAndAbsentOptionalTermFieldsReadAsAbsent) {
  TemporaryFolder folder;
  writeFile(folder.path() / "x.json", R"({"id": "x", "title": "X", "titleBn": "এ",
      "specialties": [], "terms": [{"term": "a", "bn": null, "specialties": null},
      {"term": "b"}, {"term": "c", "specialties": []}]})");
  const auto pack = ProfessionPack::load("x", folder.path());
  ASSERT_TRUE(pack);
  ASSERT_EQ(pack->terms.size(), 3u);
  // Fields not named in the initialiser are empty optionals, so this also checks that null was
  // read as absent.
  EXPECT_EQ(pack->terms[0], ProfessionPack::Term{.term = "a"});
  EXPECT_EQ(pack->terms[1], ProfessionPack::Term{.term = "b"});
  // An empty list must not collapse into an absent one: fits accepts any choice for a term without
  // a list, but none for a term whose list is empty.
  EXPECT_EQ(pack->terms[2].specialties, std::vector<std::string>{});
}

// The id passed to load only selects the file; the pack reports the id in its content, so the two
// can differ.
TEST(ProfessionPack, KeepsTheIdWrittenInsideTheFile) {
  TemporaryFolder folder;
  writeFile(folder.path() / "marketing.json", packText("legal"));
  const auto pack = ProfessionPack::load("marketing", folder.path());
  ASSERT_TRUE(pack);
  EXPECT_EQ(pack->id, "legal");
}

TEST(ProfessionPack, CatalogFollowsTheSectorOrderAndLeavesOutTheRest) {
  TemporaryFolder folder;
  // Written in reverse order, with the core pack, an unlisted pack and one broken sector pack.
  for (auto it = ProfessionPack::order.rbegin(); it != ProfessionPack::order.rend(); ++it) {
    // Since the files are created in reverse, a catalog that listed them in creation order would
    // fail the comparison below.
    writeFile(folder.path() / (std::string(*it) + ".json"), packText(std::string(*it)));
  }
  writeFile(folder.path() / "core-workplace.json", packText("core-workplace"));
  writeFile(folder.path() / "astrology.json", packText("astrology"));
  // Has to come after the loop, which writes a valid pack under this name that the broken text
  // replaces.
  writeFile(folder.path() / "healthcare.json", "{not json");

  std::vector<std::string> expected;
  for (std::string_view id : ProfessionPack::order) {
    if (id != "healthcare") expected.emplace_back(id);
  }
  // The broken sector leaves a gap without affecting those around it, and the two packs outside
  // the order do not appear.
  EXPECT_EQ(ids(ProfessionPack::catalog(folder.path())), expected);
}

TEST(ProfessionPack, CatalogOfOneSectorAndTheCorePackHoldsOnlyTheSector) {
  TemporaryFolder folder;
  writeFile(folder.path() / "legal.json", packText("legal"));
  writeFile(folder.path() / "core-workplace.json", packText("core-workplace"));
  // Sectors without a file are passed over, and the core pack stays out of the catalog even when
  // it is present; it is loaded by its own id.
  EXPECT_EQ(ids(ProfessionPack::catalog(folder.path())), std::vector<std::string>{"legal"});
}

TEST(ProfessionPack, TermFitsTheChosenSpecialties) {
  using Term = ProfessionPack::Term;
  struct Case {
    std::string name;
    Term term;
    Unicode::CanonicalTextSet chosen;
    bool fits;
  };
  // A term without a list fits any choice, even an empty one. A term with a list needs at least
  // one of its ids chosen: land and contracts against contracts and tax share contracts, so that
  // fits. The é written as one code point equals e with a combining accent, but Land and land are
  // different ids.
  const Case cases[] = {
      {"no list, empty choice", Term{.term = "a"}, {}, true},
      {"no list, some choice", Term{.term = "a"}, {"contracts"}, true},
      {"empty list, empty choice", Term{.term = "a", .specialties = list({})}, {}, false},
      {"empty list, some choice", Term{.term = "a", .specialties = list({})}, {"contracts"}, false},
      {"list, empty choice", Term{.term = "a", .specialties = list({"contracts"})}, {}, false},
      {"one of two chosen",
       Term{.term = "a", .specialties = list({"land", "contracts"})},
       {"contracts", "tax"},
       true},
      {"none chosen", Term{.term = "a", .specialties = list({"land"})}, {"contracts"}, false},
      {"ids compare canonically",
       Term{.term = "a", .specialties = list({"caf\u00E9"})},
       {"cafe\u0301"},
       true},
      {"ids compare with case", Term{.term = "a", .specialties = list({"Land"})}, {"land"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.term.fits(c.chosen), c.fits);
  }
}

TEST(ProfessionPack, WritesAbsentTermFieldsAsNothingAndReadsItsOwnForm) {
  const ProfessionPack pack{
      .id = "legal",
      .title = "Legal",
      .titleBn = "আইন",
      .specialties = {{.id = "contracts", .title = "Contracts", .titleBn = "চুক্তি"}},
      .terms = {{.term = "clause"},
                {.term = "indemnity", .bn = "ইনডেমনিটি", .specialties = list({"contracts"})}}};
  const Json json = pack;
  // An absent field leaves its key out altogether instead of writing null, although reading
  // accepts both.
  EXPECT_FALSE(json["terms"][0].contains("bn"));
  EXPECT_FALSE(json["terms"][0].contains("specialties"));
  EXPECT_EQ(json["terms"][1]["bn"], "ইনডেমনিটি");
  // Goes through text and back, so writing and strict reading are checked against each other.
  EXPECT_EQ(JsonFields::decode<ProfessionPack>(JsonFields::parse(json.dump())), pack);
}

TEST(ProfessionPack, HashAgreesWithEquality) {
  using Term = ProfessionPack::Term;
  std::hash<Term> hash;
  const Term a{.term = "clause", .bn = "ক্লজ", .specialties = list({"contracts"})};
  // Equal terms must hash alike, or unordered containers would fail to find them.
  EXPECT_EQ(hash(a), hash(Term{a}));
  const Term noList{.term = "clause", .bn = "ক্লজ"};
  const Term emptyList{.term = "clause", .bn = "ক্লজ", .specialties = list({})};
  EXPECT_NE(noList, emptyList);
  // Asks more than std::hash requires, which allows collisions: the hash has to tell an absent
  // list from an empty one.
  EXPECT_NE(hash(noList), hash(emptyList));
  std::hash<ProfessionPack::Specialty> specialtyHash;
  // The same three texts with title and titleBn swapped; a hash that combined the fields without
  // regard to their order would give equal results.
  EXPECT_NE(specialtyHash({"a", "b", "c"}), specialtyHash({"a", "c", "b"}));
}

// The packs that ship with the library: all found through the resource bundle, every sector in
// order, and every term consistent with its pack.
TEST(ShippedProfessionPacks, EverySectorPackAndTheCorePackAreFoundAndConsistent) {
  const auto folder = ProfessionPack::folder();
  ASSERT_TRUE(folder);
  const auto catalog = ProfessionPack::catalog(folder);
  std::vector<std::string> expected(ProfessionPack::order.begin(), ProfessionPack::order.end());
  // Since catalog silently skips a pack it cannot load, comparing with the full order is what
  // reveals a missing or malformed sector file.
  ASSERT_EQ(ids(catalog), expected);

  // The core pack is not part of the catalog, so it is fetched separately and added to the list
  // for the shared checks.
  const auto core = ProfessionPack::load(ProfessionPack::coreID, folder);
  ASSERT_TRUE(core);
  EXPECT_EQ(core->id, ProfessionPack::coreID);
  EXPECT_FALSE(core->terms.empty());

  std::vector<ProfessionPack> all = catalog;
  all.push_back(*core);
  for (const auto& pack : all) {
    SCOPED_TRACE(pack.id);
    EXPECT_FALSE(pack.title.empty());
    EXPECT_TRUE(ScriptRuns::containsBengali(pack.titleBn));
    const bool isCore = pack.id == ProfessionPack::coreID;
    if (!isCore) {
      EXPECT_GE(pack.specialties.size(), 3u);
      EXPECT_GE(pack.terms.size(), 20u);
    }
    // insert returns true only for a new id, so a repeated specialty fails here, even in another
    // canonical spelling.
    Unicode::CanonicalTextSet specialtyIDs;
    for (const auto& specialty : pack.specialties) {
      EXPECT_TRUE(specialtyIDs.insert(specialty.id)) << specialty.id;
      EXPECT_TRUE(ScriptRuns::containsBengali(specialty.titleBn)) << specialty.id;
    }
    // This set compares bytes, unlike the canonical ones, so a term has to spell a specialty's id
    // exactly as the pack does for the final check to find it.
    std::set<std::string> used;
    Unicode::CanonicalTextSet seen;
    for (const auto& term : pack.terms) {
      SCOPED_TRACE(term.term);
      // Terms are lowercased first, so "Clause" and "clause" in one pack would count as a repeat.
      EXPECT_TRUE(seen.insert(Unicode::lowercased(term.term)));
      EXPECT_EQ(Unicode::trimWhitespace(term.term), term.term);
      if (term.bn) {
        const auto runs = ScriptRuns::split(*term.bn);
        // Without this, a bn that yields no runs would skip the loop below and pass unchecked.
        ASSERT_FALSE(runs.empty());
        for (const auto& run : runs) EXPECT_EQ(run.script, Script::bengali);
      }
      if (isCore) {
        // Core terms carry no list, so they fit whatever specialties are chosen.
        EXPECT_FALSE(term.specialties);
      } else if (term.specialties) {
        // A term with an empty list would fit no choice and could never be used.
        EXPECT_FALSE(term.specialties->empty());
        for (const auto& id : *term.specialties) {
          EXPECT_TRUE(specialtyIDs.contains(id)) << id;
          used.insert(id);
        }
      }
    }
    // Every specialty a user can pick brings terms of its own.
    for (const auto& specialty : pack.specialties) {
      EXPECT_TRUE(used.count(specialty.id)) << specialty.id;
    }
  }
}

}  // namespace
}  // namespace nelva
