// Chunk and section prompts without a model: the span words of the chunk system text, reading
// a chunk reply, reading a section selection, and the section sizes.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Notes/NotesWriter.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

// Loaded during static initialization, before any test runs. It is const, so a caller that needs
// other span words works on a copy.
const std::string shortSystem =
    testing::readFile(testing::fixturePath("NotesPrompts/chunk-system-short.txt"));

// Swaps only the first match of the span phrase and leaves the rest of the prompt as it is, so a
// comparison with the result checks the whole text. The fixture must contain the phrase: otherwise
// find returns npos and replace throws std::out_of_range.
std::string withSpan(const std::string& span) {
  std::string system = shortSystem;
  const std::string shortSpan = "about 30 seconds";
  system.replace(system.find(shortSpan), shortSpan.size(), span);
  return system;
}

TEST(NotesChunkSystem, SpanWordsFollowTheWindow) {
  struct Case {
    double window;
    std::string span;
  };
  // Windows up to 60 s share the seconds wording. Above that the span is window / 60 rounded to
  // the nearest whole minute, halves upward: 89.9 / 60 is 1.498 and gives 1, 90 / 60 is 1.5 and
  // gives 2, 150 / 60 is 2.5 and gives 3. The word "minutes" stays plural even for 1.
  const Case cases[] = {
      {30, "about 30 seconds"},   {60, "about 30 seconds"}, {61, "about 1 minutes"},
      {89.9, "about 1 minutes"},  {90, "about 2 minutes"},  {180, "about 3 minutes"},
      {149.9, "about 2 minutes"}, {150, "about 3 minutes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    EXPECT_EQ(NotesWriter::chunkSystem(c.window), withSpan(c.span));
  }
  // An infinite window has no minute count to print, so an exception is expected here, not a text.
  EXPECT_THROW(NotesWriter::chunkSystem(std::numeric_limits<double>::infinity()),
               std::invalid_argument);
}

// Pastes raw JSON between the brackets without escaping or checking it. Callers put the commas
// between several notes themselves.
std::string chunkReply(const std::string& notes) { return "{\"notes\":[" + notes + "]}"; }

TEST(NotesParseChunk, ReadsKindTextTimeOwnerAndDue) {
  // The chunk runs from 740 s (12:20) to 770 s (12:50), with lines spoken at 742, 756 and 761. In
  // these raw strings \n is a JSON escape, so the first text really ends in a newline that has to
  // be trimmed.
  const auto items = NotesWriter::parseChunk(
      chunkReply(
          R"({"kind":"action","text":"  Send the quote \n","time":"12:35","owner":" Rahim ","due":"Friday"},)"
          R"({"kind":"Decision","text":"Go with plan B","time":"[12:40]","owner":"","due":""},)"
          R"({"kind":"question","text":"Who pays?","time":"12:59","owner":"n/a","due":"none"},)"
          R"({"kind":"point","text":"Budget fixed","time":"99:00","owner":"","due":""})"),
      740, 770, {742, 756, 761});
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].kind, NoteKind::action);
  EXPECT_EQ(items[0].text, "Send the quote");
  EXPECT_EQ(items[0].owner, "Rahim");
  EXPECT_EQ(items[0].due, "Friday");
  EXPECT_EQ(items[0].time, 756);  // 755 snapped to the nearest line start
  EXPECT_FALSE(items[0].done);
  // Only the exact lower-case words name a kind.
  EXPECT_EQ(items[1].kind, NoteKind::summary);
  // An empty string, "n/a" and "none" all count as no value; the last two are tried on the
  // question note below.
  EXPECT_EQ(items[1].owner, std::nullopt);
  EXPECT_EQ(items[1].due, std::nullopt);
  EXPECT_EQ(items[2].kind, NoteKind::question);
  EXPECT_EQ(items[2].owner, std::nullopt);
  EXPECT_EQ(items[2].due, std::nullopt);
  // 99:00 lies outside the chunk: the first line's time.
  EXPECT_EQ(items[3].time, 742);
  for (const auto& item : items) {
    // The reply carries no ids, so parseChunk has to supply them, and each must be a readable
    // UUID.
    EXPECT_TRUE(canonicalUUID(item.id).has_value()) << item.id;
  }
  EXPECT_NE(items[0].id, items[1].id);
}

TEST(NotesParseChunk, TimesOutsideTheChunkOrUnreadableTakeTheFirstLine) {
  struct Case {
    // Held as Json so that a case can be a number or null as well as a string.
    Json time;
    double expected;
  };
  // Chunk 100 to 130, lines at 101 and 200 (200 lies far from everything said).
  const Case cases[] = {
      {"01:39", 101},  // 99 s: within a second of the start, snapped to 101
      {"01:38", 101},  // 98 s: outside, the first line
      {"02:11", 101},  // 131 s: within a second of the end, snapped to 101 (30 s away)
      {"02:12", 101},  // 132 s: outside
      {"soon", 101},  {42, 101}, {Json(), 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.dump());
    Json note{{"kind", "point"}, {"text", "x"}, {"owner", ""}, {"due", ""}};
    // The null case leaves the key out altogether, so it tries a note without a time and not one
    // whose time is null.
    if (!c.time.is_null()) note["time"] = c.time;
    const auto items =
        NotesWriter::parseChunk(Json{{"notes", {note}}}.dump(), 100, 130, {101, 200});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].time, c.expected);
  }
  // Without spoken lines the chunk's start stands in, and nothing is snapped.
  const auto items = NotesWriter::parseChunk(
      chunkReply(R"({"kind":"point","text":"x","time":"9:00"})"), 100, 130, {});
  ASSERT_EQ(items.size(), 1u);
  // 9:00 is 540 s, far past the end at 130. With no line to fall back on, the result is 100, where
  // the cases above gave the first line's 101.
  EXPECT_EQ(items[0].time, 100);
}

TEST(NotesParseChunk, DropsNotesWithoutTextAndRepliesWithoutNotes) {
  // Text that is not JSON, "notes" of the wrong type and a missing "notes" all give an empty list
  // without throwing.
  EXPECT_TRUE(NotesWriter::parseChunk("no json", 0, 30, {1}).empty());
  EXPECT_TRUE(NotesWriter::parseChunk(R"({"notes":"none"})", 0, 30, {1}).empty());
  EXPECT_TRUE(NotesWriter::parseChunk(R"({"items":[]})", 0, 30, {1}).empty());
  // An element that is not an object spoils the whole list.
  EXPECT_TRUE(NotesWriter::parseChunk(R"({"notes":[{"text":"a"},"b"]})", 0, 30, {1}).empty());
  // Blank text, a number as text and a missing text each drop only their own note; the good one
  // after them is still read. It has no kind, which makes it a summary.
  const auto items = NotesWriter::parseChunk(
      chunkReply(R"({"text":"  "},{"text":7},{"kind":"action"},{"text":"kept"})"), 0, 30, {1});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "kept");
  EXPECT_EQ(items[0].kind, NoteKind::summary);
}

TEST(NotesParseChunk, KeepsTheNotesOfACutReplyBeforeTheCut) {
  // The reply stops inside the second note's text, with string, object and list all left open. The
  // finished first note is returned, and the half-read "Sec" is not passed on as a note.
  const auto items = NotesWriter::parseChunk(
      R"({"notes":[{"kind":"point","text":"First","time":"00:05","owner":"","due":""},{"kind":"action","text":"Sec)",
      0, 30, {5});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "First");
}

// The reply counts positions from 1 and the result holds indexes from 0, so a pick of 2 comes back
// as 1. The result is sorted and free of duplicates.
TEST(NotesParseSelection, NamesEachValidPositionOnceInOrder) {
  struct Case {
    const char* name;
    std::string reply;
    std::size_t count;
    std::optional<std::vector<std::size_t>> expected;
  };
  // With five notes, positions 1 to 5 are valid. A whole float such as 4.0 counts (index 3), and
  // so does "+2" (index 1), but "2.0", "0x1" and text with spaces around the digits do not. A bad
  // entry is passed over without spoiling the others: the 2 after the oversized numbers still
  // gives 1. An empty vector means a "keep" list was found but named no valid note; nullopt means
  // there was no such list.
  const Case cases[] = {
      {"plain", R"({"keep":[2]})", 3, std::vector<std::size_t>{1}},
      {"text and number name one note", R"({"keep":["3",3,0,99,3]})", 5,
       std::vector<std::size_t>{2}},
      {"sorted", R"({"keep":[5,1,3]})", 5, std::vector<std::size_t>{0, 2, 4}},
      {"signs", R"({"keep":["+2","-1"," 4","4 ","0x1"]})", 5, std::vector<std::size_t>{1}},
      {"fractions and others passed over", R"({"keep":[1.5,"2.0",{"n":3},[4],true,null,4.0]})", 5,
       std::vector<std::size_t>{3}},
      {"numbers beyond 64 bits passed over",
       R"({"keep":[18446744073709551616,"99999999999999999999",-9223372036854775809,1e300,2]})", 5,
       std::vector<std::size_t>{1}},
      {"largest integers are out of range",
       R"({"keep":[9223372036854775807,"-9223372036854775808"]})", 5, std::vector<std::size_t>{}},
      {"empty", R"({"keep":[]})", 5, std::vector<std::size_t>{}},
      {"keep not an array", R"({"keep":2})", 5, std::nullopt},
      {"no keep", R"({"drop":[1]})", 5, std::nullopt},
      {"no object", "1, 2", 5, std::nullopt},
      {"no notes shown", R"({"keep":[1]})", 0, std::vector<std::size_t>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NotesWriter::parseSelection(c.reply, c.count), c.expected);
  }
}

// Builds one chunk per count. The items of a chunk are copies of a single note and share its id,
// and chunk number and times keep their defaults, so this suits only code that counts items.
std::vector<ChunkNotes> chunksWithItems(std::initializer_list<std::size_t> counts) {
  std::vector<ChunkNotes> chunks;
  for (std::size_t count : counts) {
    ChunkNotes chunk;
    chunk.items.assign(count, NoteItem{.id = makeUUID(), .text = "x"});
    chunks.push_back(chunk);
  }
  return chunks;
}

TEST(NotesSections, AreUsedFromSixtyItemsOn) {
  // Items are summed over all chunks: 20 + 20 + 19 is 59 and stays below the limit, one more
  // reaches it. A chunk without items adds nothing.
  EXPECT_FALSE(NotesWriter::useSections(chunksWithItems({20, 20, 19})));
  EXPECT_TRUE(NotesWriter::useSections(chunksWithItems({20, 20, 20})));
  EXPECT_TRUE(NotesWriter::useSections(chunksWithItems({0, 61})));
  EXPECT_FALSE(NotesWriter::useSections({}));
}

TEST(NotesSections, SizeIsAboutTenMinutesOfWindows) {
  struct Case {
    double window;
    std::int64_t expected;
  };
  // The size is 600 / window, rounded and kept within 1 to 600. A window of 180 gives 3.33, so 3;
  // 0.5 would give 1200 and is held at 600; infinity would give 0 and is raised to 1. Zero,
  // negative and NaN windows take the upper bound.
  const Case cases[] = {
      {30, 20},
      {180, 3},
      {600, 1},
      {1200, 1},
      {400, 2},  // 1.5 rounds up
      {0.5, 600},
      {1, 600},
      {0, 600},
      {-5, 600},
      {240, 3},  // 2.5 rounds up
      {std::numeric_limits<double>::quiet_NaN(), 600},
      {std::numeric_limits<double>::infinity(), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    EXPECT_EQ(NotesWriter::sectionSize(c.window), c.expected);
  }
  // Without an argument the result equals that of a 30 s window.
  EXPECT_EQ(NotesWriter::sectionSize(), 20);
}

}  // namespace
}  // namespace nelva
