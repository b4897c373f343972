#pragma once

// A recorded call made into a meeting. `nelva meeting` decodes the files (one per track, or one
// whose channels become the tracks; what libsndfile reads in this process, every other format
// through ffmpeg), makes a meeting in the library and feeds its chunks through the meeting
// processor (MeetingRun.hpp: engines, notes, interruption), finishes it and writes the exports
// asked for. Progress goes to standard error; the transcript lines and the paths of the files
// written go to standard output.
//
//   int status = runMeeting(request, stdout, stderr);
//
// Exit status: 0 when the meeting was saved and every export written, 1 when a step after the
// import failed (a meeting with stored audio is kept as interrupted), 128 + the signal for
// SIGINT/SIGTERM (the meeting is kept as interrupted), 2 for a file that cannot be used or an
// output folder that cannot be made; nothing reaches the library then.
//
// Thread contract: each runs on the calling thread and blocks until the meeting is done; the
// processor's updates are shown from a thread of their own, whole lines only.

#include <cstdio>

#include "CommandLine.hpp"

namespace nelva::host {

int runMeeting(const MeetingRequest& request, std::FILE* out, std::FILE* err);

}  // namespace nelva::host
