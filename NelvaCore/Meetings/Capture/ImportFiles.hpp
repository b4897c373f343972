#pragma once

// The files of an imported meeting and the choice of how each is read: in this process what
// libsndfile reads, through ffmpeg the rest (.m4a, .mp4 and other containers), converted once.
// When neither can read a file, the in-process reason is the one given: it names the file's own
// problem rather than the converter's. A file played as a microphone is chosen for the same way.
//
//   MeetingImport::ImportFiles files({"call.m4a"});
//   std::size_t count = files.cut([](const MeetingChunk&) {});      // counts, converts once
//   files.cut([&](MeetingChunk chunk) { store.write(chunk); });      // the same chunks again
//
//   std::optional<MeetingImport::ConvertedAudio> converted;          // outlives the playing
//   auto backend = MeetingImport::playableFile("memo.m4a", converted);
//
// Thread contract: every call blocks its caller; cut and playableFile run ffmpeg to its end for a
// format only ffmpeg reads (at most the import's time limit). An ImportFiles is used by one
// thread at a time; nothing is shared between objects.

#include <cstddef>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "NelvaCore/Meetings/Capture/MeetingImport.hpp"
#include "NelvaCore/Platform/FileAudioBackend.hpp"

namespace nelva::MeetingImport {

// Throws std::runtime_error with one line naming the problem when the path is not a regular
// file that can be opened for reading. Whether the bytes are sound is the decoder's to say.
void checkSoundFile(const std::filesystem::path& path);

// The files of a meeting (one per track, me first, or one whose channels become the tracks), cut
// into chunks as they are read: one block of each at a time, never the meeting's audio whole.
// What only ffmpeg reads is converted once, into a private temporary file that stays until this
// object ends, so that counting the chunks and cutting them again convert once.
class ImportFiles {
 public:
  // Throws checkSoundFile's line for a file that is not there or not a regular file.
  explicit ImportFiles(std::vector<std::filesystem::path> files);
  // Every chunk, handed to take as soon as it is cut; returns how many: the chunks
  // MeetingImport::chunks makes of the files' whole tracks. Throws with the line the user sees,
  // and what take throws. A file that fails in the middle after chunks were handed on is not
  // started again, or they would be handed on twice.
  std::size_t cut(const ChunkTaker& take);

 private:
  struct File {
    std::filesystem::path path;
    // Why it could not be read in this process; given when ffmpeg cannot read it either.
    std::exception_ptr nativeFailure;
    std::optional<ConvertedAudio> converted;
  };
  TrackReader open(File& file, Channels channels);
  void convert(File& file);

  std::vector<File> files_;
};

// A sound file to play as the microphone, chosen for as a meeting's files are: in this process
// what libsndfile reads, through ffmpeg the rest into `converted`, which must outlive the
// playing. Throws std::runtime_error: checkSoundFile's line, or when neither reads it the
// in-process reason.
std::shared_ptr<FileAudioBackend> playableFile(const std::filesystem::path& file,
                                               std::optional<ConvertedAudio>& converted);

}  // namespace nelva::MeetingImport
