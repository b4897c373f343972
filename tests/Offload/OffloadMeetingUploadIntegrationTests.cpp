// The phone's meeting upload against the real offload server on loopback: only the chunk files
// the server lacks are sent, the meeting is committed, and the phone asks until it is done.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/UUID.hpp"
#include "NelvaCore/Meetings/Records/MeetingLibrary.hpp"
#include "NelvaCore/Offload/OffloadMeetingUpload.hpp"
#include "NelvaCore/Offload/OffloadPiece.hpp"
#include "tests/Offload/OffloadServerHarness.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

using namespace std::chrono_literals;
using State = OffloadMeetingState::State;

class MeetingUploadAgainstServer : public testing::OffloadServerHarness {
 protected:
  std::shared_ptr<OffloadClient> connectedClient() {
    const OffloadPairing pairing = pairPhone();
    // The server shares the fixture's library, so answers set later, even during an upload, take
    // effect on the running server.
    makeServer([&](OffloadServerOptions& options) { options.library = library; });
    // The server must be started before the client is made, since only start gives the port to
    // connect to.
    const std::uint16_t port = server->start();
    auto client = OffloadClient::make(NetworkEndpoint{.host = "127.0.0.1", .port = port}, pairing);
    client->connect("Rafi's phone", "1.4", 10s);
    return client;
  }

  std::shared_ptr<testing::InMemoryOffloadLibrary> library =
      std::make_shared<testing::InMemoryOffloadLibrary>();
  testing::TemporaryFolder folder;
};

TEST_F(MeetingUploadAgainstServer, SendsWhatTheServerLacksCommitsAndAsksUntilItIsDone) {
  ChunkStore store(folder.path());
  for (std::int64_t index = 0; index < 2; ++index) {
    // One track in each of the two chunks makes two files in the offer, one for the server to hold
    // and one to be sent.
    store.write(MeetingChunk{.index = index,
                             .start = index * 30.0,
                             .tracks = {{MeetingTrack::me, std::vector<float>(16000, 0.02f)}}});
  }
  MeetingRecord record{.id = makeUUID(),
                       .title = "Meeting",
                       .startedAt = Date::now(),
                       .duration = 31,
                       .status = MeetingStatus::writingNotes};
  record.tracks = {MeetingTrack::me};
  // Built from the store's own list, so the chunks have to be written first.
  const OffloadMeetingOffer offer = OffloadMeetingOffer::fromRecord(record, store.chunks(), "auto");
  ASSERT_EQ(offer.files().size(), 2u);
  const OffloadChunkFile held = offer.files()[0];
  const OffloadChunkFile lacking = offer.files()[1];
  // The server claims to have the first file already. The upload must take its word and send only
  // the second.
  library->answerOffer(
      offer.id,
      {OffloadMeetingState{.id = offer.id, .state = State::need, .have = std::vector{held}}});
  MeetingRecord finished = record;
  finished.status = MeetingStatus::ready;
  const std::string encoded = MeetingLibrary::encode(finished);

  std::vector<std::string> steps;
  // The callbacks capture by reference and run inside upload, so steps, store, lacking and encoded
  // must outlive that call. The recorded steps also fix the order of the events.
  const OffloadMeetingUpload::Events events{
      .sending =
          [&](std::size_t missing, std::size_t have) {
            steps.push_back("sending " + std::to_string(missing) + ", have " +
                            std::to_string(have));
          },
      .sent =
          [&](std::size_t sent, std::size_t missing, std::size_t bytes) {
            steps.push_back("sent " + std::to_string(sent) + " of " + std::to_string(missing));
            EXPECT_EQ(bytes, readWholeFile(store.url(lacking.index, lacking.track)).size());
          },
      .processing =
          [&] {
            steps.push_back("processing");
            // The server finishes while the phone asks.
            library->answerOffer(offer.id,
                                 {OffloadMeetingState{.id = offer.id, .state = State::done},
                                  OffloadBytes(encoded.begin(), encoded.end())});
          }};
  auto client = connectedClient();
  const auto answer = OffloadMeetingUpload::upload(*client, offer, store, events,
                                                   {.finishTimeout = 20s, .askEvery = 10ms});
  EXPECT_EQ(steps, (std::vector<std::string>{"sending 1, have 1", "sent 1 of 1", "processing"}));
  EXPECT_EQ(answer.state.state, State::done);
  const auto content = readWholeFile(store.url(lacking.index, lacking.track));
  // Equal to the split of the lacking file alone, so not one piece of the held file was sent, and
  // the order and offsets are right as well.
  EXPECT_EQ(library->pieces(),
            OffloadPiece::split(OffloadBytes(content.begin(), content.end()), offer.id, lacking));
  EXPECT_EQ(library->commits(), std::vector<std::string>{offer.id});
  // Decodes the record from the answer's result, which closes the circle with the encoding above.
  const auto record_ = OffloadMeetingUpload::finishedRecord(answer);
  ASSERT_TRUE(record_.has_value());
  EXPECT_EQ(record_->id, record.id);
  EXPECT_EQ(record_->status, MeetingStatus::ready);
  client->close();
}

TEST_F(MeetingUploadAgainstServer,
       AServerThatNeverFinishesLeavesTheAnswerProcessingAtTheTimeLimit) {
  ChunkStore store(folder.path());
  store.write(MeetingChunk{.tracks = {{MeetingTrack::me, std::vector<float>(16000, 0.02f)}}});
  MeetingRecord record{.id = makeUUID(), .title = "Meeting", .startedAt = Date::now()};
  record.tracks = {MeetingTrack::me};
  const OffloadMeetingOffer offer = OffloadMeetingOffer::fromRecord(record, store.chunks(), "auto");
  // The server is already processing at the first offer, as after an earlier commit. The upload
  // therefore skips sending and committing and goes straight to asking.
  library->answerOffer(offer.id, {OffloadMeetingState{.id = offer.id, .state = State::processing}});
  auto client = connectedClient();
  // Asking every 20 ms for 200 ms allows about ten questions. Running out of time is no exception:
  // the last answer comes back, still processing and without a finished record, so the caller can
  // ask again later. No events are set here, so upload has to work without them.
  const auto answer = OffloadMeetingUpload::upload(*client, offer, store, {},
                                                   {.finishTimeout = 200ms, .askEvery = 20ms});
  EXPECT_EQ(answer.state.state, State::processing);
  EXPECT_FALSE(OffloadMeetingUpload::finishedRecord(answer).has_value());
  EXPECT_TRUE(library->pieces().empty());
  EXPECT_TRUE(library->commits().empty());
  client->close();
}

}  // namespace
}  // namespace nelva
