#pragma once

// What the user hands the host from outside, checked where it enters: a sound file named for
// what is wrong with it (missing, a folder, not a regular file), and the pairing link read from
// where the command line says (the argument, standard input, a file or a variable).
//
//   checkSoundFile(request.file);                       // std::runtime_error: the user's line
//   std::optional<MeetingImport::ConvertedAudio> converted;   // outlives the playing
//   auto backend = playableFile(request.file, converted);      // .wav, .flac, .m4a, ...
//   std::string link = readPairingLink(request.link);   // std::runtime_error likewise
//
// Blocking: readPairingLink reads standard input to its first line or its end; playableFile runs
// ffmpeg to its end for a format only ffmpeg reads (at most the import's time limit).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "CommandLine.hpp"
#include "NelvaCore/Meetings/Capture/MeetingImport.hpp"
#include "NelvaCore/Platform/FileAudioBackend.hpp"

namespace nelva::host {

// Throws std::runtime_error with one line naming the problem when the path is not a regular
// file that can be opened for reading. Whether the bytes are sound is the decoder's to say.
void checkSoundFile(const std::filesystem::path& path);

// A sound file to play as the microphone, read as a meeting's files are: in this process what
// libsndfile reads, through ffmpeg the rest (.m4a, .mp4, ...) into `converted`, which must
// outlive the playing. Throws std::runtime_error with the user's line: checkSoundFile's, or when
// neither reads it the in-process reason, which names the file's own problem rather than the
// converter's.
std::shared_ptr<FileAudioBackend> playableFile(
    const std::filesystem::path& file, std::optional<MeetingImport::ConvertedAudio>& converted);

// The link, with the white space around it removed. Throws std::runtime_error naming the
// source when it is empty, missing or too long to be a link.
std::string readPairingLink(const LinkSource& source);

}  // namespace nelva::host
