// One whole meeting through the processor with its notes written by the real notes model over
// HTTP: a loopback server plays the local language-model server (which cannot run here), the
// transcriber is scripted.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "NelvaCore/Meetings/Notes/OllamaNotesModel.hpp"
#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "tests/Engines/LoopbackHttpServer.hpp"
#include "tests/Meetings/Processing/ProcessorFakes.hpp"

namespace nelva::testing {
namespace {

std::string chunkReply(const std::string& text, const std::string& time) {
  return Json{
      {"notes",
       Json::array({Json{
           {"kind", "decision"}, {"text", text}, {"time", time}, {"owner", ""}, {"due", ""}}})}}
      .dump();
}

TEST(MeetingProcessorEndToEnd, TwoTracksLiveInputsAndFinishOverTheNotesServer) {
  LoopbackHttpServer server;
  ProcessorRig rig;
  rig.notesModel = std::make_shared<OllamaNotesModel>("gemma4:e2b", server.url());
  rig.start.title = "Meeting";
  server.reply({.body = LoopbackHttpServer::chatAnswer(chunkReply("Ship on Friday", "00:01"))});
  server.reply({.body = LoopbackHttpServer::chatAnswer(chunkReply("Keep the old API", "00:31"))});
  server.reply({.body = LoopbackHttpServer::chatAnswer(
                    R"({"title":"Release planning","summary":[{"text":"Release is on track",)"
                    R"("time":"00:01"}],"decisions":[{"text":"Ship on Friday","time":"00:01"}],)"
                    R"("action_items":[],"open_questions":[]})")});
  auto processor = rig.make();

  processor->submitPiece(chunkOf(100, 0, 8, {{MeetingTrack::them, 0.2f}}), 0);
  processor->submit(chunkOf(0, 0, 30, {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, 0.2f}}),
                    false);
  processor->addUserNote({.time = 12, .text = "check the budget"});
  processor->markDictated({40, 45});
  processor->submit(chunkOf(1, 30, 30, {{MeetingTrack::me, 0.2f}, {MeetingTrack::them, 0.2f}}),
                    false);
  processor->setCallPeer("Rahim");
  auto record =
      processor->finish(MeetingProcessor::Clock::now(), NotesLanguageChoice::english, std::nullopt);
  auto updates = drain(processor->updates());

  ASSERT_EQ(server.requests().size(), 3u);
  // The final notes were merged from the chunk notes and the typed note.
  const auto merge = Json::parse(server.requests()[2].body)["messages"][1]["content"];
  EXPECT_NE(merge.get<std::string>().find("Keep the old API"), std::string::npos);
  EXPECT_NE(merge.get<std::string>().find("check the budget"), std::string::npos);

  EXPECT_EQ(record.status, MeetingStatus::ready);
  EXPECT_EQ(record.title, "Release planning");
  EXPECT_EQ(record.callPeer, "Rahim");
  ASSERT_EQ(record.chunkNotes.size(), 2u);
  EXPECT_EQ(record.chunkNotes[1].items.at(0).text, "Keep the old API");
  ASSERT_TRUE(record.currentNotes());
  EXPECT_EQ(record.currentNotes()->model, "gemma4:e2b");
  EXPECT_EQ(record.currentNotes()->decisions.at(0).text, "Ship on Friday");
  // The piece's line stands for chunk 0's call audio; chunk 1's microphone line was dictated.
  EXPECT_EQ(std::ranges::count(record.lines, 0, &TranscriptLine::chunk), 1);
  EXPECT_TRUE(std::ranges::any_of(record.lines, [](const TranscriptLine& line) {
    return line.chunk == 1 && line.track == MeetingTrack::me && line.dictated;
  }));

  // The live updates (chunk notes interleave with later transcription and with the start of
  // finishing), and the finishing steps in their order.
  std::vector<std::string> kinds;
  for (const auto& update : updates) {
    if (update.as<MeetingUpdate::Lines>()) kinds.push_back("lines");
    if (update.as<MeetingUpdate::Transcribed>()) kinds.push_back("transcribed");
    if (update.as<MeetingUpdate::ChunkNotesReady>()) kinds.push_back("chunkNotes");
    if (auto* status = update.as<MeetingUpdate::Status>()) {
      kinds.push_back(std::string(toString(status->status)));
    }
    if (auto* stage = update.as<MeetingUpdate::Finishing>()) {
      kinds.push_back(std::string(toString(stage->stage)));
    }
    if (update.as<MeetingUpdate::NotesReady>()) kinds.push_back("notesReady");
    if (update.as<MeetingUpdate::Failed>()) kinds.push_back("failed");
  }
  const std::vector<std::string> finishing{"writingNotes", "transcribing", "speakers", "minutes",
                                           "notesReady",   "names",        "ready"};
  std::vector<std::string> steps;
  std::ranges::copy_if(kinds, std::back_inserter(steps), [](const std::string& kind) {
    return kind != "lines" && kind != "transcribed" && kind != "chunkNotes";
  });
  EXPECT_EQ(steps, finishing);
  EXPECT_EQ(kinds.front(), "lines");
  EXPECT_EQ(std::ranges::count(kinds, "lines"), 2);
  EXPECT_EQ(std::ranges::count(kinds, "transcribed"), 1);
  EXPECT_EQ(std::ranges::count(kinds, "chunkNotes"), 2);
  // Chunk notes still due when the recording stopped arrive before the speakers stage.
  auto speakers = std::ranges::find(kinds, "speakers");
  EXPECT_EQ(std::count(speakers, kinds.end(), "chunkNotes"), 0);
  EXPECT_EQ(*rig.library->load(record.id), *MeetingLibrary::decode(MeetingLibrary::encode(record)));
}

}  // namespace
}  // namespace nelva::testing
