#pragma once

// A recorded call made into a meeting, and the meeting library listed. `nelva meeting` decodes
// the files (one per track, or one whose channels become the tracks), makes a meeting in the
// library, feeds its chunks through the meeting processor (English on pocketsphinx; Bangla as
// dictations of the speech pipeline; speakers by the speaker model when its files are there,
// else one speaker per track; notes from the local text model when it answers), finishes it and
// writes the exports asked for. Progress goes to standard error; the transcript lines and the
// paths of the files written go to standard output. `nelva meetings` lists the library.
//
//   int status = runMeeting(request, stdout, stderr);
//   int status = listMeetings(stdout, stderr);
//
// Exit status: 0 when the meeting was saved and every export written, 1 when a step after the
// import failed (the meeting's folder is then removed unless it was finished), 2 for a file that
// cannot be used or an output folder that cannot be made; nothing reaches the library then.
//
// Thread contract: each runs on the calling thread and blocks until the meeting is done; the
// processor's updates are shown from a thread of their own, whole lines only.

#include <cstdio>

#include "CommandLine.hpp"

namespace nelva::host {

int runMeeting(const MeetingRequest& request, std::FILE* out, std::FILE* err);
int listMeetings(std::FILE* out, std::FILE* err);

}  // namespace nelva::host
