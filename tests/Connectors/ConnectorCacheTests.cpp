/*
 * Checks the on-disk cache that keeps JSON values by name in one folder per connector. Each test
 * works on a fresh temporary folder, writes values through the cache or places files by hand, and
 * reads them back as typed values. The two directions fail differently: a read that cannot give a
 * value returns nothing, while a write that cannot be done throws. The tests also cover file
 * permissions, names that would leave the folder, and several threads writing one name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "NelvaCore/Connectors/ConnectorCache.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// A cached value of the kind the connectors keep: names and a date.
struct Snapshot {
  std::string name;
  Date builtAt;
  std::vector<std::string> emails;
  // Lets a test compare a whole value read from disk with the one written.
  bool operator==(const Snapshot&) const = default;
};

void to_json(Json& json, const Snapshot& value) {
  json = Json::object();
  JsonFields::set<std::string>(json, "name", value.name);
  // The date is stored as text in whole seconds, so a fraction does not survive a round trip.
  JsonFields::set<JsonForms::ISODate>(json, "builtAt", value.builtAt);
  JsonFields::set<std::vector<std::string>>(json, "emails", value.emails);
}

// All three fields are required, so a missing or mistyped one fails the decoding, and the cache
// then reads the file as nothing.
void from_json(const Json& json, Snapshot& value) {
  value = Snapshot{JsonFields::required<std::string>(json, "name"),
                   JsonFields::required<JsonForms::ISODate>(json, "builtAt"),
                   JsonFields::required<std::vector<std::string>>(json, "emails")};
}

// 2026-03-11T09:30:00Z
const Date morning = *Date::fromISO8601("2026-03-11T09:30:00Z");

// The folder must be declared before the cache, since members are built in declaration order and
// the cache's initialiser uses the folder's path. The cache points at a subfolder that does not
// exist yet, which lets a test see when it is made.
class ConnectorCacheTest : public ::testing::Test {
 protected:
  TemporaryFolder folder_;
  ConnectorCache cache_{folder_.path() / "Connectors"};
  // Where a value is expected on disk, for tests that inspect a file or plant one without going
  // through write.
  fs::path file(ConnectorID id, const std::string& name) const {
    return cache_.folder(id) / (name + ".json");
  }
};

TEST_F(ConnectorCacheTest, FolderIsTheRawValueAndNothingIsMadeUntilAWrite) {
  EXPECT_EQ(cache_.folder(ConnectorID::googleCalendar),
            folder_.path() / "Connectors" / "googleCalendar");
  EXPECT_FALSE(cache_.hasData(ConnectorID::googleCalendar));
  // Asking for a path or for hasData must not create anything.
  EXPECT_FALSE(fs::exists(folder_.path() / "Connectors"));
}

TEST_F(ConnectorCacheTest, WriteMakesPrivateFoldersAndFilesAndReplaces) {
  cache_.write(Snapshot{"Rafi", morning, {"rafi@example.com"}}, "people",
               ConnectorID::googleCalendar);
  // Owner access only, for both folder levels and for the file, as cached values can hold names
  // and addresses.
  EXPECT_EQ(testing::permissionsOf(folder_.path() / "Connectors"), 0700u);
  EXPECT_EQ(testing::permissionsOf(cache_.folder(ConnectorID::googleCalendar)), 0700u);
  EXPECT_EQ(testing::permissionsOf(file(ConnectorID::googleCalendar, "people")), 0600u);
  // The keys come out in alphabetical order, not in the order to_json sets them.
  EXPECT_EQ(testing::readFile(file(ConnectorID::googleCalendar, "people")),
            R"({"builtAt":"2026-03-11T09:30:00Z","emails":["rafi@example.com"],"name":"Rafi"})");
  cache_.write(Snapshot{"Nadia", morning, {}}, "people", ConnectorID::googleCalendar);
  EXPECT_EQ(cache_.read<Snapshot>("people", ConnectorID::googleCalendar),
            (Snapshot{"Nadia", morning, {}}));
  EXPECT_EQ(fs::directory_iterator(cache_.folder(ConnectorID::googleCalendar))->path().filename(),
            "people.json");
}

// The fraction is cut, not rounded: 09:30:00.75 comes back as 09:30:00, where rounding would give
// 09:30:01.
TEST_F(ConnectorCacheTest, DatesComeBackToTheSecond) {
  cache_.write(Snapshot{"x", morning + 0.75, {}}, "events", ConnectorID::outlookCalendar);
  EXPECT_EQ(cache_.read<Snapshot>("events", ConnectorID::outlookCalendar)->builtAt, morning);
}

TEST_F(ConnectorCacheTest, OnlyTheWholeSecondZFormReads) {
  struct Case {
    const char* date;
    bool reads;
  };
  const Case cases[] = {{"2026-03-11T09:30:00Z", true},       {"2026-03-11T09:30:00.500Z", false},
                        {"2026-03-11T09:30:00+00:00", false}, {"2026-03-11T09:30:00z", false},
                        {"2026-03-11t09:30:00Z", false},      {"2026-03-11 09:30:00Z", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    // The file is planted by hand, because write would produce just the accepted form; its folder
    // must then be made here first.
    fs::create_directories(cache_.folder(ConnectorID::gmail));
    testing::writeFile(file(ConnectorID::gmail, "meeting-X"),
                       std::string(R"({"name":"n","emails":[],"builtAt":")") + c.date + "\"}");
    EXPECT_EQ(cache_.read<Snapshot>("meeting-X", ConnectorID::gmail).has_value(), c.reads);
  }
  // The strict reading ends with the read: the same text decodes leniently outside the cache.
  EXPECT_TRUE(JsonFields::decode<Snapshot>(
                  Json::parse(R"({"name":"n","emails":[],"builtAt":"2026-03-11T09:30:00.5Z"})"))
                  .name == "n");
}

TEST_F(ConnectorCacheTest, MissingOrBadFilesReadAsNothing) {
  EXPECT_FALSE(cache_.read<Snapshot>("never", ConnectorID::notion).has_value());
  fs::create_directories(cache_.folder(ConnectorID::notion));
  testing::writeFile(file(ConnectorID::notion, "broken"), "{not json");
  EXPECT_FALSE(cache_.read<Snapshot>("broken", ConnectorID::notion).has_value());
  // This one is valid JSON, but the name is a number and the other fields are missing, so it fails
  // in decoding and not in parsing.
  testing::writeFile(file(ConnectorID::notion, "other"), R"({"name":1})");
  EXPECT_FALSE(cache_.read<Snapshot>("other", ConnectorID::notion).has_value());
}

TEST_F(ConnectorCacheTest, ClearRemovesTheFolderAndIgnoresAMissingOne) {
  EXPECT_NO_THROW(cache_.clear(ConnectorID::slack));
  EXPECT_FALSE(cache_.hasData(ConnectorID::slack));
  cache_.write(std::vector<std::string>{"a"}, "meeting-1", ConnectorID::slack);
  EXPECT_TRUE(cache_.hasData(ConnectorID::slack));
  cache_.clear(ConnectorID::slack);
  EXPECT_FALSE(cache_.hasData(ConnectorID::slack));
  EXPECT_FALSE(cache_.read<std::vector<std::string>>("meeting-1", ConnectorID::slack));
  // hasData asks whether the folder exists, so an empty one counts as data.
  fs::create_directories(cache_.folder(ConnectorID::slack));
  EXPECT_TRUE(cache_.hasData(ConnectorID::slack));
}

// An empty name, a dot name or one with a slash could point at something other than a file
// directly in the connector's folder. write refuses it with an exception, while read treats it
// like a missing file.
TEST_F(ConnectorCacheTest, ANameStaysOneFileOfItsFolder) {
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(cache_.write(std::string("x"), name, ConnectorID::gmail), std::invalid_argument);
    EXPECT_FALSE(cache_.read<std::string>(name, ConnectorID::gmail).has_value());
  }
  EXPECT_FALSE(fs::exists(folder_.path() / "escape.json"));
}

TEST_F(ConnectorCacheTest, AFailedWriteLeavesTheEarlierFileWhole) {
  cache_.write(Snapshot{"kept", morning, {}}, "people", ConnectorID::googleCalendar);
  // A NaN date has no text form, so encoding fails, and it must do so before the file already on
  // disk is touched.
  EXPECT_THROW(
      cache_.write(Snapshot{"lost", Date{std::nan("")}, {}}, "people", ConnectorID::googleCalendar),
      JsonEncodingError);
  EXPECT_EQ(cache_.read<Snapshot>("people", ConnectorID::googleCalendar)->name, "kept");
  // A file where the folder should be: the write reports it.
  testing::writeFile(folder_.path() / "Connectors" / "gmail", "");
  // The first write has already made the Connectors folder, so a plain file can stand in the way
  // there and making the connector's folder fails.
  EXPECT_THROW(cache_.write(std::string("x"), "events", ConnectorID::gmail), std::system_error);
}

// Each thread writes 500 copies of its own letter, so the four compete for one file with different
// content.
TEST_F(ConnectorCacheTest, ConcurrentWritersOfOneNameLeaveOneWholeFile) {
  std::vector<std::jthread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this, t] {
      for (int i = 0; i < 20; ++i) {
        cache_.write(Snapshot{std::string(500, static_cast<char>('a' + t)), morning, {}}, "people",
                     ConnectorID::googleCalendar);
        // Another thread may be replacing the file at this moment; the read must still find one
        // complete value, the old or the new.
        EXPECT_TRUE(cache_.read<Snapshot>("people", ConnectorID::googleCalendar).has_value());
      }
    });
  }
  // Destroying a jthread joins it, so all writes are finished before the final read.
  writers.clear();
  const auto last = cache_.read<Snapshot>("people", ConnectorID::googleCalendar);
  ASSERT_TRUE(last.has_value());
  // Which thread wrote last is not fixed, so the length is checked and not the letter.
  EXPECT_EQ(last->name.size(), 500u);
}

}  // namespace
}  // namespace nelva
