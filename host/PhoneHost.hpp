#pragma once

// The two ends of the LAN offload as host commands. `nelva phone serve` is this computer's end: it
// makes the offload server over a dictation pipeline with this machine's English recogniser,
// prewarms it, stores a new pending pairing (valid for ten minutes), starts listening and
// advertising, prints the pairing link on standard output and shows the server's events on standard
// error until its standard input ends or it is interrupted. `nelva phone dictate LINK FILE` is the
// phone: it reads the pairing from the link, finds the computer (Bonjour, else the link's address),
// connects, plays the file in real time as the phone's microphone into one streamed dictation,
// shows the partial texts on standard error and writes the final text to standard output.
//
//   int status = servePhones(request, stdout, stderr);
//   int status = dictateAsPhone(request, stdout, stderr);
//
// Exit status as `nelva dictate`: 0 when text came back (or the server ended normally), 1 when
// none did or the computer could not be used, 2 for a link or file that cannot be used.
//
// Thread contract: each runs on the calling thread and blocks; the server's events, the partial
// reader and the audio tap run on threads of their own and only write whole lines.

#include <cstdio>
#include <memory>
#include <optional>

#include "CommandLine.hpp"
#include "NelvaCore/Offload/OffloadClient.hpp"

namespace nelva::host {

int servePhones(const PhoneServeRequest& request, std::FILE* out, std::FILE* err);
int dictateAsPhone(const PhoneDictateRequest& request, std::FILE* out, std::FILE* err);
// The pairing of a link, from wherever the command line says it is; none (and the reason said on
// err) when it cannot be read or is not a pairing link. Blocking: may read standard input.
std::optional<OffloadPairing> readPairing(const LinkSource& source, std::FILE* err);
// Waits (a few seconds at most) until the threads of every connection let go have ended: the
// last thing a phone command does before it returns to main().
void endNetworkThreads();
// The phone's connection to the computer of the pairing (Bonjour, else the link's address), with
// the steps said on err; null when the computer cannot be found. Throws what connecting throws.
std::shared_ptr<OffloadClient> connectAsPhone(const OffloadPairing& pairing, std::FILE* err);

}  // namespace nelva::host
