#pragma once

// Meetings between a phone and this machine. On the serving side, PhoneMeetingWorker finishes
// each meeting a phone committed (the inbox has already moved its chunks into the library) on a
// thread of its own, one after another, as `nelva meeting resume` would; the phone then finds it
// done. `nelva phone upload LINK ME.wav [THEM.wav]` plays the phone: it cuts the files into
// chunks as the phone records them, offers the meeting, sends the chunk files the computer does not
// hold yet, commits, and waits until the computer has finished the meeting, whose transcript it
// prints.
//
//   PhoneMeetingWorker meetings(stdout, stderr);
//   callbacks.process = [&](const std::string& id, LanguageChoice c) { meetings.process(id, c); };
//   int status = uploadAsPhone(request, stdout, stderr);
//
// Exit status of the upload: 0 when the computer finished the meeting, 1 when it refused or failed
// or did not finish within the time limit, 2 for a link or file that cannot be used.
//
// Thread contract: process and isBusy may be called from any thread and return at once; stop
// (and the destructor) ends the current meeting after its current step, keeping it as
// interrupted, and joins the thread.

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.hpp"
#include "NelvaCore/Foundation/AsyncStream.hpp"
#include "NelvaCore/Foundation/LanguageChoice.hpp"
#include "NelvaCore/Foundation/OwnedTask.hpp"

namespace nelva::host {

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

int uploadAsPhone(const PhoneUploadRequest& request, std::FILE* out, std::FILE* err);

}  // namespace nelva::host
