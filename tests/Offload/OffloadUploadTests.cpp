/*
 * Checks the byte and JSON formats that carry files, meetings and dictations for offload,
 * comparing exact output with literal text and then reading it back. The first tests cover a
 * piece: a four-byte length, a JSON header of that length, then raw bytes, and how a whole file is
 * cut into such pieces. The later ones cover the offer built from a stored meeting and the small
 * messages around it. The small byte helpers build expected payloads by hand, so the encoder is
 * not compared with itself.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <unordered_set>
#include <vector>

#include "NelvaCore/Offload/OffloadCoding.hpp"
#include "NelvaCore/Offload/OffloadPiece.hpp"
#include "NelvaCore/Offload/OffloadUploads.hpp"

namespace nelva {
namespace {

using Bytes = OffloadBytes;

// Upper case matters here: a lower-case id in JSON is read back in this form, and StrictReading
// compares the result with this constant.
constexpr const char* meetingID = "6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7";

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Big-endian, most significant byte first. The casts keep the low eight bits of each shifted
// value, so 0x42 gives 00 00 00 42 and 262144 gives 00 04 00 00.
Bytes lengthPrefix(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
}

// Joins the parts in argument order, which lets a test spell a payload as prefix, header, then
// bytes. An empty part adds nothing.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A payload of a header's length, the header and nothing else.
Bytes withHeader(std::string_view header) {
  // The prefix is taken from the text itself, so the length always matches and a read can only
  // fail on what the header says.
  return concat({lengthPrefix(static_cast<std::uint32_t>(header.size())), bytesOf(header)});
}

TEST(OffloadPiece, GoldenBytesWithAndWithoutAChunkFile) {
  const std::string chunkHeader =
      R"({"file":{"index":7,"track":"them"},"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","offset":262144,"total":262147})";
  // The last piece of a file: offset 262144 plus these three bytes reaches the total of 262147.
  // The total describes the whole file, not this piece.
  const OffloadPiece chunk{.header = {.id = meetingID,
                                      .file = OffloadChunkFile{7, MeetingTrack::them},
                                      .offset = 262144,
                                      .total = 262147},
                           .bytes = {0xCA, 0xFE, 0x00}};
  EXPECT_EQ(chunk.encoded(), concat({lengthPrefix(static_cast<std::uint32_t>(chunkHeader.size())),
                                     bytesOf(chunkHeader),
                                     {0xCA, 0xFE, 0x00}}));

  const std::string resultHeader =
      R"({"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","offset":0,"total":0})";
  const OffloadPiece result{.header = {.id = meetingID, .offset = 0, .total = 0}};
  // Without a chunk file the header has no "file" key at all, rather than a null one. The prefix
  // is written out by hand here, so byte order is checked without relying on lengthPrefix.
  EXPECT_EQ(result.encoded(), concat({{0x00, 0x00, 0x00, 0x42}, bytesOf(resultHeader)}));
  // Ties the hand-written prefix to the literal: the header is 66 characters, which is 0x42.
  // Changing the literal means changing both.
  EXPECT_EQ(resultHeader.size(), 0x42u);
}

TEST(OffloadPiece, EncodedPiecesReadBackEqual) {
  // Covers a piece in the middle of a chunk file, a piece without a chunk file, and one without
  // bytes whose offset and total stay at their defaults.
  const OffloadPiece pieces[] = {
      {.header = {.id = meetingID,
                  .file = OffloadChunkFile{0, MeetingTrack::me},
                  .offset = 5,
                  .total = 9},
       .bytes = {1, 2, 3, 4}},
      {.header = {.id = meetingID, .offset = 0, .total = 4}, .bytes = {9, 8, 7, 6}},
      {.header = {.id = meetingID, .file = OffloadChunkFile{12, MeetingTrack::them}}, .bytes = {}},
  };
  for (const OffloadPiece& piece : pieces) {
    EXPECT_EQ(OffloadPiece::fromPayload(piece.encoded()), piece);
  }
}

TEST(OffloadPiece, UnreadablePayloads) {
  const std::string header =
      R"({"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","offset":0,"total":0})";
  struct Case {
    const char* why;
    Bytes payload;
  };
  // Faults in the framing, found before any JSON is read: no full four-byte length, or a length
  // larger than what follows it. For 0xFFFFFFFF, adding the four prefix bytes in 32 bits would
  // wrap to 3 and seem to fit, so the bounds check must not overflow.
  const Case badPieces[] = {
      {"empty", {}},
      {"three bytes", {0x00, 0x00, 0x00}},
      {"length beyond the payload",
       concat({lengthPrefix(static_cast<std::uint32_t>(header.size() + 1)), bytesOf(header)})},
      {"length of four billion", concat({{0xFF, 0xFF, 0xFF, 0xFF}, bytesOf(header)})},
  };
  for (const Case& c : badPieces) {
    SCOPED_TRACE(c.why);
    // Caught by hand instead of with EXPECT_THROW because the error's value is compared too, not
    // just its type.
    try {
      OffloadPiece::fromPayload(c.payload);
      ADD_FAILURE() << "read";
    } catch (const OffloadRecordError& error) {
      EXPECT_EQ(error, OffloadRecordError::badPiece());
    }
  }
  // Here the framing is right, since the length of 2 matches the two characters that follow, and
  // the header itself is at fault. Such payloads raise the JSON error, so a caller can tell the
  // two kinds apart.
  const Case badHeaders[] = {
      {"header not JSON", concat({{0, 0, 0, 2}, bytesOf("{x")})},
      {"header without offset", concat({{0, 0, 0, 2}, bytesOf("{}")})},
      {"malformed chunk file",
       withHeader(
           R"({"file":{"index":1,"track":"you"},"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","offset":0,"total":0})")},
  };
  for (const Case& c : badHeaders) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW(OffloadPiece::fromPayload(c.payload), JsonDecodingError);
  }
  // A length naming exactly the rest of the payload is a piece without bytes.
  const auto empty = OffloadPiece::fromPayload(withHeader(header));
  EXPECT_TRUE(empty.bytes.empty());
  EXPECT_FALSE(empty.header.file);
}

TEST(OffloadPiece, SplitCutsWholeFilesAt256KiB) {
  struct Case {
    std::size_t size;
    std::vector<std::int64_t> offsets;
    std::size_t lastBytes;
  };
  // An empty file still yields one piece, so there is something to send for it. An exact multiple
  // of the piece size gets no empty piece after it, and one byte more starts a second piece. For
  // 1,000,000 bytes the fourth piece starts at 786,432 and holds the remaining 213,568.
  const Case cases[] = {
      {0, {0}, 0},
      {1, {0}, 1},
      {262'144, {0}, 262'144},
      {262'145, {0, 262'144}, 1},
      {1'000'000, {0, 262'144, 524'288, 786'432}, 213'568},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes file(c.size);
    // Fills the file with a running pattern that starts at 3 and wraps from 255 to 0, so that lost
    // or shifted bytes show up in the joined result.
    std::iota(file.begin(), file.end(), std::uint8_t{3});
    const OffloadChunkFile chunk{3, MeetingTrack::me};
    const auto pieces = OffloadPiece::split(file, meetingID, chunk);
    // Must stop the test on a mismatch, because the loop indexes the expected offsets by piece and
    // back() needs at least one piece.
    ASSERT_EQ(pieces.size(), c.offsets.size());
    Bytes joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].header.offset, c.offsets[i]);
      EXPECT_EQ(pieces[i].header.total, static_cast<std::int64_t>(c.size));
      EXPECT_EQ(pieces[i].header.id, meetingID);
      EXPECT_EQ(pieces[i].header.file, chunk);
      EXPECT_LE(pieces[i].bytes.size(), OffloadPiece::size);
      joined.insert(joined.end(), pieces[i].bytes.begin(), pieces[i].bytes.end());
    }
    EXPECT_EQ(pieces.back().bytes.size(), c.lastBytes);
    EXPECT_EQ(joined, file);
  }
  const auto result = OffloadPiece::split(bytesOf("{}"), meetingID, std::nullopt);
  ASSERT_EQ(result.size(), 1u);
  // Looks at the encoded text, since a missing key and a null one could read back the same.
  EXPECT_EQ(OffloadCoding::encode(result[0].header).find("file"), std::string::npos);
}

TEST(OffloadPiece, AFullPieceFitsOneFrame) {
  // A four-digit index and the longer track name lengthen the header, so the frame limit is
  // checked with header and prefix added to a full piece of bytes.
  const auto pieces = OffloadPiece::split(Bytes(OffloadPiece::size), meetingID,
                                          OffloadChunkFile{9999, MeetingTrack::them});
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_LT(pieces[0].encoded().size(), OffloadProtocol::maxPayload);
}

// A record with more in it than an offer may carry: the status, the transcript line, the call peer
// and the note marked personal must all stay behind. The quarter second in the start date is exact
// in binary, so comparing it as a double is sound.
MeetingRecord storedMeeting() {
  MeetingRecord record{.id = meetingID,
                       .title = "Budget / Q3",
                       .startedAt = Date{794'000'000.25},
                       .duration = 1820.5,
                       .source = MeetingSource::imported,
                       .template_ = MeetingTemplate::clientCall,
                       .notesLanguage = NotesLanguage::banglish};
  record.status = MeetingStatus::ready;
  record.tracks = {MeetingTrack::me, MeetingTrack::them};
  record.userNotes = {{.time = 1, .text = "plain"},
                      {.time = 2, .text = "key", .mark = UserNote::Mark::important},
                      {.time = 3, .text = "secret", .mark = UserNote::Mark::personal},
                      {.time = 4, .text = "todo", .mark = UserNote::Mark::action}};
  record.lines.push_back(TranscriptLine{});
  record.callPeer = "Someone";
  return record;
}

TEST(OffloadMeetingOffer, MadeFromARecordWithoutPrivateNotesOrAnythingElse) {
  const std::vector<ChunkStoreEntry> chunks = {
      {.index = 0, .start = 0, .duration = 8, .tracks = {MeetingTrack::me, MeetingTrack::them}}};
  const auto offer = OffloadMeetingOffer::fromRecord(storedMeeting(), chunks, "bangla");
  const MeetingRecord record = storedMeeting();
  // Comparing whole offers also catches a field that was filled by mistake. Note 2, the personal
  // one, is left out while the others keep their order, and the language comes from the argument,
  // not from the record.
  const OffloadMeetingOffer expected{
      .id = meetingID,
      .title = "Budget / Q3",
      .startedAt = record.startedAt,
      .duration = 1820.5,
      .source = MeetingSource::imported,
      .template_ = MeetingTemplate::clientCall,
      .notesLanguage = NotesLanguage::banglish,
      .language = "bangla",
      .tracks = {MeetingTrack::me, MeetingTrack::them},
      .chunks = chunks,
      .userNotes = {record.userNotes[0], record.userNotes[1], record.userNotes[3]}};
  EXPECT_EQ(offer, expected);
}

TEST(OffloadMeetingOffer, GoldenJsonAndRoundTrip) {
  const auto offer = OffloadMeetingOffer::fromRecord(
      storedMeeting(), {{.index = 2, .start = 16, .duration = 8.5, .tracks = {MeetingTrack::them}}},
      "auto");
  const std::string json = OffloadCoding::encode(offer);
  // Keys come out in alphabetical order, whole doubles keep a decimal point (16.0) while integers
  // do not, and the slash in the title is not escaped. A note without a mark has no "mark" key.
  // Enum values have their own spellings, such as "bn-mixed" for banglish, so renaming an
  // enumerator must not alter this text.
  EXPECT_EQ(
      json,
      R"({"chunks":[{"duration":8.5,"index":2,"start":16.0,"tracks":["them"]}],)"
      R"("duration":1820.5,"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","language":"auto",)"
      R"("notesLanguage":"bn-mixed","source":"imported","startedAt":794000000.25,)"
      R"("template":"clientCall","title":"Budget / Q3","tracks":["me","them"],)"
      R"("userNotes":[{"text":"plain","time":1.0},{"mark":"Important","text":"key","time":2.0},)"
      R"({"mark":"Action","text":"todo","time":4.0}]})");
  EXPECT_EQ(OffloadCoding::decode<OffloadMeetingOffer>(json), offer);
}

TEST(OffloadMeetingOffer, FilesFollowEachEntrysOwnTracks) {
  OffloadMeetingOffer offer;
  offer.tracks = {MeetingTrack::me};  // not consulted
  // Files come out in entry order, then in each entry's track order, without sorting or removing
  // duplicates. Index 4 with them therefore appears twice, and the entry without tracks adds
  // nothing.
  offer.chunks = {{.index = 4, .tracks = {MeetingTrack::them, MeetingTrack::me}},
                  {.index = 1, .tracks = {}},
                  {.index = 0, .tracks = {MeetingTrack::them}},
                  {.index = 4, .tracks = {MeetingTrack::them}}};
  EXPECT_EQ(offer.files(), (std::vector<OffloadChunkFile>{{4, MeetingTrack::them},
                                                          {4, MeetingTrack::me},
                                                          {0, MeetingTrack::them},
                                                          {4, MeetingTrack::them}}));
}

TEST(OffloadUploads, GoldenJsonOfTheSmallMessages) {
  EXPECT_EQ(
      OffloadCoding::encode(OffloadDictationRecord{.id = meetingID,
                                                   .created = Date{800'000'000},
                                                   .language = "bangla",
                                                   .rawText = "raw",
                                                   .cleanText = "clean"}),
      R"({"cleanText":"clean","created":800000000.0,"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","language":"bangla","rawText":"raw"})");
  EXPECT_EQ(OffloadCoding::encode(OffloadRecordAck{.id = meetingID}),
            R"({"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7"})");
  // The optional fields are left out when unset: this message has no "message" key, and the failed
  // one below has no "have" key.
  EXPECT_EQ(
      OffloadCoding::encode(
          OffloadMeetingState{.id = meetingID,
                              .state = OffloadMeetingState::State::need,
                              .have = std::vector<OffloadChunkFile>{{0, MeetingTrack::me}}}),
      R"({"have":[{"index":0,"track":"me"}],"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","state":"need"})");
  EXPECT_EQ(
      OffloadCoding::encode(OffloadMeetingState{
          .id = meetingID, .state = OffloadMeetingState::State::failed, .message = "no room"}),
      R"({"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","message":"no room","state":"failed"})");
}

TEST(OffloadUploads, StrictReading) {
  // Reading is lenient in two places: a date may be written as an integer, and a lower-case id is
  // accepted and turned to upper case.
  const auto record = OffloadCoding::decode<OffloadDictationRecord>(
      R"({"cleanText":"c","created":800000000,"id":"6c1f0e7a-52b3-4d8e-9f01-a2b3c4d5e6f7","language":"x","rawText":"r"})");
  EXPECT_EQ(record.created, Date{800'000'000});
  EXPECT_EQ(record.id, meetingID);
  // Walks the enum itself, so a newly added state is covered once allValues lists it.
  for (auto state : allValues<OffloadMeetingState::State>()) {
    const OffloadMeetingState message{.id = meetingID, .state = state};
    EXPECT_EQ(OffloadCoding::decode<OffloadMeetingState>(OffloadCoding::encode(message)), message);
  }
  // In turn: a state in the wrong case, a chunk file without its track, a fractional index, and an
  // id that is not a UUID. One bad entry in "have" rejects the whole message instead of being
  // skipped.
  const std::string bad[] = {
      R"({"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","state":"Need"})",
      R"({"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","state":"need","have":[{"index":0}]})",
      R"({"id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","state":"need","have":[{"index":0.5,"track":"me"}]})",
      R"({"id":"meeting","state":"done"})",
  };
  for (const std::string& json : bad) {
    SCOPED_TRACE(json);
    EXPECT_THROW(OffloadCoding::decode<OffloadMeetingState>(json), JsonDecodingError);
  }
  EXPECT_THROW(
      OffloadCoding::decode<OffloadDictationRecord>(
          R"({"cleanText":"c","created":"2026-01-01T00:00:00Z","id":"6C1F0E7A-52B3-4D8E-9F01-A2B3C4D5E6F7","language":"x","rawText":"r"})"),
      JsonDecodingError)
      << "offload dates are numbers";
  // JSON has no way to write infinity, so encoding must throw rather than emit text that no reader
  // could accept.
  EXPECT_THROW(OffloadCoding::encode(OffloadDictationRecord{
                   .id = meetingID, .created = Date{std::numeric_limits<double>::infinity()}}),
               JsonEncodingError);
}

TEST(OffloadUploads, ChunkFilesAreHashable) {
  // The repeated entry collapses, leaving two of three. The track counts towards equality as well
  // as the index, so both tracks of chunk 1 stay separate.
  std::unordered_set<OffloadChunkFile> files{
      {1, MeetingTrack::me}, {1, MeetingTrack::them}, {1, MeetingTrack::me}};
  EXPECT_EQ(files.size(), 2u);
  EXPECT_TRUE(files.contains({1, MeetingTrack::them}));
  EXPECT_FALSE(files.contains({2, MeetingTrack::them}));
}

}  // namespace
}  // namespace nelva
