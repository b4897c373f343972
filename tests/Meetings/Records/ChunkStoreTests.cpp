/*
 * Checks how a ChunkStore keeps recorded audio on disk: one CAF file per chunk and track in
 * `audio`, and a chunks.json that lists the chunks. Data goes in through write(), adopt() or the
 * static writeAudio(), and comes back through chunks(), read(), readAudio() and samples(). The
 * tests compare those answers with the raw index text and the file names, so memory and disk are
 * checked apart. Several tests damage or bypass one side to see what the store makes of the other.
 * Lengths are sample counts at 16,000 per second, so 160 samples last 0.01 s.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Meetings/Records/CafFlac.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "tests/Support/SyntheticAudio.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

// Samples that 16-bit FLAC keeps exactly: multiples of 1/32768.
std::vector<float> ramp(std::size_t count, int offset = 0) {
  // Values run from -1000/32768 up to 999/32768 and repeat after 2,000 samples. A different
  // `offset` shifts the pattern, so two tracks or two versions of a file can be told apart with
  // exact float comparison.
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>((static_cast<int>(i) + offset) % 2000 - 1000) / 32768.0f;
  return samples;
}

// `meeting` is built from `folder`, so `folder` has to be declared first. The meeting folder
// itself does not exist until a test opens a store on it.
class ChunkStoreTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  fs::path meeting = folder.path() / "meeting";

  std::string indexText() { return readWholeFile(meeting / "chunks.json"); }
  // Directory iteration has no fixed order, hence the sort before names are compared. The iterator
  // throws when `audio` is missing, so call this only while that folder exists.
  std::vector<std::string> audioNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(meeting / "audio"))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ChunkStoreTest, OpeningCreatesTheAudioFolder) {
  ChunkStore store(meeting);
  EXPECT_TRUE(fs::is_directory(meeting / "audio"));
  EXPECT_EQ(store.audioDirectory(), meeting / "audio");
  EXPECT_TRUE(store.chunks().empty());
  // The chunk number is padded to four digits but not cut to them: 7 becomes 0007, while 12345
  // keeps its five.
  EXPECT_EQ(store.url(7, MeetingTrack::them), meeting / "audio" / "0007-them.caf");
  EXPECT_EQ(store.url(12345, MeetingTrack::me), meeting / "audio" / "12345-me.caf");
}

TEST_F(ChunkStoreTest, OpeningFailsWhenTheFolderCannotBeMade) {
  // A plain file stands where the meeting folder should be, so no `audio` folder can be made below
  // it and the constructor throws.
  testing::writeFile(folder.path() / "file", "x");
  EXPECT_THROW(ChunkStore(folder.path() / "file"), fs::filesystem_error);
}

TEST_F(ChunkStoreTest, WritingAChunkStoresItsFilesAndItsEntry) {
  ChunkStore store(meeting);
  // The tracks differ in length on purpose: 132000 / 16000 = 8.25 s and 128000 / 16000 = 8 s. The
  // entry takes the longer one as its duration.
  store.write(
      {.index = 3,
       .start = 24.5,
       .tracks = {{MeetingTrack::me, ramp(132000)}, {MeetingTrack::them, ramp(128000, 7)}}});
  // The text is compared byte for byte, which pins the key order, the number format and the
  // absence of spaces.
  EXPECT_EQ(indexText(), R"([{"duration":8.25,"index":3,"start":24.5,"tracks":["me","them"]}])");
  EXPECT_EQ(audioNames(), (std::vector<std::string>{"0003-me.caf", "0003-them.caf"}));
  const std::vector<ChunkStore::Entry> expected{{.index = 3,
                                                 .start = 24.5,
                                                 .duration = 8.25,
                                                 .tracks = {MeetingTrack::me, MeetingTrack::them}}};
  EXPECT_EQ(store.chunks(), expected);

  const MeetingChunk back = store.read(expected[0]);
  EXPECT_EQ(back.index, 3);
  EXPECT_EQ(back.start, 24.5);
  EXPECT_EQ(back.tracks.at(MeetingTrack::me), ramp(132000));
  EXPECT_EQ(back.tracks.at(MeetingTrack::them), ramp(128000, 7));

  // A second store on the folder reads the same index.
  EXPECT_EQ(ChunkStore(meeting).chunks(), expected);
}

TEST_F(ChunkStoreTest, RewritingAChunkReplacesItsEntryAndLeavesOldFiles) {
  ChunkStore store(meeting);
  store.write({.index = 3,
               .start = 24.5,
               .tracks = {{MeetingTrack::me, ramp(1600)}, {MeetingTrack::them, ramp(1600)}}});
  // The second write drops the other track. The entry is replaced as a whole, not merged, so it
  // lists only "me" with 3200 / 16000 = 0.2 s, while 0003-them.caf from the first write stays on
  // disk.
  store.write({.index = 3, .start = 24.5, .tracks = {{MeetingTrack::me, ramp(3200, 5)}}});
  EXPECT_EQ(indexText(), R"([{"duration":0.2,"index":3,"start":24.5,"tracks":["me"]}])");
  EXPECT_EQ(audioNames(), (std::vector<std::string>{"0003-me.caf", "0003-them.caf"}));
  EXPECT_EQ(ChunkStore::readAudio(store.url(3, MeetingTrack::me)), ramp(3200, 5));
}

TEST_F(ChunkStoreTest, TheIndexIsKeptInIndexOrder) {
  ChunkStore store(meeting);
  // Chunks arrive as 2, 0, 1 and must be listed as 0, 1, 2; the order of writing leaves no trace
  // in the index.
  for (int index : {2, 0, 1})
    store.write({.index = index, .start = index * 8.0, .tracks = {{MeetingTrack::me, ramp(160)}}});
  EXPECT_EQ(indexText(), R"([{"duration":0.01,"index":0,"start":0.0,"tracks":["me"]},)"
                         R"({"duration":0.01,"index":1,"start":8.0,"tracks":["me"]},)"
                         R"({"duration":0.01,"index":2,"start":16.0,"tracks":["me"]}])");
}

TEST_F(ChunkStoreTest, AChunkWithoutTracksHasNoDuration) {
  ChunkStore store(meeting);
  // With no track to measure, the duration falls back to 0 and the entry is still stored.
  store.write({.index = 4, .start = 32});
  EXPECT_EQ(indexText(), R"([{"duration":0.0,"index":4,"start":32.0,"tracks":[]}])");
}

TEST_F(ChunkStoreTest, AFailedTrackLeavesNoFileOfTheChunk) {
  ChunkStore store(meeting);
  // A folder where one track's file belongs makes that track fail after the other was written.
  fs::create_directory(store.url(5, MeetingTrack::them));
  // The microphone file is already in place when the second track throws, so write() has to remove
  // it again. The index is touched only after the tracks succeed, which is why no chunks.json
  // exists afterwards.
  EXPECT_ANY_THROW(store.write(
      {.index = 5, .tracks = {{MeetingTrack::me, ramp(1600)}, {MeetingTrack::them, ramp(1600)}}}));
  EXPECT_EQ(audioNames(), (std::vector<std::string>{"0005-them.caf"}));  // only the obstacle
  EXPECT_FALSE(fs::exists(meeting / "chunks.json"));
  // The obstacle's name is all a rebuild sees: the microphone file did not stay.
  EXPECT_EQ(store.chunks()[0].tracks, std::vector<MeetingTrack>{MeetingTrack::them});
}

TEST_F(ChunkStoreTest, AFailedIndexWriteKeepsTheEntryInMemory) {
  ChunkStore store(meeting);
  store.write({.index = 0, .tracks = {{MeetingTrack::me, ramp(160)}}});
  // JSON has no form for infinity, so it is the encoding of the index that fails. chunks.json
  // keeps its previous content with chunk 0 alone, while chunks() already counts both.
  EXPECT_THROW(store.write({.index = 1,
                            .start = std::numeric_limits<double>::infinity(),
                            .tracks = {{MeetingTrack::me, ramp(160)}}}),
               JsonEncodingError);
  EXPECT_EQ(store.chunks().size(), 2u);
  EXPECT_EQ(indexText(), R"([{"duration":0.01,"index":0,"start":0.0,"tracks":["me"]}])");
}

TEST_F(ChunkStoreTest, AdoptReplacesTheIndexSorted) {
  ChunkStore store(meeting);
  store.write({.index = 9, .tracks = {{MeetingTrack::me, ramp(160)}}});
  // The entries are handed over as 2, 1 and stored as 1, 2. Chunk 9 leaves the index because
  // adopt() replaces the list instead of adding to it.
  store.adopt({{.index = 2, .start = 16, .duration = 8, .tracks = {MeetingTrack::them}},
               {.index = 1, .start = 8, .duration = 8, .tracks = {MeetingTrack::me}}});
  EXPECT_EQ(indexText(), R"([{"duration":8.0,"index":1,"start":8.0,"tracks":["me"]},)"
                         R"({"duration":8.0,"index":2,"start":16.0,"tracks":["them"]}])");
  // The file of chunk 9 is still there and is rebuilt after the adopted chunks.
  const auto chunks = store.chunks();
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[2].index, 9);
  // A rebuilt chunk starts where the one before it ends: chunk 2 starts at 16 and lasts 8, so
  // chunk 9 gets 24. The start it was written with, 0, is not recovered from the file.
  EXPECT_EQ(chunks[2].start, 24);
}

TEST_F(ChunkStoreTest, AnIndexThatDoesNotReadIsRebuiltFromTheFiles) {
  {
    ChunkStore writer(meeting);
    // writeAudio() is static and stores only the file, so these chunks never enter an index and
    // can be found by their names alone.
    ChunkStore::writeAudio(ramp(128000), writer.url(0, MeetingTrack::me));
    ChunkStore::writeAudio(ramp(120000), writer.url(0, MeetingTrack::them));
    ChunkStore::writeAudio(ramp(96000), writer.url(1, MeetingTrack::me));
    ChunkStore::writeAudio(ramp(1600), writer.url(12345, MeetingTrack::me));
  }
  // Neither name begins with a number, so neither may turn into a chunk.
  testing::writeFile(meeting / "audio" / ".DS_Store", "x");
  testing::writeFile(meeting / "audio" / "notes.txt", "x");
  // The entry lacks "duration", which is enough for the whole index to be refused, though it is
  // valid JSON.
  testing::writeFile(meeting / "chunks.json", R"([{"index":0,"start":0,"tracks":["me"]}])");
  ChunkStore store(meeting);
  // Starts are summed from the lengths. Chunk 0 lasts 8 s, the longer of 8 and 7.5, so chunk 1
  // starts at 8; it lasts 6 s, so the next starts at 14. The jump in numbers from 1 to 12345 adds
  // no time.
  const std::vector<ChunkStore::Entry> expected{
      {.index = 0, .start = 0, .duration = 8, .tracks = {MeetingTrack::me, MeetingTrack::them}},
      {.index = 1, .start = 8, .duration = 6, .tracks = {MeetingTrack::me}},
      // The whole leading number names the chunk.
      {.index = 12345, .start = 14, .duration = 0.1, .tracks = {MeetingTrack::me}}};
  EXPECT_EQ(store.chunks(), expected);
  EXPECT_FALSE(fs::exists(meeting / "chunks.json") &&
               indexText().find("12345") != std::string::npos);  // a rebuild writes nothing
}

TEST_F(ChunkStoreTest, RebuiltChunksFollowTheIndexAndOddNamesCountWithoutTracks) {
  ChunkStore store(meeting);
  store.adopt({{.index = 0, .start = 0, .duration = 8, .tracks = {MeetingTrack::me}},
               {.index = 1, .start = 8, .duration = 8, .tracks = {MeetingTrack::me}}});
  ChunkStore::writeAudio(ramp(16000), store.url(2, MeetingTrack::them));
  // The leading number makes this chunk 3, but the name does not end as a track file does, so the
  // chunk has no track and no length.
  testing::writeFile(meeting / "audio" / "0003-me.caf.tmp", "x");
  testing::writeFile(meeting / "audio" / "0004-them.caf", "not audio");
  const auto chunks = store.chunks();
  // Two chunks come from the index; 2, 3 and 4 come from file names the index does not know.
  ASSERT_EQ(chunks.size(), 5u);
  EXPECT_EQ(
      chunks[2],
      (ChunkStore::Entry{.index = 2, .start = 16, .duration = 1, .tracks = {MeetingTrack::them}}));
  // Chunk 2 begins at 16 and its 16000 samples last 1 s, giving 17. Chunk 3 adds nothing, so chunk
  // 4 starts at 17 too.
  EXPECT_EQ(chunks[3], (ChunkStore::Entry{.index = 3, .start = 17}));
  // A file that does not open keeps its track but adds no length.
  EXPECT_EQ(chunks[4],
            (ChunkStore::Entry{.index = 4, .start = 17, .tracks = {MeetingTrack::them}}));
}

TEST_F(ChunkStoreTest, SamplesLayChunksAtTheirStartsWithZerosBetween) {
  ChunkStore store(meeting);
  const auto first = ramp(128000);
  const auto second = ramp(128000, 333);
  store.write({.index = 0, .start = 0, .tracks = {{MeetingTrack::me, first}}});
  store.write({.index = 1, .start = 10, .tracks = {{MeetingTrack::me, second}}});

  // The range 5 to 20 s takes 3 s from chunk 0 (48000 samples, from its sample 80000), 2 s of
  // zeros for the gap from 8 to 10 (32000), and the 8 s of chunk 1 (128000). That makes 208000,
  // not the 240000 of 15 full seconds, since nothing is padded after the last sample.
  const auto out = store.samples(MeetingTrack::me, 5, 20);
  ASSERT_EQ(out.size(), 208000u);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 48000, first.begin() + 80000));
  EXPECT_TRUE(
      std::all_of(out.begin() + 48000, out.begin() + 80000, [](float s) { return s == 0; }));
  EXPECT_TRUE(std::equal(out.begin() + 80000, out.end(), second.begin()));

  // A range that starts before the first chunk begins with zeros, and ends with the last sample.
  const auto early = store.samples(MeetingTrack::me, -1, 1);
  ASSERT_EQ(early.size(), 32000u);
  EXPECT_TRUE(std::all_of(early.begin(), early.begin() + 16000, [](float s) { return s == 0; }));
  EXPECT_TRUE(std::equal(early.begin() + 16000, early.end(), first.begin()));

  // No audio in the range gives an empty result, not zeros: a track without chunks, a range
  // starting exactly where chunk 1 ends (10 + 8 = 18), and a start that is not a number.
  EXPECT_TRUE(store.samples(MeetingTrack::them, 0, 20).empty());
  EXPECT_TRUE(store.samples(MeetingTrack::me, 18, 30).empty());
  EXPECT_TRUE(store.samples(MeetingTrack::me, std::nan(""), 30).empty());
}

TEST_F(ChunkStoreTest, SamplesSkipAChunkWhoseFileIsDamaged) {
  ChunkStore store(meeting);
  store.write({.index = 0, .start = 0, .tracks = {{MeetingTrack::me, ramp(16000)}}});
  store.write({.index = 1, .start = 1, .tracks = {{MeetingTrack::me, ramp(16000, 9)}}});
  testing::writeFile(store.url(0, MeetingTrack::me), "damaged");
  const auto out = store.samples(MeetingTrack::me, 0, 2);
  // The damaged chunk must still take up its second, or the audio of chunk 1 would slide forward
  // from sample 16000 to 0.
  ASSERT_EQ(out.size(), 32000u);
  EXPECT_TRUE(std::equal(out.begin() + 16000, out.end(), ramp(16000, 9).begin()));
  // Unlike samples(), read() reports the damage to its caller.
  EXPECT_THROW(store.read(store.chunks()[0]), CafFlacError);
}

TEST_F(ChunkStoreTest, OverlappingChunksAreAppendedNotMixed) {
  ChunkStore store(meeting);
  store.write({.index = 0, .start = 0, .tracks = {{MeetingTrack::me, ramp(16000)}}});
  store.write({.index = 1, .start = 0.5, .tracks = {{MeetingTrack::me, ramp(16000, 1)}}});
  // Chunk 1 starts half a second before chunk 0 ends. Mixing by time would give 24000 samples;
  // appending keeps all 32000.
  EXPECT_EQ(store.samples(MeetingTrack::me, 0, 2).size(), 32000u);
}

TEST_F(ChunkStoreTest, AnEmptyTrackIsAFileWithoutFrames) {
  ChunkStore store(meeting);
  store.write({.index = 0, .tracks = {{MeetingTrack::me, {}}}});
  EXPECT_TRUE(fs::exists(store.url(0, MeetingTrack::me)));
  EXPECT_TRUE(ChunkStore::readAudio(store.url(0, MeetingTrack::me)).empty());
  EXPECT_EQ(store.chunks()[0].duration, 0);
}

TEST_F(ChunkStoreTest, HasAudioLooksForCafFiles) {
  ChunkStore store(meeting);
  testing::writeFile(meeting / "audio" / "notes.txt", "x");
  EXPECT_FALSE(store.hasAudio());
  EXPECT_FALSE(ChunkStore::hasAudio(meeting));
  store.write({.index = 0, .tracks = {{MeetingTrack::me, ramp(160)}}});
  EXPECT_TRUE(ChunkStore::hasAudio(meeting));
  // A meeting folder that does not exist answers false instead of throwing.
  EXPECT_FALSE(ChunkStore::hasAudio(folder.path() / "nowhere"));
}

TEST_F(ChunkStoreTest, DeleteAudioKeepsTheIndex) {
  ChunkStore store(meeting);
  store.write({.index = 0, .tracks = {{MeetingTrack::me, ramp(160)}}});
  // The whole `audio` folder goes, not just its files, yet chunks() must still answer from the
  // index.
  store.deleteAudio();
  EXPECT_FALSE(fs::exists(meeting / "audio"));
  EXPECT_FALSE(store.hasAudio());
  store.deleteAudio();  // already gone: no failure
  EXPECT_EQ(store.chunks().size(), 1u);
  EXPECT_TRUE(fs::exists(meeting / "chunks.json"));
}

TEST_F(ChunkStoreTest, WriteAudioReplacesAFileThroughARename) {
  ChunkStore store(meeting);
  const fs::path file = store.url(0, MeetingTrack::me);
  ChunkStore::writeAudio(ramp(800), file);
  struct stat before {};
  ::stat(file.c_str(), &before);
  ChunkStore::writeAudio(ramp(1600, 3), file);
  struct stat after {};
  ::stat(file.c_str(), &after);
  // Writing in place would keep the inode number. A changed one shows that the finished file was
  // moved over the old name, so a reader does not meet a half-written file under it.
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the name
  EXPECT_EQ(ChunkStore::readAudio(file), ramp(1600, 3));
  EXPECT_EQ(audioNames(), (std::vector<std::string>{"0000-me.caf"}));  // no temporary left
}

TEST_F(ChunkStoreTest, WritersAndListersMayShareOneStore) {
  auto store = std::make_shared<ChunkStore>(meeting);
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 3; ++writer) {
    threads.emplace_back([store, writer] {
      for (int i = 0; i < 6; ++i) {
        // Each writer owns six numbers: 0 to 5, 6 to 11 and 12 to 17. No chunk is written twice,
        // so 18 must remain.
        const int index = writer * 6 + i;
        store->write(
            {.index = index, .start = index * 0.01, .tracks = {{MeetingTrack::me, ramp(160)}}});
      }
    });
  }
  threads.emplace_back([store] {
    for (int round = 0; round < 30; ++round) {
      const auto list = store->chunks();
      // Each list is a snapshot taken while writers are busy; strictly rising numbers rule out
      // both a half-sorted list and a duplicate.
      for (std::size_t k = 1; k < list.size(); ++k) ASSERT_LT(list[k - 1].index, list[k].index);
    }
  });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(store->chunks().size(), 18u);
  EXPECT_EQ(ChunkStore(meeting).chunks().size(), 18u);  // the last index written holds them all
}

TEST(ChunkStoreFormat, IsFlacAtSixteenKilohertzMono) {
  EXPECT_EQ(ChunkStore::fileFormat.formatID, 0x666C6163u);
  EXPECT_EQ(ChunkStore::fileFormat.sampleRate, 16000);
  EXPECT_EQ(ChunkStore::fileFormat.channels, 1u);
}

TEST(ChunkStoreEntry, AllFourKeysAreRequired) {
  const auto entry =
      JsonFields::parse(R"({"index":3,"start":24.5,"duration":8.25,"tracks":["me"]})")
          .get<ChunkStore::Entry>();
  EXPECT_EQ(entry, (ChunkStore::Entry{
                       .index = 3, .start = 24.5, .duration = 8.25, .tracks = {MeetingTrack::me}}));
  // The first four texts each leave out one key, in the order index, start, duration, tracks. The
  // last two have all the keys but a fractional index and an unknown track name.
  for (const char* text :
       {R"({"start":1,"duration":1,"tracks":[]})", R"({"index":1,"duration":1,"tracks":[]})",
        R"({"index":1,"start":1,"tracks":[]})", R"({"index":1,"start":1,"duration":1})",
        R"({"index":1.5,"start":1,"duration":1,"tracks":[]})",
        R"({"index":1,"start":1,"duration":1,"tracks":["you"]})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(JsonFields::decode<ChunkStore::Entry>(JsonFields::parse(text)), JsonDecodingError);
  }
}

}  // namespace
}  // namespace nelva
