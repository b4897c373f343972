#pragma once

// Keeps what a third-party decoder prints on standard error off the user's terminal. libsndfile's
// MPEG decoder (libmpg123) writes its notes and errors about a damaged stream straight to file
// descriptor 2 and offers no way to turn that off through libsndfile, so while one open or one
// block read runs, descriptor 2 points at a private memory file instead; the messages are
// collected and the old standard error is put back when the scope ends.
//
//   {
//     DecoderMessages quiet;
//     file = sf_open(path, SFM_READ, &info);
//   }                                     // standard error is back here
//
// Thread contract: one scope at a time in the whole process (a process-wide lock); another
// thread's output to standard error within such a scope is collected with the decoder's, so
// scopes are kept to one call of the decoder. Never throws: without a memory file nothing is
// redirected.

#include <filesystem>
#include <mutex>
#include <string>

#include "NelvaCore/Foundation/FileDescriptor.hpp"

namespace nelva {

class DecoderMessages {
 public:
  DecoderMessages();
  ~DecoderMessages();
  DecoderMessages(const DecoderMessages&) = delete;
  DecoderMessages& operator=(const DecoderMessages&) = delete;

  // Puts standard error back now and returns what was written meanwhile (the rest is dropped
  // at the end of the scope).
  std::string finish();

 private:
  std::unique_lock<std::mutex> lock_;
  UniqueFd saved_;
  UniqueFd capture_;
};

// Why libsndfile's sf_open could not open the file, in the user's terms, right after it failed:
// the system's reason for a file that is missing or unreadable, "it is a folder", "it is not a
// regular file", "its audio encoding is not supported", else "it is damaged or in no audio
// format that can be read". (libsndfile's own global text says "File does not exist or is not a
// regular file" for a file that is there but does not decode.)
std::string soundFileOpenFailure(const std::filesystem::path& file);

}  // namespace nelva
