#include <gtest/gtest.h>

#include <limits>

#include "NelvaCore/Meetings/Records/ChunkStoreEntry.hpp"

namespace nelva {
namespace {

TEST(ChunkStoreEntry, JsonKeysAreTheFieldNames) {
  const ChunkStoreEntry entry{
      .index = 7, .start = 56, .duration = 8.25, .tracks = {MeetingTrack::me, MeetingTrack::them}};
  EXPECT_EQ(JsonFields::compact(Json(entry)),
            R"({"duration":8.25,"index":7,"start":56.0,"tracks":["me","them"]})");
  EXPECT_EQ(Json(entry).get<ChunkStoreEntry>(), entry);
  EXPECT_EQ(
      JsonFields::parse(R"({"duration":8,"index":0,"start":0,"tracks":[]})").get<ChunkStoreEntry>(),
      (ChunkStoreEntry{.duration = 8}));
}

TEST(ChunkStoreEntry, StrictReadingAndWriting) {
  struct Case {
    const char* json;
    const char* key;
  };
  const Case cases[] = {
      {R"({"duration":8,"start":0,"tracks":[]})", "index"},
      {R"({"duration":8,"index":1.5,"start":0,"tracks":[]})", "index"},
      {R"({"duration":8,"index":1,"start":"0","tracks":[]})", "start"},
      {R"({"duration":8,"index":1,"start":0,"tracks":["us"]})", "tracks[0]"},
      // A number beyond the double range is refused as soon as the text is read.
      {R"({"duration":1e999,"index":1,"start":0,"tracks":[]})", ""},
      {R"({"duration":8,"index":1,"start":0,"tracks":null})", "tracks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      JsonFields::decode<ChunkStoreEntry>(JsonFields::parse(c.json));
      ADD_FAILURE() << "read";
    } catch (const JsonDecodingError& error) {
      EXPECT_EQ(error.path(), c.key);
    }
  }
  const ChunkStoreEntry notFinite{.start = std::numeric_limits<double>::quiet_NaN()};
  EXPECT_THROW({ Json json = notFinite; }, JsonEncodingError);
}

}  // namespace
}  // namespace nelva
