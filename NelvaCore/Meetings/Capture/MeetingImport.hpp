#pragma once

// Turns an audio or video file into what live recording produces: 16 kHz mono float samples per
// meeting track, cut into 30 s chunks. `decode` converts any format ffmpeg reads into a private
// temporary WAVE file of 32-bit floats at 16 kHz and reads it back; `decodeNative` decodes in
// this process instead (whatever libsndfile reads, resampled with libsoxr; ICU checks that the
// converter's messages are UTF-8 before they are passed on). The caller says how
// the file's channels become tracks.
//
//   auto tracks = MeetingImport::decode(file, MeetingImport::Channels::meLeftThemRight);
//   for (const MeetingChunk& chunk : MeetingImport::chunks(std::move(tracks))) store.write(chunk);
//
// A meeting too long to hold whole is read block by block instead: a TrackReader per file (in
// this process, or over a ConvertedAudio that ffmpeg made) and cutInStep, which cuts the chunks
// `chunks` would cut of the whole tracks while holding about a block of each track.
//
//   using namespace MeetingImport;
//   std::vector<TrackSource> sources;
//   sources.push_back({TrackReader(file, Channels::meLeftThemRight)});
//   cutInStep(sources, [&](MeetingChunk chunk) { store.write(chunk); });
//
// Every call blocks its caller. `decode` waits for the converter child until it exits or the
// deadline passes (ten minutes by default), then ends it. The decoded audio is held once: the
// converter's file is read in blocks straight into the tracks asked for, so a one-hour stereo
// file taken as `mixed` costs one hour of one track in memory. Nothing is left on disk, whether
// the import succeeds or fails (a ConvertedAudio's file goes with the object). Any thread may
// call; calls share nothing, and a reader or a converted file is owned by one thread at a time.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/Deadline.hpp"
#include "NelvaCore/Foundation/EnumText.hpp"
#include "NelvaCore/Meetings/Records/MeetingChunk.hpp"
#include "NelvaCore/Meetings/Records/MeetingTrack.hpp"

namespace nelva {

class TemporaryFolder;

namespace MeetingImport {

// How the file's channels become tracks.
enum class Channels {
  mixed,            // one track, them: the average of every channel
  meLeftThemRight,  // me from the first channel, them from the second; one channel gives them
};

using Tracks = std::map<MeetingTrack, std::vector<float>>;

// A file that could not be opened or read (libsndfile's reason in the text).
class AudioFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The converter that reads every format, and how long `decode` lets it run by default.
inline const std::filesystem::path converterPath = "/usr/bin/ffmpeg";
inline constexpr double defaultTimeLimit = 600;  // seconds

// The converter's way; see decodeAfconvert.
Tracks decode(const std::filesystem::path& file, Channels channels);
Tracks decode(const std::filesystem::path& file, Channels channels, Deadline deadline);

// Converts through ffmpeg and reads the result. A file libsndfile also reads must have an audio
// sample rate (checkSampleRate's AudioFileError otherwise, before ffmpeg runs); samples that are
// not finite numbers become 0. Throws std::system_error when ffmpeg cannot be started;
// NelvaError::notImplemented("afconvert could not read <name>: <its error output>") when it fails;
// NelvaError::deadlineExceeded() when it is still running at the deadline (it is killed);
// AudioFileError when its output cannot be read. An empty map when no memory can be had for the
// converted audio; a converted file longer than 2^32 - 1 frames is refused with
// NelvaError::notImplemented.
Tracks decodeAfconvert(const std::filesystem::path& file, Channels channels,
                       Deadline deadline = deadlineAfter(defaultTimeLimit));

// Throws AudioFileError ("<name> says its audio has <rate> samples a second; audio has 4,000 to
// 768,000") for a rate outside what audio uses (isAudioSampleRate).
void checkSampleRate(int rate, const std::string& name);

// Decodes in process: WAV, FLAC, Ogg, MP3 and the other formats libsndfile reads. Samples that
// are not finite numbers become 0 before anything else, and the MPEG decoder's own messages about
// a damaged stream are kept off standard error. Throws AudioFileError when the file cannot be
// opened ("cannot open <name>: " and why: the system's reason, or "it is damaged or in no audio
// format that can be read"), its sample rate is not an audio rate or a read fails, and
// NelvaError::notImplemented("cannot convert <name>") when its format cannot be converted.
Tracks decodeNative(const std::filesystem::path& file, Channels channels);
// The same decoding, handing the 16 kHz tracks on block by block as they are read (every block
// has the same tracks, of equal length) instead of keeping them: the memory it takes is one
// block, however long the file. Throws as the form above, after the blocks read before.
using BlockTaker = std::function<void(const Tracks& block)>;
void decodeNative(const std::filesystem::path& file, Channels channels, const BlockTaker& take);

// The tracks in 30/25/35 chunks (me before them), every track as long as the longest; empty for
// no audio. Taking the tracks by value lets a caller hand them over instead of copying them.
std::vector<MeetingChunk> chunks(Tracks tracks);
// The same chunks, each handed on as soon as it is cut, while the tracks' pages are given back
// as they are used; returns how many there were.
using ChunkTaker = std::function<void(MeetingChunk chunk)>;
std::size_t chunks(Tracks tracks, const ChunkTaker& take);

// Cuts tracks that arrive block by block into the chunks `chunks` makes of the whole tracks,
// handing each on as it is cut: blocks of all tracks at once (decodeNative's blocks: the same
// tracks, of equal length), or each track's samples on their own, cut once every track that has
// not ended has a second waiting.
class ChunkFeed {
 public:
  // The tracks are those of the first block.
  explicit ChunkFeed(ChunkTaker take);
  // These tracks, each once; throws std::invalid_argument for one named twice.
  ChunkFeed(std::vector<MeetingTrack> tracks, ChunkTaker take);
  ChunkFeed(const ChunkFeed&) = delete;
  ChunkFeed& operator=(const ChunkFeed&) = delete;
  ~ChunkFeed();
  void add(const Tracks& block);
  // Samples of one track; those of a track the feed does not have are dropped.
  void add(MeetingTrack track, std::span<const float> samples);
  // The track has no more samples: from its end it goes on in silence as long as the others.
  void end(MeetingTrack track);
  // Samples of the track that wait for the other tracks before they can be cut.
  std::size_t waiting(MeetingTrack track) const;
  // Cuts what is left; returns how many chunks were handed on in all.
  std::size_t finish();

 private:
  struct Cutting;
  std::unique_ptr<Cutting> cutting_;
};

// Reads one file's 16 kHz tracks block by block as they are asked for, so that it holds one block
// however long the file: what libsndfile reads, in this process as decodeNative decodes it, or
// the file ffmpeg made (ConvertedAudio::read). Move-only.
class TrackReader {
 public:
  // Opens the file; throws as decodeNative does when it cannot be opened or converted.
  TrackReader(const std::filesystem::path& file, Channels channels);
  TrackReader(TrackReader&&) noexcept;
  TrackReader& operator=(TrackReader&&) noexcept;
  ~TrackReader();

  // The tracks of every block: them, or me and them.
  std::vector<MeetingTrack> tracks() const;
  // The next block: every track of tracks(), of equal length, not empty; none after the last.
  // Throws as decodeNative does, after the blocks read before.
  std::optional<Tracks> next();
  // Whether next() has thrown: the reader's own failure, told apart from its caller's.
  bool failed() const;

  // The import's own open file (ConvertedAudio's reader is made of one).
  struct Decoding;
  explicit TrackReader(std::unique_ptr<Decoding> decoding);

 private:
  std::unique_ptr<Decoding> decoding_;
};

// What ffmpeg made of a file: its audio as 16 kHz floats in a private temporary file that stays
// until this object ends, so that it can be read more than once for one conversion. Move-only.
class ConvertedAudio {
 public:
  // Runs ffmpeg; throws as decodeAfconvert does before it reads the result.
  explicit ConvertedAudio(const std::filesystem::path& file,
                          Deadline deadline = deadlineAfter(defaultTimeLimit));
  ConvertedAudio(ConvertedAudio&&) noexcept;
  ConvertedAudio& operator=(ConvertedAudio&&) noexcept;
  ~ConvertedAudio();

  // A reader of the converted audio. Throws AudioFileError when it cannot be read ("cannot read
  // the converted audio of <name>: ..."), and NelvaError::notImplemented for more than 2^32 - 1
  // frames.
  TrackReader read(Channels channels) const;
  // The converted file itself (16 kHz float WAV), for a reader of its own; it is removed when
  // this object ends.
  const std::filesystem::path& file() const { return converted_; }

 private:
  std::unique_ptr<TemporaryFolder> folder_;
  std::filesystem::path converted_;
  std::string name_;
};

// Where a meeting's tracks come from: every track the reader gives, or with `as`, its one track
// as that track of the meeting (two files: me from the first, them from the second).
struct TrackSource {
  TrackReader reader;
  std::optional<MeetingTrack> as;
};

// Reads the sources in step, always the one whose tracks have the fewest samples waiting, and cuts
// their tracks into the chunks `chunks` makes of the whole tracks (shorter ones go on in silence),
// handing each on as it is cut; returns how many. No more than about a block of any track waits
// for the others, however long the files. Throws what a reader or take throws (the reader's
// failed() tells which); a track named twice is std::invalid_argument.
std::size_t cutInStep(std::vector<TrackSource>& sources, const ChunkTaker& take);

// Channels as tracks, by the rule of `channels` (a missing channel gives an empty track).
Tracks tracks(std::vector<std::vector<float>> channelSamples, Channels channels);

}  // namespace MeetingImport

template <>
struct EnumTextTable<MeetingImport::Channels> {
  static constexpr std::string_view name = "import channels";
  static constexpr std::array<EnumTextEntry<MeetingImport::Channels>, 2> entries{
      {{MeetingImport::Channels::mixed, "mixed"},
       {MeetingImport::Channels::meLeftThemRight, "meLeftThemRight"}}};
};

}  // namespace nelva
