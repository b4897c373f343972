/*
 * Drives the server's handler for uploaded dictations and meetings directly, without a server or
 * TLS. A frame goes in with a device name, an in-memory library and a channel, and the test then
 * reads what the library received and which frames were written to the scripted connection. Failed
 * saves are answered with an error frame, whereas undecodable or rejected input throws to the
 * caller.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Offload/OffloadServer.hpp"
#include "tests/Offload/OffloadFakes.hpp"
#include "tests/Support/ScriptedConnection.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using testing::InMemoryOffloadLibrary;
using testing::ScriptedConnection;
using MeetingState = OffloadMeetingState::State;

const std::string meetingID = "6A1F0E2B-5C3D-4E7F-8A9B-0C1D2E3F4A5B";
const std::string dictationID = "0B1C2D3E-4F50-4617-8293-A4B5C6D7E8F9";

// Returns equal values on each call, so a test can compare the stored record with a fresh one.
OffloadDictationRecord dictation() {
  return OffloadDictationRecord{.id = dictationID,
                                .created = Date{800'000'000},
                                .language = "bangla",
                                .rawText = "আমি বাড়ি যাব",
                                .cleanText = "আমি বাড়ি যাব।"};
}

OffloadMeetingOffer offer() {
  return OffloadMeetingOffer{.id = meetingID,
                             .title = "Weekly review",
                             .startedAt = Date{800'000'000},
                             .duration = 1800,
                             .language = "auto",
                             .tracks = {MeetingTrack::me, MeetingTrack::them}};
}

// The fixture's channel is already open when a test begins, and its connection keeps the bytes
// written to it.
class UploadHandling : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before the channel opens, since opening starts the connection and waits for it
    // to be ready.
    connection->readyOnStart = true;
    channel->open(5s);
  }

  void handle(const OffloadFrame& frame) {
    OffloadServer::handle(frame, "Rafi's phone", library, *channel);
  }

  // Every frame the handler sent, decoded from the bytes the connection was given.
  std::vector<OffloadFrame> sent() const {
    // A new decoder reads all bytes from the beginning, so each call returns the whole history and
    // not just the frames since the last call.
    OffloadFrameDecoder decoder;
    const auto bytes = connection->sentBytes();
    return decoder.push(bytes);
  }

  // Members are initialised in the order of declaration, and the channel below is made from this
  // connection, so it must come first.
  std::shared_ptr<ScriptedConnection> connection = std::make_shared<ScriptedConnection>();
  std::shared_ptr<OffloadChannel> channel = OffloadChannel::make(connection, "test.channel");
  InMemoryOffloadLibrary library;
};

TEST_F(UploadHandling, AStoredDictationIsAcknowledgedByItsID) {
  handle(OffloadFrame::withJSON(OffloadFrameType::record, dictation()));
  ASSERT_EQ(library.saved().size(), 1u);
  EXPECT_EQ(library.saved()[0].record, dictation());
  EXPECT_EQ(library.saved()[0].device, "Rafi's phone");
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, OffloadFrameType::recordAck);
  EXPECT_EQ(frames[0].decode<OffloadRecordAck>(), OffloadRecordAck{dictationID});
}

// A library may decline a save without an error. The phone still gets its acknowledgement, as it
// does for a stored dictation.
TEST_F(UploadHandling, ADictationTheLibraryDeclinesQuietlyIsStillAcknowledged) {
  library.declineSaves(true);
  handle(OffloadFrame::withJSON(OffloadFrameType::record, dictation()));
  EXPECT_TRUE(library.saved().empty());
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, OffloadFrameType::recordAck);
}

// The same dictation is sent twice, first with a failing library and then with a working one, so
// the second attempt stands for a phone's retry.
TEST_F(UploadHandling, AFailedSaveIsAnsweredWithOnePipelineErrorAndTheNextFrameIsServed) {
  library.failSaves("the disk is full");
  handle(OffloadFrame::withJSON(OffloadFrameType::record, dictation()));
  library.failSaves(std::nullopt);
  handle(OffloadFrame::withJSON(OffloadFrameType::record, dictation()));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_EQ(frames[0].type, OffloadFrameType::error);
  EXPECT_EQ(frames[0].decode<OffloadErrorMessage>(),
            (OffloadErrorMessage{.code = OffloadErrorMessage::Code::pipeline,
                                 .message = "could not save: the disk is full"}));
  EXPECT_EQ(frames[1].type, OffloadFrameType::recordAck);
  // Only the second attempt stored anything.
  EXPECT_EQ(library.saved().size(), 1u);
}

// A broken connection first fails the acknowledgement and then the error frame sent in its place.
// The second failure has nowhere left to go and reaches the caller as an exception.
TEST_F(UploadHandling, AnAcknowledgementThatCannotBeSentBecomesAnErrorFrameAndThenAThrow) {
  connection->failSends(NetworkError::posix(EPIPE));
  EXPECT_THROW(handle(OffloadFrame::withJSON(OffloadFrameType::record, dictation())),
               OffloadChannelError);
  // The acknowledgement, then the error frame that replaced it: both were tried.
  const auto frames = sent();
  // The scripted connection keeps the bytes of failed sends too, which is how both attempts can be
  // seen here.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].type, OffloadFrameType::recordAck);
  EXPECT_EQ(frames[1].type, OffloadFrameType::error);
  EXPECT_EQ(frames[1].decode<OffloadErrorMessage>().message,
            "could not save: " + NetworkError::posix(EPIPE).description);
}

TEST_F(UploadHandling, AnUndecodableRecordThrowsAndStoresNothing) {
  // All five fields of a record are present, but the ID is not a UUID, and that must be enough to
  // refuse it.
  const std::string json = R"({"cleanText":"x","created":1,"id":"not a uuid","language":"en",
                               "rawText":"x"})";
  EXPECT_THROW(
      handle(OffloadFrame{OffloadFrameType::record, OffloadBytes(json.begin(), json.end())}),
      JsonDecodingError);
  EXPECT_TRUE(library.saved().empty());
  // The handler sends no error frame in this case and leaves the answer to whoever catches the
  // exception.
  EXPECT_TRUE(sent().empty());
}

// These four states end the exchange for an offer with a single frame. A finished meeting, tested
// next, is followed by more.
TEST_F(UploadHandling, EveryOfferAnswerButDoneIsOneMeetingState) {
  const std::vector<OffloadMeetingState> answers = {
      {.id = meetingID,
       .state = MeetingState::need,
       .have = std::vector<OffloadChunkFile>{{0, MeetingTrack::me}}},
      {.id = meetingID, .state = MeetingState::processing},
      {.id = meetingID, .state = MeetingState::gone},
      {.id = meetingID, .state = MeetingState::failed, .message = "no room"},
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(toString(answer.state));
    // Sent bytes add up on a connection, so each answer gets its own, and the expected count stays
    // at one frame.
    auto scripted = std::make_shared<ScriptedConnection>();
    scripted->readyOnStart = true;
    auto own = OffloadChannel::make(scripted, "test.channel");
    own->open(5s);
    library.answerOffer(meetingID, {answer});
    OffloadServer::handle(OffloadFrame::withJSON(OffloadFrameType::meetingOffer, offer()),
                          "Rafi's phone", library, *own);
    OffloadFrameDecoder decoder;
    const auto frames = decoder.push(scripted->sentBytes());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, OffloadFrameType::meetingState);
    EXPECT_EQ(frames[0].decode<OffloadMeetingState>(), answer);
  }
  // The device name must reach the library together with the meeting's ID.
  EXPECT_EQ(library.offers().back(),
            (std::pair<std::string, std::string>{meetingID, "Rafi's phone"}));
}

TEST_F(UploadHandling, ADoneOfferIsFollowedByTheRecordInPiecesInOrder) {
  // Two full pieces and a rest of 1000 bytes, so the record splits into three and the last one is
  // short.
  OffloadBytes record(OffloadPiece::size * 2 + 1000);
  // The values wrap at 256: index 9 gives 279, stored as 23. Bytes that are lost or shifted
  // therefore show up in the comparison.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 31);
  const OffloadMeetingState done{.id = meetingID, .state = MeetingState::done};
  library.answerOffer(meetingID, {done, record});
  handle(OffloadFrame::withJSON(OffloadFrameType::meetingOffer, offer()));

  const auto frames = sent();
  // Split without a chunk file, because these pieces carry the meeting's record and not one of its
  // audio chunks.
  const auto pieces = OffloadPiece::split(record, meetingID, std::nullopt);
  ASSERT_EQ(pieces.size(), 3u);
  // One frame for the state and three for the pieces, four in all, with the state first.
  ASSERT_EQ(frames.size(), 1 + pieces.size());
  EXPECT_EQ(frames[0].decode<OffloadMeetingState>(), done);
  OffloadBytes joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i + 1].type, OffloadFrameType::meetingResult);
    const auto piece = OffloadPiece::fromPayload(frames[i + 1].payload);
    EXPECT_EQ(piece, pieces[i]);
    joined.insert(joined.end(), piece.bytes.begin(), piece.bytes.end());
  }
  // Joining the pieces in the order they arrived must give back the record, so the receiver does
  // not have to sort them.
  EXPECT_EQ(joined, record);
}

// Uploading a piece is silent when it succeeds, and a failure is thrown and not answered, so no
// frame is sent in any of the three calls.
TEST_F(UploadHandling, APieceIsStoredWithoutAnAnswerAndARejectedOneThrows) {
  const OffloadChunkFile file{3, MeetingTrack::them};
  // 100 bytes fit into one piece, so the front is the whole chunk.
  const auto piece = OffloadPiece::split(OffloadBytes(100, 7), meetingID, file).front();
  handle(OffloadFrame{OffloadFrameType::meetingPiece, piece.encoded()});
  ASSERT_EQ(library.pieces().size(), 1u);
  EXPECT_EQ(library.pieces()[0], piece);

  library.rejectPieces(true);
  EXPECT_THROW(handle(OffloadFrame{OffloadFrameType::meetingPiece, piece.encoded()}),
               OffloadRecordError);
  // Two bytes are too short to be a piece. The error has the same type as a rejection by the
  // library, so a caller handles both alike.
  EXPECT_THROW(handle(OffloadFrame{OffloadFrameType::meetingPiece, OffloadBytes{0, 0}}),
               OffloadRecordError);
  EXPECT_TRUE(sent().empty());
}

// The answer may still be need, with a list of the chunks already held, so a commit does not have
// to end the upload.
TEST_F(UploadHandling, ACommitIsAnsweredWithExactlyOneMeetingState) {
  const OffloadMeetingState need{.id = meetingID,
                                 .state = MeetingState::need,
                                 .have = std::vector<OffloadChunkFile>{{0, MeetingTrack::me}}};
  library.answerCommit(meetingID, need);
  handle(OffloadFrame::withJSON(OffloadFrameType::meetingCommit, OffloadRecordAck{meetingID}));
  const auto frames = sent();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, OffloadFrameType::meetingState);
  EXPECT_EQ(frames[0].decode<OffloadMeetingState>(), need);
  EXPECT_EQ(library.commits(), std::vector<std::string>{meetingID});
}

// The handler passes over frame types that are not uploads and leaves them without an answer or an
// error.
TEST_F(UploadHandling, OtherFramesProduceNothing) {
  for (const auto type : {OffloadFrameType::ping, OffloadFrameType::start, OffloadFrameType::audio,
                          OffloadFrameType::hello, OffloadFrameType::recordAck}) {
    SCOPED_TRACE(static_cast<int>(rawValue(type)));
    // An empty object does not decode as a start, yet nothing is thrown here, so such frames are
    // skipped by type before their payload is read.
    handle(OffloadFrame{type, OffloadBytes{'{', '}'}});
  }
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(library.saved().empty());
}

}  // namespace
}  // namespace nelva
