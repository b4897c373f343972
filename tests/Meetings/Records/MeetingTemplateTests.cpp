/*
 * Pins what MeetingTemplate promises to code that stores or shows it: the order of its values,
 * their raw strings, titles and guidance texts, and how they are read back. The first test walks
 * one table and sends each row through the enum helpers and the JSON conversion, so a changed
 * string or order fails there. The second feeds near misses to parseEnum and to
 * JsonFields::decode, which report failure differently: an empty result from the one, a
 * JsonDecodingError from the other.
 */
#include <gtest/gtest.h>

#include <string>

#include "NelvaCore/Meetings/Records/MeetingTemplate.hpp"

namespace nelva {
namespace {

TEST(MeetingTemplate, TableOfIdsTitlesAndGuidance) {
  struct Case {
    MeetingTemplate meetingTemplate;
    const char* raw;
    const char* title;
    const char* guidance;
  };
  const Case cases[] = {
      {MeetingTemplate::auto_, "auto", "Auto",
       "General meeting. Summary: the main topics and outcomes, most important first."},
      {MeetingTemplate::oneToOne, "oneToOne", "1-to-1",
       "One-to-one between two colleagues. Summary: how the person is doing, blockers, feedback "
       "given, growth topics. Action items: who does what before the next 1-to-1."},
      {MeetingTemplate::standup, "standup", "Stand-up",
       "Daily stand-up. Summary: one line per person (done since last time, doing next). "
       "Questions: blockers that need someone's help."},
      {MeetingTemplate::clientCall, "clientCall", "Client call",
       "Call with a client. Summary: client needs, dates and prices mentioned, concerns. "
       "Decisions: what was agreed with the client. Action items: follow-ups promised to the "
       "client first."},
      {MeetingTemplate::interview, "interview", "Interview",
       "Job interview. Summary: candidate background, strengths, concerns, answers to key "
       "questions. Decisions: next step for the candidate if one was said. Do not invent a "
       "hiring verdict."},
  };
  // Fatal on purpose: the loop indexes allValues() with i, so a shorter list would be read past
  // its end. It also makes a new template fail here until it has a row.
  ASSERT_EQ(std::size(cases), allValues<MeetingTemplate>().size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(allValues<MeetingTemplate>()[i], c.meetingTemplate);
    EXPECT_EQ(toString(c.meetingTemplate), c.raw);
    EXPECT_EQ(id(c.meetingTemplate), c.raw);
    EXPECT_EQ(parseEnum<MeetingTemplate>(c.raw), c.meetingTemplate);
    EXPECT_EQ(title(c.meetingTemplate), c.title);
    EXPECT_EQ(guidance(c.meetingTemplate), c.guidance);
    const std::string_view text = guidance(c.meetingTemplate);
    // Guidance has to be a single line that ends in a full stop, whatever its wording.
    EXPECT_TRUE(text.ends_with('.'));
    EXPECT_EQ(text.find('\n'), std::string_view::npos);
    EXPECT_EQ(Json(c.meetingTemplate), c.raw);
  }
}

TEST(MeetingTemplate, OnlyTheExactRawValueReads) {
  // Titles such as "1-to-1", other letter case and a leading space do not count as raw values.
  for (const char* text : {"1-to-1", "OneToOne", "onetoone", "Auto", "stand-up", " standup", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseEnum<MeetingTemplate>(text));
    EXPECT_THROW(JsonFields::decode<MeetingTemplate>(Json(text)), JsonDecodingError);
  }
  EXPECT_EQ(parseEnum<MeetingTemplate>("oneToOne"), MeetingTemplate::oneToOne);
  EXPECT_THROW(JsonFields::decode<MeetingTemplate>(Json(1)), JsonDecodingError);
}

}  // namespace
}  // namespace nelva
