// What the host hands a running meeting besides audio, and closing a meeting without audio.

#include <gtest/gtest.h>

#include "NelvaCore/Meetings/Processing/MeetingProcessor.hpp"
#include "tests/Meetings/Processing/ProcessorFakes.hpp"

namespace nelva::testing {
namespace {

// Builds a participants message. A platform of nullopt stands for a message that names none, and
// leaving selfName out makes the calendar the only source for the user's own name.
BridgeMessage participantsMessage(std::optional<std::string> platform,
                                  std::vector<std::string> names,
                                  std::optional<std::string> selfName = std::nullopt) {
  return BridgeMessage{.kind = BridgeMessage::Kind::participants,
                       .platform = std::move(platform),
                       .names = std::move(names),
                       .selfName = std::move(selfName)};
}

TEST(MeetingProcessorInputs, BridgeMessagesSetPlatformOnceAndKeepTheLastParticipants) {
  ProcessorRig rig;
  // The attendee with isMe supplies the name to leave out of the participants when a message
  // carries no selfName.
  rig.start.calendar = CalendarEventInfo{
      .id = "event", .title = "Sync", .attendees = {{.name = "Asha", .isMe = true}}};
  auto processor = rig.make();
  const MeetingClock clock{.start = Date::now()};

  // An empty batch must leave the record equal to its start value, with no optional field turned
  // into an empty list.
  processor->addBridgeMessages({}, clock);
  EXPECT_EQ(processor->record(), rig.start);

  processor->addBridgeMessages({participantsMessage("zoomish", {"Asha", "Rahim"}),
                                participantsMessage("teams", {"Asha", "Rahim", "Mitu"})},
                               clock);
  // "zoomish" matches no platform, so the second message is the first to set one. Its names
  // replace the earlier list instead of joining it: Asha, Rahim, Mitu without Asha gives Rahim,
  // Mitu.
  auto record = processor->record();
  EXPECT_EQ(record.platform, MeetingPlatform::teams);
  // The calendar's own name is left out.
  EXPECT_EQ(record.callParticipants, (std::vector<std::string>{"Rahim", "Mitu"}));

  // Only the user is left: the participants stay; a later platform does not replace the first.
  processor->addBridgeMessages({participantsMessage("meet", {"Asha", "Ash"}, "Ash")}, clock);
  // Asha is dropped through the calendar and Ash through selfName, which leaves an empty list that
  // must not overwrite the stored one.
  record = processor->record();
  EXPECT_EQ(record.platform, MeetingPlatform::teams);
  EXPECT_EQ(record.callParticipants, (std::vector<std::string>{"Rahim", "Mitu"}));
  EXPECT_FALSE(record.captionTurns);
}

// An unrecognised platform and a missing one both leave the field unset, yet the names of those
// messages still count.
TEST(MeetingProcessorInputs, UnsetPlatformWhenNoMessageNamesOne) {
  ProcessorRig rig;
  auto processor = rig.make();
  processor->addBridgeMessages(
      {participantsMessage("webex", {"Rahim"}), participantsMessage(std::nullopt, {"Rahim"})},
      MeetingClock{.start = Date::now()});
  EXPECT_FALSE(processor->record().platform);
  EXPECT_EQ(processor->record().callParticipants, (std::vector<std::string>{"Rahim"}));
}

TEST(MeetingProcessorInputs, CuesPeerContextAndTemplateChangeOnlyWhatTheyName) {
  ProcessorRig rig;
  auto processor = rig.make();
  processor->addSpeakerCues({});
  EXPECT_FALSE(processor->record().speakerCues);
  processor->addSpeakerCues({{.time = 1, .name = "Rahim"}});
  processor->addSpeakerCues({{.time = 2, .name = "Mitu"}, {.time = 3, .name = "Rahim"}});
  // The second batch is appended to the first, and a repeated name stays because each cue marks
  // its own time.
  EXPECT_EQ(processor->record().speakerCues,
            (std::vector<SpeakerCue>{{.time = 1, .name = "Rahim"},
                                     {.time = 2, .name = "Mitu"},
                                     {.time = 3, .name = "Rahim"}}));

  processor->setCallPeer("Rahim Uddin");
  // A missing peer means nothing new is known, so it must not clear the name already set.
  processor->setCallPeer(std::nullopt);
  EXPECT_EQ(processor->record().callPeer, "Rahim Uddin");

  processor->setNotesContext({ContextItem{.id = "a"}, ContextItem{.id = "b"}});
  EXPECT_EQ(processor->notesContext(), "Background: 2");
  // Unlike the call peer, the context is replaced as a whole, so an empty list clears it.
  processor->setNotesContext({});
  EXPECT_FALSE(processor->notesContext());

  // Template and language reach the disk with the next save, which the title makes.
  processor->set(MeetingTemplate::standup, NotesLanguage::bangla);
  // Nothing is on disk yet, so none of the setters called so far saves by itself.
  EXPECT_FALSE(rig.library->load(rig.start.id));
  processor->setTitle("Stand-up");
  auto saved = rig.library->load(rig.start.id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->title, "Stand-up");
  EXPECT_EQ(saved->template_, MeetingTemplate::standup);
  EXPECT_EQ(saved->notesLanguage, NotesLanguage::bangla);
}

TEST(MeetingProcessorInputs, UserNotesAreSavedAsTheyCome) {
  ProcessorRig rig;
  auto processor = rig.make();
  processor->addUserNote({.time = 12, .text = "price"});
  processor->addUserNote({.time = 5, .text = "intro", .mark = UserNote::Mark::important});
  // The meeting is still open here, so the notes can only be on disk if addUserNote saved them
  // itself.
  auto saved = rig.library->load(rig.start.id);
  ASSERT_TRUE(saved);
  // Appended as given, not sorted.
  ASSERT_EQ(saved->userNotes.size(), 2u);
  EXPECT_EQ(saved->userNotes[1].text, "intro");
  // Replaces both earlier notes and saves at once, without waiting for another input.
  processor->setUserNotes({{.time = 1, .text = "only"}});
  EXPECT_EQ(rig.library->load(rig.start.id)->userNotes,
            (std::vector<UserNote>{{.time = 1, .text = "only"}}));
}

TEST(MeetingProcessorInputs,
     CloseWithoutAudioSavesEndsTheStreamAndLaterInputsStillChangeTheRecord) {
  ProcessorRig rig;
  auto processor = rig.make();
  auto record = processor->close();
  EXPECT_EQ(record, rig.start);
  EXPECT_EQ(rig.library->load(rig.start.id), record);
  EXPECT_TRUE(drain(processor->updates()).empty());
  // Closing leaves the status alone; finish is the call that takes a meeting to ready.
  EXPECT_EQ(record.status, MeetingStatus::recording);

  // The false tells the processor that the chunk is not stored yet, so it has to write it even
  // after close.
  processor->submit(chunkOf(0, 0, 10, {{MeetingTrack::me, 0.2f}}), false);
  processor->addUserNote({.time = 2, .text = "after"});
  // The chunk is stored but never transcribed; the note is kept and saved.
  EXPECT_EQ(rig.library->store(rig.start.id)->chunks().size(), 1u);
  EXPECT_EQ(rig.transcriber->calls(), 0);
  EXPECT_EQ(rig.library->load(rig.start.id)->userNotes.size(), 1u);
}

}  // namespace
}  // namespace nelva::testing
