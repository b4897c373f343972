#pragma once

// The phone's end of the LAN offload, played by the host. `nelva phone dictate LINK FILE` reads
// the pairing from the link, finds the computer (Bonjour, else the link's address), connects,
// plays the file in real time as the phone's microphone into one streamed dictation, shows the
// partial texts on standard error and writes the final text to standard output. `nelva phone
// upload LINK ME.wav [THEM.wav]` cuts the files into chunks as the phone records them, offers the
// meeting, sends the chunk files the computer does not hold yet, commits, and waits until the
// computer has finished the meeting, whose transcript it prints.
//
//   int status = dictateAsPhone(request, stdout, stderr);
//   int status = uploadAsPhone(request, stdout, stderr);
//
// Exit status: 0 when text came back (the meeting was finished), 1 when none did, the computer
// could not be used or did not finish in time, 2 for a link or file that cannot be used.
//
// Thread contract: each runs on the calling thread and blocks; the partial reader and the audio
// tap run on threads of their own and only write whole lines.

#include <cstdio>
#include <memory>
#include <optional>

#include "CommandLine.hpp"
#include "NelvaCore/Offload/OffloadClient.hpp"

namespace nelva::host {

int dictateAsPhone(const PhoneDictateRequest& request, std::FILE* out, std::FILE* err);
int uploadAsPhone(const PhoneUploadRequest& request, std::FILE* out, std::FILE* err);
// The pairing of a link, from wherever the command line says it is; none (and the reason said on
// err) when it cannot be read or is not a pairing link. Blocking: may read standard input.
std::optional<OffloadPairing> readPairing(const LinkSource& source, std::FILE* err);
// The phone's connection to the computer of the pairing (Bonjour, else the link's address), with
// the steps said on err; null when the computer cannot be found. Throws what connecting throws.
std::shared_ptr<OffloadClient> connectAsPhone(const OffloadPairing& pairing, std::FILE* err);

}  // namespace nelva::host
