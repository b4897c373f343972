/*
 * Pins down how a dictionary of written forms and their sounds-like forms is edited, queried and
 * stored as JSON. The editing tests build a dictionary in memory, change it through its methods
 * and compare the entries left behind, so position and id count as much as text. The starter list
 * supplies known entries at known indexes for several of them. The file tests share a fixture with
 * one temporary folder and pass dictionaries through save and load, including the exceptions each
 * throws and the state the file is left in.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Text/PersonalDictionary.hpp"
#include "tests/Support/TestSupport.hpp"
#include "tests/Text/Spellings.hpp"

namespace nelva {
namespace {

using testing::TemporaryFolder;

// Two entries built from the same arguments get separate ids, so a test that needs a shared id
// copies it over afterwards. The defaults give an enabled user entry for both languages, which
// lets a call spell out only what its test is about.
DictionaryEntry entry(std::string written, std::vector<std::string> soundsLike = {},
                      EntryLanguage language = EntryLanguage::both,
                      EntrySource source = EntrySource::user, bool enabled = true) {
  return DictionaryEntry{.id = makeUUID(),
                         .written = std::move(written),
                         .soundsLike = std::move(soundsLike),
                         .language = language,
                         .source = source,
                         .enabled = enabled};
}

// Keeps list order and repeats, so comparing the result checks the position of entries as well as
// their presence.
std::vector<std::string> writtenForms(const std::vector<DictionaryEntry>& entries) {
  std::vector<std::string> forms;
  for (const auto& e : entries) forms.push_back(e.written);
  return forms;
}

// The entries keep the order and ids of the starter list, so tests can address Gulshan as index 1
// and new entries as index 6 onward.
PersonalDictionary starterDictionary() { return PersonalDictionary(PersonalDictionary::starter()); }

// ---- Starter entries

TEST(PersonalDictionaryStarter, HoldsTheShippedEntriesInOrder) {
  const auto& starter = PersonalDictionary::starter();
  // Has to stop the test on a mismatch, because the loop below uses the starter index on a table
  // of six rows and would read past its end.
  ASSERT_EQ(starter.size(), 6u);
  struct Row {
    const char* written;
    std::vector<std::string> soundsLike;
    EntryLanguage language;
  };
  const Row rows[] = {
      {"Banani", {"বনানী"}, EntryLanguage::both},     {"Gulshan", {"গুলশান"}, EntryLanguage::both},
      {"Motijheel", {"মতিঝিল"}, EntryLanguage::both}, {"bKash", {"bikash"}, EntryLanguage::both},
      {"Nagad", {}, EntryLanguage::english},          {"Daraz", {"দারাজ"}, EntryLanguage::both},
  };
  std::set<std::string> ids;
  for (std::size_t i = 0; i < starter.size(); ++i) {
    SCOPED_TRACE(rows[i].written);
    EXPECT_EQ(starter[i].written, rows[i].written);
    EXPECT_EQ(starter[i].soundsLike, rows[i].soundsLike);
    EXPECT_EQ(starter[i].language, rows[i].language);
    EXPECT_EQ(starter[i].source, EntrySource::shipped);
    EXPECT_TRUE(starter[i].enabled);
    // Canonicalising must change nothing, which shows that the id is already held in its canonical
    // spelling.
    EXPECT_EQ(canonicalUUID(starter[i].id), starter[i].id);
    ids.insert(starter[i].id);
  }
  // The set drops repeats, so six ids left from six entries means that they are all different.
  EXPECT_EQ(ids.size(), starter.size());
  // Built once: the ids stay what they were.
  EXPECT_EQ(PersonalDictionary::starter(), starter);
  EXPECT_TRUE(PersonalDictionary().entries.empty());
}

// ---- Editing

TEST(PersonalDictionaryAdd, MergesSoundsLikeFormsIntoTheSameWrittenForm) {
  PersonalDictionary dictionary;
  const DictionaryEntry first = dictionary.add(entry("Rahim", {"A"}, EntryLanguage::english));
  // The second add differs in all but the written form, yet only B is taken over. A is held
  // already, and the id, language, source and enabled flag of the existing entry win over those
  // passed in.
  const DictionaryEntry merged =
      dictionary.add(entry("Rahim", {"A", "B"}, EntryLanguage::bangla, EntrySource::fix, false));
  ASSERT_EQ(dictionary.entries.size(), 1u);
  // What add returns is the entry as it stands after merging, not the argument, whose id was
  // discarded.
  EXPECT_EQ(merged, dictionary.entries[0]);
  EXPECT_EQ(merged.id, first.id);
  EXPECT_EQ(merged.soundsLike, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(merged.language, EntryLanguage::english);
  EXPECT_EQ(merged.source, EntrySource::user);  // only a shipped entry changes its source
  EXPECT_TRUE(merged.enabled);

  // A written form that differs only in case starts an entry of its own, appended at the end.
  const DictionaryEntry other = dictionary.add(entry("rahim", {"C"}));
  EXPECT_EQ(dictionary.entries.size(), 2u);  // case counts
  EXPECT_EQ(other, dictionary.entries[1]);
  EXPECT_NE(other.id, first.id);
}

// The letter য় can be one code point or য followed by a nukta. The two are canonically equivalent
// but differ in bytes, so a plain string comparison would create a second entry for the same word.
TEST(PersonalDictionaryAdd, ComparesWrittenAndSoundsLikeFormsCanonically) {
  for (const auto& spelling : testing::bothSpellings) {
    SCOPED_TRACE(spelling.name);
    PersonalDictionary dictionary;
    dictionary.add(entry(testing::precomposedSpelling("জায়গা"), {"Jayga"}));
    // Of the three forms offered, "Jayga" is held already, so the list grows from one to three:
    // Jayga, jayga, জায়গা. Note that add accepts a sounds-like form equal to the written one,
    // whereas addFix drops it.
    const DictionaryEntry merged =
        dictionary.add(entry(spelling.spell("জায়গা"), {"jayga", "Jayga", spelling.spell("জায়গা")}));
    ASSERT_EQ(dictionary.entries.size(), 1u);
    EXPECT_EQ(merged.written, testing::precomposedSpelling("জায়গা"));  // the first spelling stays
    // "jayga" is another text; the second "Jayga" is already held in either spelling.
    EXPECT_EQ(merged.soundsLike.size(), 3u);
    EXPECT_EQ(merged.soundsLike[1], "jayga");
    // This compares bytes, so a new form must be stored in the spelling it came in, not
    // normalised.
    EXPECT_EQ(merged.soundsLike[2], spelling.spell("জায়গা"));
  }
}

// Only a held source of shipped gives way; user and fix stay whatever is added. The result matters
// later, because setShippedEnabled picks entries by source and no longer touches one that has
// become user or fix.
TEST(PersonalDictionaryAdd, AShippedEntryTakesTheSourceOfWhatIsAddedToIt) {
  struct Case {
    EntrySource held;
    EntrySource added;
    EntrySource result;
  };
  const Case cases[] = {
      {EntrySource::shipped, EntrySource::user, EntrySource::user},
      {EntrySource::shipped, EntrySource::fix, EntrySource::fix},
      {EntrySource::shipped, EntrySource::shipped, EntrySource::shipped},
      {EntrySource::user, EntrySource::fix, EntrySource::user},
      {EntrySource::fix, EntrySource::shipped, EntrySource::fix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(toString(c.held)) + " + " + std::string(toString(c.added)));
    PersonalDictionary dictionary({entry("Daraz", {}, EntryLanguage::both, c.held)});
    EXPECT_EQ(dictionary.add(entry("Daraz", {}, EntryLanguage::both, c.added)).source, c.result);
  }
}

TEST(PersonalDictionaryAddFix, StoresTheHeardFormUnlessItIsTheWrittenOne) {
  PersonalDictionary dictionary;
  // The written form comes first and the heard form second. When they are equal there is nothing
  // to learn from the heard one, so the entry is stored with an empty list.
  const DictionaryEntry same =
      dictionary.addFix("Quennavale", "Quennavale", EntryLanguage::english);
  EXPECT_TRUE(same.soundsLike.empty());
  EXPECT_EQ(same.source, EntrySource::fix);
  EXPECT_TRUE(same.enabled);
  EXPECT_EQ(same.language, EntryLanguage::english);
  EXPECT_EQ(canonicalUUID(same.id), same.id);

  const DictionaryEntry heard = dictionary.addFix("Karim", "kareem", EntryLanguage::both);
  EXPECT_EQ(heard.soundsLike, (std::vector<std::string>{"kareem"}));
  EXPECT_NE(heard.id, same.id);
  EXPECT_EQ(writtenForms(dictionary.entries), (std::vector<std::string>{"Quennavale", "Karim"}));

  // Canonically equal forms are the same form.
  EXPECT_TRUE(
      dictionary.addFix("জায়গা", testing::decomposedSpelling("জায়গা"), EntryLanguage::bangla)
          .soundsLike.empty());
}

// A fix for a written form already present merges just as add does. The six entries stay six,
// Gulshan keeps its id, its index and the language both although bangla is passed, and the heard
// form is appended after the existing one.
TEST(PersonalDictionaryAddFix, TurnsAStarterEntryIntoAFix) {
  PersonalDictionary dictionary = starterDictionary();
  const DictionaryEntry gulshan = dictionary.addFix("Gulshan", "গুলসান", EntryLanguage::bangla);
  EXPECT_EQ(dictionary.entries.size(), PersonalDictionary::starter().size());
  EXPECT_EQ(gulshan.id, PersonalDictionary::starter()[1].id);
  EXPECT_EQ(gulshan.source, EntrySource::fix);
  EXPECT_EQ(gulshan.soundsLike, (std::vector<std::string>{"গুলশান", "গুলসান"}));
  EXPECT_EQ(gulshan.language, EntryLanguage::both);
  EXPECT_EQ(dictionary.entries[1], gulshan);
}

// Merging leaves the enabled flag alone, so an entry that was switched off stays off even when a
// new fix teaches it another form.
TEST(PersonalDictionaryAddFix, DoesNotSwitchADisabledEntryBackOn) {
  PersonalDictionary dictionary(
      {entry("Karim", {}, EntryLanguage::both, EntrySource::user, false)});
  EXPECT_FALSE(dictionary.addFix("Karim", "kareem", EntryLanguage::both).enabled);
  EXPECT_FALSE(dictionary.entries[0].enabled);
}

TEST(PersonalDictionaryRemove, RemovesEveryEntryWithTheID) {
  DictionaryEntry a = entry("A");
  DictionaryEntry b = entry("B");
  DictionaryEntry c = entry("C");
  // The constructor takes the list as given, repeated ids included, which is how two entries can
  // share one.
  DictionaryEntry twin = entry("A again");
  twin.id = a.id;
  PersonalDictionary dictionary({a, b, twin, c});

  // An id that no entry has leaves the list unchanged.
  dictionary.remove(makeUUID());
  EXPECT_EQ(dictionary.entries.size(), 4u);
  dictionary.remove(a.id);
  EXPECT_EQ(writtenForms(dictionary.entries), (std::vector<std::string>{"B", "C"}));
  // The same UUID written in lower case.
  std::string lower = c.id;
  // The cast matters because std::tolower is undefined for negative values other than EOF, which a
  // signed char can hold.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  dictionary.remove(lower);
  EXPECT_EQ(writtenForms(dictionary.entries), (std::vector<std::string>{"B"}));
  // Text that is not a UUID matches nothing and raises no error, so B survives both calls.
  dictionary.remove("");
  dictionary.remove("not a uuid");
  EXPECT_EQ(dictionary.entries.size(), 1u);
}

// Entries are matched by id, not by written form, so the text itself can be edited. With a
// repeated id only the first match is replaced, while remove takes them all out.
TEST(PersonalDictionaryUpdate, ReplacesTheFirstEntryWithTheIDAndNeverAdds) {
  DictionaryEntry a = entry("A");
  DictionaryEntry twin = entry("A twin");
  twin.id = a.id;
  PersonalDictionary dictionary({entry("First"), a, twin});

  DictionaryEntry edited = a;
  edited.written = "Edited";
  edited.soundsLike = {"x"};
  edited.language = EntryLanguage::bangla;
  edited.enabled = false;
  dictionary.update(edited);
  EXPECT_EQ(dictionary.entries[1], edited);
  EXPECT_EQ(dictionary.entries[2], twin);

  // An update for an unknown id is dropped, so a late edit cannot bring back an entry that was
  // removed in the meantime.
  const PersonalDictionary before = dictionary;
  dictionary.update(entry("Stranger"));
  EXPECT_EQ(dictionary, before);
}

TEST(PersonalDictionaryShipped, SwitchesOnlyShippedEntries) {
  PersonalDictionary dictionary = starterDictionary();
  // The starter list fills indexes 0 to 5, so Karim lands at 6 and Off at 7; the checks below rely
  // on these positions.
  dictionary.add(entry("Karim"));
  dictionary.add(entry("Off", {}, EntryLanguage::both, EntrySource::fix, false));
  dictionary.setShippedEnabled(false);
  for (const auto& e : dictionary.entries) {
    SCOPED_TRACE(e.written);
    if (e.source == EntrySource::shipped) {
      EXPECT_FALSE(e.enabled);
    }
  }
  EXPECT_TRUE(dictionary.entries[6].enabled);
  EXPECT_FALSE(dictionary.entries[7].enabled);
  // With the six shipped entries off and Off disabled from the start, Karim is the only one left
  // to apply.
  EXPECT_EQ(writtenForms(dictionary.entriesFor(SpokenLanguage::english)),
            (std::vector<std::string>{"Karim"}));

  dictionary.setShippedEnabled(true);
  // Seven are the six starter entries plus Karim. Nagad is for English only and the other starter
  // entries are for both languages, so none is filtered out by language.
  EXPECT_EQ(dictionary.entriesFor(SpokenLanguage::english).size(), 7u);
  EXPECT_FALSE(dictionary.entries[7].enabled);
}

TEST(PersonalDictionaryEntriesFor, GivesEnabledEntriesWhoseLanguageApplies) {
  PersonalDictionary dictionary({
      entry("both"),
      entry("english", {}, EntryLanguage::english),
      entry("bangla", {}, EntryLanguage::bangla),
      entry("both off", {}, EntryLanguage::both, EntrySource::user, false),
      entry("english off", {}, EntryLanguage::english, EntrySource::user, false),
      entry("both again"),
  });
  // An entry for both languages shows up in either result, disabled ones in neither, and the list
  // order is kept.
  EXPECT_EQ(writtenForms(dictionary.entriesFor(SpokenLanguage::english)),
            (std::vector<std::string>{"both", "english", "both again"}));
  EXPECT_EQ(writtenForms(dictionary.entriesFor(SpokenLanguage::bangla)),
            (std::vector<std::string>{"both", "bangla", "both again"}));
}

TEST(PersonalDictionarySearch, FindsSubstringsOfAnyFormBlindToCase) {
  PersonalDictionary dictionary = starterDictionary();
  dictionary.add(
      entry("Gulshan Avenue", {"gulshan two"}, EntryLanguage::both, EntrySource::user, false));
  // Stored precomposed, so the search below in the other spelling succeeds only if forms are
  // compared canonically.
  dictionary.add(entry("Jayga", {testing::precomposedSpelling("জায়গা")}));
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  // Spaces and tabs around a query are dropped before matching. The Bengali query finds only
  // Gulshan, since Gulshan Avenue has no form in that script.
  const Case cases[] = {
      {"GULSH", {"Gulshan", "Gulshan Avenue"}},
      {" \tgulshan\t ", {"Gulshan", "Gulshan Avenue"}},
      {"গুলশা", {"Gulshan"}},
      {"BIKA", {"bKash"}},                              // only a sounds-like form holds it
      {"two", {"Gulshan Avenue"}},                      // disabled entries are found too
      {"an", {"Banani", "Gulshan", "Gulshan Avenue"}},  // listed once however many forms match
      {"nothing", {}},
      {"\n", {}},  // a line break is not trimmed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(writtenForms(dictionary.search(c.query)), c.found);
  }
  // A query with nothing left after trimming lists the whole dictionary in order, disabled entries
  // included.
  for (const char* everything : {"", "   ", "\t \t"}) {
    EXPECT_EQ(dictionary.search(everything), dictionary.entries) << "[" << everything << "]";
  }
  for (const auto& spelling : testing::bothSpellings) {
    SCOPED_TRACE(spelling.name);
    EXPECT_EQ(writtenForms(dictionary.search(spelling.spell("য়গা"))),
              (std::vector<std::string>{"Jayga"}));
  }
}

// ---- File

class PersonalDictionaryFile : public ::testing::Test {
 protected:
  // Nothing creates this file up front; a test has to save or write it first, and one relies on
  // its absence.
  std::filesystem::path path() const { return folder.path() / "dictionary.json"; }

  // The ids are fixed, unlike those from entry(), because one test compares the saved text
  // exactly. The two entries differ in source, language and enabled flag, and one has an empty
  // sounds-like list.
  static PersonalDictionary sample() {
    return PersonalDictionary({
        DictionaryEntry{.id = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                        .written = "Gulshan",
                        .soundsLike = {"গুলশান", "gulshn"},
                        .language = EntryLanguage::both,
                        .source = EntrySource::shipped,
                        .enabled = true},
        DictionaryEntry{.id = "0B5E2A8C-1D3F-4E6A-9B7C-8D9E0F1A2B3C",
                        .written = "Nagad",
                        .soundsLike = {},
                        .language = EntryLanguage::english,
                        .source = EntrySource::fix,
                        .enabled = false},
    });
  }

  // GoogleTest builds a new fixture object for each test, so this member is constructed afresh and
  // tests do not share a folder.
  TemporaryFolder folder;
};

TEST_F(PersonalDictionaryFile, IsWrittenPrettyWithSortedKeys) {
  // The comparison is byte for byte: two-space indents, Bengali text unescaped, an empty list kept
  // on one line and no newline at the end.
  sample().save(path());
  EXPECT_EQ(testing::readFile(path()),
            "{\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"enabled\": true,\n"
            "      \"id\": \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\n"
            "      \"language\": \"both\",\n"
            "      \"soundsLike\": [\n"
            "        \"গুলশান\",\n"
            "        \"gulshn\"\n"
            "      ],\n"
            "      \"source\": \"shipped\",\n"
            "      \"written\": \"Gulshan\"\n"
            "    },\n"
            "    {\n"
            "      \"enabled\": false,\n"
            "      \"id\": \"0B5E2A8C-1D3F-4E6A-9B7C-8D9E0F1A2B3C\",\n"
            "      \"language\": \"english\",\n"
            "      \"soundsLike\": [],\n"
            "      \"source\": \"fix\",\n"
            "      \"written\": \"Nagad\"\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST_F(PersonalDictionaryFile, SavedDictionariesLoadEqual) {
  const PersonalDictionary dictionaries[] = {sample(), starterDictionary(), PersonalDictionary()};
  for (const auto& dictionary : dictionaries) {
    // The same path is saved over each time. The empty dictionary follows the longer starter one,
    // so text left over from the earlier save would spoil the load.
    dictionary.save(path());
    EXPECT_EQ(PersonalDictionary::load(path()), dictionary);
  }
}

TEST_F(PersonalDictionaryFile, ReadsEmptyEntriesAndIgnoresOtherKeys) {
  testing::writeFile(path(), R"({"entries": [], "version": 3})");
  EXPECT_EQ(PersonalDictionary::load(path()), PersonalDictionary());
}

// The error path names the faulty key, with an index inside the array, and is empty when the
// document as a whole is at fault. Names of enum values are case-sensitive: "Bangla" in the second
// entry fails as entries[1].language.
TEST_F(PersonalDictionaryFile, ContentThatDoesNotDecodeThrowsNamingWhere) {
  const std::string goodEntry =
      R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","written":"A","soundsLike":[],)"
      R"("language":"both","source":"user","enabled":true})";
  struct Case {
    const char* name;
    std::string content;
    std::string path;  // where the decoder says the fault is
  };
  const Case cases[] = {
      {"empty object", "{}", "entries"},
      {"not JSON", "{\"entries\": [", ""},
      {"empty file", "", ""},
      {"array at the top", "[]", ""},
      {"entries not an array", R"({"entries": {}})", "entries"},
      {"bad language",
       "{\"entries\": [" + goodEntry + "," +
           R"({"id":"0B5E2A8C-1D3F-4E6A-9B7C-8D9E0F1A2B3C","written":"B",)"
           R"("soundsLike":[],"language":"Bangla","source":"user","enabled":true})" +
           "]}",
       "entries[1].language"},
      {"missing soundsLike",
       R"({"entries": [{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",)"
       R"("written":"A","language":"both","source":"user","enabled":true}]})",
       "entries[0].soundsLike"},
      {"not UTF-8", "{\"entries\": [], \"x\": \"\xFF\"}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::writeFile(path(), c.content);
    // Starts with known content, so the check after the catch shows that a throwing load leaves
    // the variable it was meant for as it was.
    PersonalDictionary kept = sample();
    try {
      kept = PersonalDictionary::load(path());
      // Reached only when load returns instead of throwing; without it, wrongly accepted content
      // could go unnoticed here.
      ADD_FAILURE() << "loaded";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.path);
    }
    EXPECT_EQ(kept, sample());
    EXPECT_EQ(testing::readFile(path()), c.content);  // the file is left as it was
  }
}

TEST_F(PersonalDictionaryFile, AFileThatCannotBeReadThrowsTheFileSystemError) {
  EXPECT_THROW(PersonalDictionary::load(path()), std::system_error);
  // Now the path exists but is a directory, so opening or reading it must fail with the same
  // exception type as a missing file.
  std::filesystem::create_directory(path());
  EXPECT_THROW(PersonalDictionary::load(path()), std::system_error);
}

TEST_F(PersonalDictionaryFile, AFailedSaveLeavesTheEarlierFileWhole) {
  sample().save(path());
  const std::string before = testing::readFile(path());

  PersonalDictionary broken = sample();
  // An id that is no UUID makes the encoding fail, which must happen without harm to the file
  // already saved.
  broken.entries[1].id = "not a uuid";
  EXPECT_THROW(broken.save(path()), JsonEncodingError);
  EXPECT_EQ(testing::readFile(path()), before);

  // Saving does not create missing parent folders; it reports the failure instead.
  EXPECT_THROW(sample().save(folder.path() / "missing" / "dictionary.json"), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "missing"));

  // Nothing but the file itself is left in the folder.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& item : std::filesystem::directory_iterator(folder.path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace nelva
