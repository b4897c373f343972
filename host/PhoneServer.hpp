#pragma once

// The serving end of the LAN offload. `nelva phone serve` makes the offload server over a
// dictation pipeline with this machine's English recogniser, prewarms it, stores a new pending
// pairing (valid for ten minutes), starts listening and advertising, prints the pairing link on
// standard output and shows the server's events on standard error until its standard input ends
// or it is interrupted. Meetings that phones commit are finished by PhoneMeetingWorker (the inbox
// has already moved their chunks into the library) on a thread of its own, one after another, as
// `nelva meeting resume` would; the phone then finds them done.
//
//   int status = servePhones(request, stdout, stderr);
//   PhoneMeetingWorker meetings(stdout, stderr);
//   callbacks.process = [&](const std::string& id, LanguageChoice c) { meetings.process(id, c); };
//
// Exit status: 0 when the server ended normally, 1 when it could not serve.
//
// Thread contract: servePhones runs on the calling thread and blocks; the server's events run on
// threads of their own and only write whole lines. The worker's process and isBusy may be called
// from any thread and return at once; stop (and the destructor) ends the current meeting after its
// current step, keeping it as interrupted, and joins the thread.

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "CommandLine.hpp"
#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/LanguageChoice.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"

namespace nelva::host {

int servePhones(const PhoneServeRequest& request, std::FILE* out, std::FILE* err);

class PhoneMeetingWorker {
 public:
  PhoneMeetingWorker(std::FILE* out, std::FILE* err);
  ~PhoneMeetingWorker();
  PhoneMeetingWorker(const PhoneMeetingWorker&) = delete;
  PhoneMeetingWorker& operator=(const PhoneMeetingWorker&) = delete;

  // Queues the committed meeting for finishing.
  void process(const std::string& id, LanguageChoice choice);
  // Whether the meeting is queued or being finished.
  bool isBusy(const std::string& id) const;
  void stop();

 private:
  struct Job {
    std::string id;
    LanguageChoice choice = LanguageChoice::auto_;
  };

  std::FILE* out_;
  std::FILE* err_;
  mutable std::mutex mutex_;
  std::vector<std::string> busy_;
  AsyncStream<Job> jobs_;
  OwnedTask thread_;
};

}  // namespace nelva::host
