// The history store: the file written after every change (exact bytes, owner-only), listing,
// filtering and searching, purging, failed writes that keep the change in memory, and a damaged
// history file kept aside instead of overwritten.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Dictation/HistoryStore.hpp"
#include "NelvaCore/Foundation/Diagnostics.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using testing::permissionsOf;
using testing::readFile;
using testing::TemporaryFolder;
using testing::writeFile;

// Runs the history store against a real file in a temporary folder and checks memory and disk
// separately. A change is made in memory first, then the whole list is written out, newest record
// first. If that write fails, the caller gets an exception but the change stays, and the next
// write that succeeds carries it to disk. An existing file is read when a store is created; one
// that can't be read in full is left alone until the first write, which moves it aside. Records
// made here get a fresh identifier, so two with equal texts and times remain two records.
HistoryRecord makeRecord(double created, std::string raw, std::string clean,
                         HistoryRecord::Status status = HistoryRecord::Status::inserted) {
  HistoryRecord record;
  record.id = makeUUID();
  record.created = Date{created};
  record.rawText = std::move(raw);
  record.cleanText = std::move(clean);
  record.status = status;
  record.cleaned = true;
  return record;
}

// Keeps the order of the records, so comparing the result with a list checks sorting as well as
// selection. The raw text serves as a short label for each record.
std::vector<std::string> rawTexts(const std::vector<HistoryRecord>& records) {
  std::vector<std::string> texts;
  for (const auto& record : records) texts.push_back(record.rawText);
  return texts;
}

// GoogleTest builds a new fixture for each test, so each one has its own temporary folder and
// finds no history file from another.
class HistoryStoreTest : public ::testing::Test {
 protected:
  // The fixture doesn't create the "Nelva" folder, so the first write has to make it.
  fs::path file() const { return temp.path() / "Nelva" / "history.json"; }
  // The store is constructed directly in the caller's variable, without a copy or a move. Opening
  // a second one on the same path stands for a restart of the program.
  InMemoryHistoryStore openStore(std::vector<HistoryRecord> records = {}) const {
    return InMemoryHistoryStore(std::move(records), file());
  }
  // Reads the disk and not a store, so it shows what was really written. A damaged file makes it
  // throw, which fails the test.
  std::vector<HistoryRecord> fileRecords() const {
    return JsonFields::decode<std::vector<HistoryRecord>>(JsonFields::parse(readFile(file())));
  }
  // Finds the moved files by the start of their name, as the rest differs from file to file. The
  // folder must exist, or the iterator throws, and the order of the names is unspecified.
  std::vector<std::string> asideFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("history.json.corrupt-", 0) == 0) names.push_back(name);
    }
    return names;
  }

  TemporaryFolder temp;
};

TEST_F(HistoryStoreTest, AnEmptyStoreListsNothingAndDeleteAllWritesAnEmptyArray) {
  InMemoryHistoryStore store = openStore();
  EXPECT_TRUE(store.recent(10, HistoryFilter::all()).empty());
  EXPECT_TRUE(store.search("ami", HistoryFilter::all(), 10).empty());
  EXPECT_FALSE(fs::exists(file()));  // reading writes nothing

  store.deleteAll();  // the missing folder is made at the first change
  EXPECT_EQ(readFile(file()), "[]");
  // The file can be read and written by its owner alone. The folder has the execute bit as well,
  // without which the owner couldn't enter it.
  EXPECT_EQ(permissionsOf(file()), 0600u);
  EXPECT_EQ(permissionsOf(file().parent_path()), 0700u);
}

TEST_F(HistoryStoreTest, TheFileHoldsTheExactBytesOfAMinimalRecord) {
  InMemoryHistoryStore store = openStore();
  HistoryRecord record = makeRecord(760000000.25, "ami", "Ami");
  // Given in small letters on purpose: the file and the record returned below both show capitals,
  // so the store converts the identifier when saving.
  record.id = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";
  record.cleaned = false;
  store.save(record);
  // The text has no spaces and no line break at the end, and a single record is still wrapped in
  // an array.
  EXPECT_EQ(readFile(file()),
            "[{\"cleanText\":\"Ami\",\"cleaned\":false,\"created\":760000000.25,"
            "\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"rawText\":\"ami\","
            "\"status\":\"inserted\",\"timings\":{\"steps\":{}}}]");
  // Ids are UUIDs: any letter case finds the record, which carries the canonical form.
  const auto found = store.record("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_TRUE(store.record("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
  // Text that isn't a UUID simply finds nothing when looked up, whereas saving such a record
  // throws.
  EXPECT_FALSE(store.record("not an id"));
}

TEST_F(HistoryStoreTest, TheFileIsNewestFirstAndReadsBackIntoANewStore) {
  const HistoryRecord old = makeRecord(100, "old", "Old");
  const HistoryRecord mid = makeRecord(200, "mid", "Mid");
  const HistoryRecord last = makeRecord(300, "new", "New");
  {
    // The save order is 200, 300, 100, so neither the order of saving nor its reverse gives the
    // expected list. The inner scope ends this store before the next one opens, which leaves the
    // file as the one source of the records.
    InMemoryHistoryStore store = openStore();
    store.save(mid);
    store.save(last);
    store.save(old);
  }
  EXPECT_EQ(rawTexts(fileRecords()), (std::vector<std::string>{"new", "mid", "old"}));
  const InMemoryHistoryStore reopened = openStore();
  EXPECT_EQ(reopened.recent(10, HistoryFilter::all()),
            (std::vector<HistoryRecord>{last, mid, old}));
}

TEST_F(HistoryStoreTest, RecentFiltersAndLimits) {
  HistoryRecord fixedOne = makeRecord(400, "fixed", "Fixed");
  fixedOne.fixedText = "";
  HistoryRecord bangla = makeRecord(300, "bangla", "Bangla");
  bangla.language = SpokenLanguage::bangla;
  const HistoryRecord cancelled =
      makeRecord(200, "cancelled", "Cancelled", HistoryRecord::Status::cancelled);
  const HistoryRecord plain = makeRecord(100, "plain", "Plain");
  // Handed over oldest first and without a file, so the order expected below must come from
  // sorting at creation.
  InMemoryHistoryStore store({plain, cancelled, bangla, fixedOne});

  struct Case {
    const char* name;
    int limit;
    HistoryFilter filter;
    std::vector<std::string> raw;
  };
  // The limit counts from the newest record: 2 out of four gives those at 400 and 300. Zero and
  // negative limits give an empty list, not an error and not everything.
  const Case cases[] = {
      {"all", 10, HistoryFilter::all(), {"fixed", "bangla", "cancelled", "plain"}},
      {"limit", 2, HistoryFilter::all(), {"fixed", "bangla"}},
      {"zero", 0, HistoryFilter::all(), {}},
      {"negative", -3, HistoryFilter::all(), {}},
      {"fixed", 10, HistoryFilter::fixed(), {"fixed"}},
      {"cancelled", 10, HistoryFilter::cancelled(), {"cancelled"}},
      {"bangla", 10, HistoryFilter::language(SpokenLanguage::bangla), {"bangla"}},
      {"english", 10, HistoryFilter::language(SpokenLanguage::english), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rawTexts(store.recent(c.limit, c.filter)), c.raw);
  }
}

TEST_F(HistoryStoreTest, SearchLooksInRawCleanAndFixedTextsIgnoringCase) {
  // The place name occurs in the clean text but not in the raw one, so a search through raw texts
  // alone would miss this record.
  HistoryRecord meeting = makeRecord(500, "meeting at five", "Meeting at Gulshan");
  HistoryRecord fixedOnly = makeRecord(400, "call rahim", "Call Rahim");
  fixedOnly.fixedText = "Call Karim in Banani";
  const HistoryRecord bangla = makeRecord(300, "আমি মোবাইল কিনব", "আমি মোবাইল কিনব।");
  const HistoryRecord lines = makeRecord(200, "first line\nsecond line", "First line");
  const HistoryRecord cancelled =
      makeRecord(100, "gulshan again", "Gulshan again", HistoryRecord::Status::cancelled);
  InMemoryHistoryStore store({meeting, fixedOnly, bangla, lines, cancelled});

  struct Case {
    const char* name;
    std::string query;
    HistoryFilter filter;
    std::vector<std::string> raw;
  };
  // Spaces, tabs and no-break spaces around the query are dropped, but a line break is kept; were
  // it dropped, the query would turn blank and list all five records. In the canonical row, U+09C7
  // followed by U+09BE is the two-part spelling of the single vowel sign U+09CB, so texts must be
  // normalised before they are compared. Cancelled records take part unless a filter excludes
  // them.
  const Case cases[] = {
      {"lower case finds a capital in the clean text only",
       "gulshan",
       HistoryFilter::all(),
       {"meeting at five", "gulshan again"}},
      {"spaces around the query",
       " \t GULSHAN\u00A0 ",
       HistoryFilter::all(),
       {"meeting at five", "gulshan again"}},
      {"only the fixed text holds it", "banani", HistoryFilter::all(), {"call rahim"}},
      {"the cancelled filter", "gulshan", HistoryFilter::cancelled(), {"gulshan again"}},
      {"canonical equivalence",
       "\u09AE\u09C7\u09BE\u09AC\u09BE\u0987\u09B2",
       HistoryFilter::all(),
       {"আমি মোবাইল কিনব"}},
      {"a line break is searched for", "\n", HistoryFilter::all(), {"first line\nsecond line"}},
      {"inner spaces stay", "at gulshan", HistoryFilter::all(), {"meeting at five"}},
      {"no match", "dhanmondi", HistoryFilter::all(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rawTexts(store.search(c.query, c.filter, 10)), c.raw);
  }
  // Two records match, at 500 and at 100, and the limit keeps the newer one.
  EXPECT_EQ(rawTexts(store.search("gulshan", HistoryFilter::all(), 1)),
            (std::vector<std::string>{"meeting at five"}));
  // A query of spaces and tabs is recent.
  for (const char* blank : {"", " ", "\t \u00A0"}) {
    SCOPED_TRACE(blank);
    // Filter and limit still apply to a blank query. The two calls take them in opposite order:
    // search ends with the limit, recent begins with it.
    EXPECT_EQ(store.search(blank, HistoryFilter::cancelled(), 5),
              store.recent(5, HistoryFilter::cancelled()));
    EXPECT_EQ(store.search(blank, HistoryFilter::all(), 3), store.recent(3, HistoryFilter::all()));
  }
}

TEST_F(HistoryStoreTest, PurgeKeepsRecordsCreatedAtTheDate) {
  // The three times lie just before, at and after the limit. The comparison is strict: 99.5 goes
  // and 100 stays.
  InMemoryHistoryStore store = openStore(
      {makeRecord(99.5, "before", "B"), makeRecord(100, "at", "A"), makeRecord(101, "after", "C")});
  store.purge(Date{100});
  EXPECT_EQ(rawTexts(store.recent(10, HistoryFilter::all())),
            (std::vector<std::string>{"after", "at"}));
  EXPECT_EQ(rawTexts(fileRecords()), (std::vector<std::string>{"after", "at"}));
}

TEST_F(HistoryStoreTest, SavingAnExistingIdReplacesTheWholeRecord) {
  HistoryRecord first = makeRecord(100, "first", "First");
  const HistoryRecord second = makeRecord(200, "second", "Second");
  InMemoryHistoryStore store = openStore({first, second});
  // The identifier stays the same while the date moves from 100 to 300, so the record must also
  // move from last to first. Overwriting it at its old position would break the newest-first
  // order.
  first.created = Date{300};
  first.rawText = "first again";
  first.language = SpokenLanguage::english;
  store.save(first);
  EXPECT_EQ(store.recent(10, HistoryFilter::all()), (std::vector<HistoryRecord>{first, second}));
  EXPECT_EQ(fileRecords(), (std::vector<HistoryRecord>{first, second}));
}

TEST_F(HistoryStoreTest, CorrectionsAndDeletionsAreWrittenAlsoForUnknownIds) {
  HistoryRecord record = makeRecord(100, "ami", "Ami");
  InMemoryHistoryStore store = openStore({record});
  store.setFixedText("Amar", record.id);
  EXPECT_EQ(store.record(record.id)->fixedText, "Amar");
  EXPECT_EQ(JsonFields::parse(readFile(file()))[0].at("fixedText"), "Amar");

  // Clearing a correction removes the key from the file instead of writing null.
  store.setFixedText(std::nullopt, record.id);
  EXPECT_FALSE(store.record(record.id)->fixedText);
  EXPECT_FALSE(JsonFields::parse(readFile(file()))[0].contains("fixedText"));

  // With the file gone, its return is proof that a write took place, although the identifier
  // matches no record.
  fs::remove(file());
  store.setFixedText("x", makeUUID());
  EXPECT_EQ(fileRecords(), (std::vector<HistoryRecord>{*store.record(record.id)}));
  fs::remove(file());
  // The same check for deletion: an unknown identifier removes nothing, yet the list is written
  // again. The underscore is there because delete is a C++ keyword.
  store.delete_(makeUUID());
  EXPECT_EQ(fileRecords().size(), 1u);
  store.delete_(record.id);
  EXPECT_EQ(readFile(file()), "[]");
  EXPECT_FALSE(store.record(record.id));
}

TEST_F(HistoryStoreTest, RecordsGivenAtCreationReplaceThoseOfTheFile) {
  HistoryRecord record = makeRecord(100, "from the file", "F");
  // A short-lived store puts two records on disk. The next one is given a changed version of the
  // first under the same identifier, and this version must win while "other" still comes from the
  // file.
  openStore({record}).save(makeRecord(50, "other", "O"));
  ASSERT_EQ(fileRecords().size(), 2u);
  record.rawText = "given";
  HistoryRecord unnamed = makeRecord(10, "no id", "N");
  // An identifier that is no UUID is quietly left out at creation, whereas save throws for it.
  unnamed.id = "42";
  const InMemoryHistoryStore store = openStore({record, unnamed});
  EXPECT_EQ(rawTexts(store.recent(10, HistoryFilter::all())),
            (std::vector<std::string>{"given", "other"}));
}

TEST_F(HistoryStoreTest, SaveRefusesARecordWithoutAUUID) {
  InMemoryHistoryStore store = openStore();
  HistoryRecord record = makeRecord(1, "a", "A");
  record.id = "not-a-uuid";
  // The check comes before any change, so the record reaches neither memory nor disk. This differs
  // from a failed write, which does keep the record in memory.
  EXPECT_THROW(store.save(record), std::invalid_argument);
  EXPECT_TRUE(store.recent(10, HistoryFilter::all()).empty());
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(HistoryStoreTest, AFailedWriteKeepsTheChangeInMemoryAndTheFileAsItWas) {
  InMemoryHistoryStore store = openStore();
  const HistoryRecord good = makeRecord(100, "good", "Good");
  store.save(good);
  const std::string before = readFile(file());

  HistoryRecord bad = makeRecord(200, "bad", "Bad");
  // Infinity can't be written as JSON. The file holds the whole list, so this one record blocks
  // the writing of all the others too.
  bad.timings.keyUpToInserted = std::numeric_limits<double>::infinity();
  // Encoding must be finished before the file is touched; otherwise the old content compared two
  // lines below would already be lost.
  EXPECT_THROW(store.save(bad), JsonEncodingError);
  EXPECT_EQ(store.record(bad.id), bad);
  EXPECT_EQ(readFile(file()), before);

  // Every later write fails the same way until the record is mended.
  EXPECT_THROW(store.setFixedText("x", good.id), JsonEncodingError);
  bad.timings.keyUpToInserted = 0.5;
  // Saving under the same identifier replaces the bad record, and the write that follows also
  // brings out the correction whose own call had thrown.
  store.save(bad);
  EXPECT_EQ(rawTexts(fileRecords()), (std::vector<std::string>{"bad", "good"}));
  // Index 1 is the good record, as the mended one is newer at 200 against 100.
  EXPECT_EQ(fileRecords()[1].fixedText, "x");
}

TEST_F(HistoryStoreTest, AFolderThatCannotBeMadeFailsTheChangeUntilItCanBe) {
  // A regular file takes the folder's name, so the folder can't be created. Opening the store
  // still succeeds; the error appears with the first change.
  writeFile(temp.path() / "Nelva", "a file where the folder should be");
  InMemoryHistoryStore store = openStore();
  const HistoryRecord first = makeRecord(1, "first", "First");
  // Also matches std::filesystem::filesystem_error, which derives from std::system_error.
  EXPECT_THROW(store.save(first), std::system_error);
  EXPECT_EQ(store.record(first.id), first);

  // The next successful write carries the earlier change as well.
  fs::remove(temp.path() / "Nelva");
  const HistoryRecord second = makeRecord(2, "second", "Second");
  store.save(second);
  EXPECT_EQ(fileRecords(), (std::vector<HistoryRecord>{second, first}));
}

TEST_F(HistoryStoreTest, ADamagedFileIsMovedAsideBeforeTheFirstWrite) {
  struct Case {
    const char* name;
    std::string content;
  };
  const HistoryRecord valid = makeRecord(100, "valid", "Valid");
  Json withoutSteps = Json::array();
  // emplace_back() adds a null element and returns a reference to it, which to_json then fills in
  // place.
  to_json(withoutSteps.emplace_back(), valid);
  withoutSteps[0]["timings"].erase("steps");
  // The first record here is intact and the second has a wrong capital in its status. One such
  // record makes the whole file count as damaged, so the good one isn't loaded either.
  Json twoWithOneBad = Json::array();
  to_json(twoWithOneBad.emplace_back(), valid);
  to_json(twoWithOneBad.emplace_back(), makeRecord(50, "b", "B"));
  twoWithOneBad[1]["status"] = "Inserted";
  // Covers the ways to be unreadable: a missing required key, a wrong value, broken syntax, and
  // valid JSON that isn't an array.
  const Case cases[] = {
      {"a record without steps", JsonFields::compact(withoutSteps)},
      {"one bad record among good ones", JsonFields::compact(twoWithOneBad)},
      {"not JSON", "[{\"id\": "},
      {"an object, not an array", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so the folder is emptied and the counters are set back.
    // Otherwise files moved aside by an earlier row would spoil the counts of one below.
    fs::remove_all(file().parent_path());
    fs::create_directories(file().parent_path());
    writeFile(file(), c.content);
    Diagnostics::resetCounts();

    InMemoryHistoryStore store = openStore();
    EXPECT_TRUE(store.recent(10, HistoryFilter::all()).empty());
    EXPECT_EQ(readFile(file()), c.content);  // creation and reading write nothing
    EXPECT_TRUE(asideFiles().empty());

    const HistoryRecord fresh = makeRecord(200, "fresh", "Fresh");
    store.save(fresh);
    const auto aside = asideFiles();
    // ASSERT stops here if nothing was moved, because the next line reads aside[0].
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(readFile(file().parent_path() / aside[0]), c.content);
    // Nothing is rescued from the damaged content, not even its valid records. They remain in the
    // moved file, which keeps its bytes unchanged.
    EXPECT_EQ(fileRecords(), (std::vector<HistoryRecord>{fresh}));
    EXPECT_EQ(Diagnostics::count("InMemoryHistoryStore", "damaged history file moved aside"), 1u);

    // Only once: later writes replace the new file as usual.
    store.save(makeRecord(300, "later", "Later"));
    EXPECT_EQ(asideFiles().size(), 1u);
  }
}

TEST_F(HistoryStoreTest, EachDamagedFileKeepsItsOwnName) {
  fs::create_directories(file().parent_path());
  writeFile(file(), "first damage");
  // deleteAll counts as a first write as well, so it moves the damaged file away before writing
  // the empty array.
  openStore().deleteAll();
  writeFile(file(), "second damage");
  // This second move comes right after the first, so the new name must differ even when hardly any
  // time has passed, or the earlier file would be replaced.
  openStore().deleteAll();
  std::set<std::string> contents;
  // Collects contents in a set because neither the names nor the order of the folder listing is
  // predictable.
  for (const auto& name : asideFiles()) contents.insert(readFile(file().parent_path() / name));
  EXPECT_EQ(contents, (std::set<std::string>{"first damage", "second damage"}));
  EXPECT_EQ(readFile(file()), "[]");
}

TEST_F(HistoryStoreTest, AMissingFileIsNoDamage) {
  // The counters are shared across the process, so what earlier tests recorded has to be cleared
  // before the total of zero means anything.
  Diagnostics::resetCounts();
  InMemoryHistoryStore store = openStore();
  store.save(makeRecord(1, "a", "A"));
  EXPECT_TRUE(asideFiles().empty());
  EXPECT_EQ(Diagnostics::total(), 0u);
}

TEST_F(HistoryStoreTest, RecordsWithTheSameTimeAreBothListed) {
  InMemoryHistoryStore store =
      openStore({makeRecord(100, "one", "One"), makeRecord(100, "two", "Two")});
  // The order of records with equal times isn't fixed by this test, so the texts are sorted before
  // comparing. What counts is that records are kept apart by identifier and not by time.
  auto texts = rawTexts(store.recent(10, HistoryFilter::all()));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "two"}));
}

TEST(InMemoryHistoryStore, WithoutAFileEverythingStaysInMemory) {
  InMemoryHistoryStore store;
  EXPECT_FALSE(store.fileURL());
  const HistoryRecord record = makeRecord(5, "ami", "Ami");
  store.save(record);
  store.setFixedText("Amra", record.id);
  // Neither "ami" nor "Ami" contains the query, so the match must come from the correction, with
  // case ignored.
  EXPECT_EQ(store.search("AMRA", HistoryFilter::fixed(), 5).size(), 1u);
  // The record was created at 5, before the given date, so it is removed.
  store.purge(Date{6});
  EXPECT_TRUE(store.recent(5, HistoryFilter::all()).empty());
}

TEST(InMemoryHistoryStore, ConcurrentCallersLoseNothing) {
  TemporaryFolder temp;
  const fs::path file = temp.path() / "history.json";
  InMemoryHistoryStore store({}, file);
  {
    // A jthread joins when it is destroyed, so the inner scope ends only after all saves are done
    // and the file can then be read without a race.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      // t is captured by value because the loop goes on changing it while the thread runs. The
      // store is captured by reference and outlives the threads.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 15; ++i) {
          // The times run from 0 to 14, 100 to 114 and so on up to 314, so no two are equal and
          // the newest-first order is unique. The comparison at the end depends on that.
          HistoryRecord record = makeRecord(t * 100 + i, "t" + std::to_string(t), "T");
          store.save(record);
          (void)store.search("t", HistoryFilter::all(), 5);
        }
      });
    }
  }
  const auto onDisk =
      JsonFields::decode<std::vector<HistoryRecord>>(JsonFields::parse(testing::readFile(file)));
  // Four threads with 15 saves each. Writes must follow the order of the changes, because a thread
  // writing an older list last would leave fewer than 60 on disk.
  EXPECT_EQ(onDisk.size(), 60u);
  // The limit of 100 lies above the 60 records, so the complete list in memory is compared with
  // the file.
  EXPECT_EQ(onDisk, store.recent(100, HistoryFilter::all()));
}

}  // namespace
}  // namespace nelva
