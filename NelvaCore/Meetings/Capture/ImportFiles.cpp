#include "NelvaCore/Meetings/Capture/ImportFiles.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

namespace nelva::MeetingImport {

namespace {

namespace fs = std::filesystem;

// The one choice: `native` in this process; when it throws a NativeError, the file converted by
// ffmpeg (once: `converted` keeps it) and read with `fromConverted`. When that fails too, the
// in-process reason is rethrown, kept in nativeFailure for the next caller.
template <class NativeError, class Native, class FromConverted>
auto nativeElseConverted(const fs::path& file, std::optional<ConvertedAudio>& converted,
                         std::exception_ptr& nativeFailure, Native native,
                         FromConverted fromConverted) {
  if (!converted) {
    try {
      return native();
    } catch (const NativeError&) {
      nativeFailure = std::current_exception();
    }
    try {
      converted.emplace(file);
    } catch (const std::exception&) {
      // The converter's own output is no clearer than the first reason.
      std::rethrow_exception(nativeFailure);
    }
  }
  try {
    return fromConverted(*converted);
  } catch (const std::exception&) {
    std::rethrow_exception(nativeFailure);
  }
}

}  // namespace

void checkSoundFile(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (status.type() == fs::file_type::not_found) {
    throw std::runtime_error("no such file: " + path.string());
  }
  if (error) throw std::runtime_error("cannot look at " + path.string() + ": " + error.message());
  if (status.type() == fs::file_type::directory) {
    throw std::runtime_error(path.string() + " is a folder, not a sound file");
  }
  if (status.type() != fs::file_type::regular) {
    throw std::runtime_error(path.string() + " is not a regular file, so not a sound file");
  }
  if (::access(path.c_str(), R_OK) != 0) {
    throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  }
}

ImportFiles::ImportFiles(std::vector<fs::path> files) {
  for (fs::path& file : files) {
    checkSoundFile(file);
    files_.push_back(File{.path = std::move(file)});
  }
}

TrackReader ImportFiles::open(File& file, Channels channels) {
  return nativeElseConverted<AudioFileError>(
      file.path, file.converted, file.nativeFailure,
      [&] { return TrackReader(file.path, channels); },
      [&](const ConvertedAudio& converted) { return converted.read(channels); });
}

void ImportFiles::convert(File& file) {
  try {
    file.converted.emplace(file.path);
  } catch (const std::exception&) {
    std::rethrow_exception(file.nativeFailure);
  }
}

std::size_t ImportFiles::cut(const ChunkTaker& take) {
  for (;;) {
    std::vector<TrackSource> sources;
    if (files_.size() == 1) {
      sources.push_back({open(files_[0], Channels::meLeftThemRight)});
    } else {
      sources.push_back({open(files_[0], Channels::mixed), MeetingTrack::me});
      sources.push_back({open(files_[1], Channels::mixed), MeetingTrack::them});
    }
    bool handedOn = false;
    std::exception_ptr failure;
    bool unreadable = false;  // the file's own fault (AudioFileError), not the import's
    try {
      return cutInStep(sources, [&](MeetingChunk chunk) {
        handedOn = true;
        take(std::move(chunk));
      });
    } catch (const AudioFileError&) {
      failure = std::current_exception();
      unreadable = true;
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    const auto failing = std::find_if(sources.begin(), sources.end(),
                                      [](const auto& source) { return source.reader.failed(); });
    if (failing == sources.end()) std::rethrow_exception(failure);  // take's own failure
    File& file = files_[static_cast<std::size_t>(failing - sources.begin())];
    if (file.converted) std::rethrow_exception(file.nativeFailure);
    // A file that libsndfile opens but cannot read to its end goes to ffmpeg as one it cannot
    // open does, unless chunks were handed on already: it is not started again, or they would be
    // handed on twice.
    if (handedOn || !unreadable) std::rethrow_exception(failure);
    file.nativeFailure = failure;
    convert(file);
  }
}

std::shared_ptr<FileAudioBackend> playableFile(const fs::path& file,
                                               std::optional<ConvertedAudio>& converted) {
  checkSoundFile(file);
  converted.reset();
  std::exception_ptr nativeFailure;
  return nativeElseConverted<std::exception>(
      file, converted, nativeFailure, [&] { return FileAudioBackend::open(file); },
      [](const ConvertedAudio& audio) { return FileAudioBackend::open(audio.file()); });
}

}  // namespace nelva::MeetingImport
