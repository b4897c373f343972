#pragma once

// The meeting library from the command line. `nelva meetings` lists every meeting, newest first,
// one tab-separated line each: identifier, local start time, duration, title, status. A meeting
// whose run ended without finishing it (Ctrl-C, kill -9, a crash) is shown as interrupted with
// how much of it was transcribed, and so is a folder holding chunk audio but no record; a meeting
// another nelva is working on right now shows its own status. `nelva meeting show ID` prints the
// meeting (title, speakers, notes, transcript), `export` writes documents again, `delete` removes
// it (the only command that removes anything), `merge` makes one new meeting of several
// recordings of one call, and `resume` finishes an interrupted meeting from its stored chunks.
//
//   int status = listMeetings(stdout, stderr);
//   int status = runMeetingAction(request, stdout, stderr);
//
// Exit status: 0 when done, 1 when the library refused or failed (a merge of recordings that
// cannot be merged), 2 for an identifier that is not one or names no meeting; resume as
// `nelva meeting` (MeetingRun.hpp). Looking a meeting up creates nothing: without a library
// there is no meeting to find.
//
// Thread contract: each runs on the calling thread and blocks on the file system (resume for as
// long as the meeting takes).

#include <cstdio>
#include <stop_token>
#include <string>

#include "CommandLine.hpp"
#include "MeetingRun.hpp"

namespace nelva::host {

int listMeetings(std::FILE* out, std::FILE* err);

// Whether the meeting library's folder is there; a command that only looks up asks this before
// it opens the library, which makes the folder.
bool libraryExists();
// The line for an identifier that names no meeting.
std::string noMeeting(const std::string& id);
int runMeetingAction(const MeetingActionRequest& request, std::FILE* out, std::FILE* err);

// Finishes a stored meeting that is not ready from its stored chunks: the lines and notes of
// chunks whose handling had not finished are dropped and those chunks heard again. Also the
// way a meeting uploaded by a phone is processed. Status as runMeetingProcessor, 2 for an
// output folder that cannot be made.
int finishStoredMeeting(const std::string& id, const MeetingRunSettings& settings,
                        std::stop_token stop, ProgressLines& lines, std::FILE* out);

}  // namespace nelva::host
