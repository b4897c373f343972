// Meeting files read block by block in step and cut as they are read: two files of unequal
// lengths, rates and channel counts, and what only ffmpeg reads, converted once into a temporary
// file. Each must give exactly the chunks of its whole decoded tracks.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Meetings/Capture/MeetingImport.hpp"
#include "NelvaCore/Platform/ChildProcess.hpp"
#include "tests/Support/SyntheticAudio.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using MeetingImport::Channels;
using MeetingImport::TrackReader;
using MeetingImport::Tracks;
using MeetingImport::TrackSource;
constexpr MeetingTrack me = MeetingTrack::me;
constexpr MeetingTrack them = MeetingTrack::them;

std::vector<MeetingChunk> cutInStep(std::vector<TrackSource>& sources, std::size_t& count) {
  std::vector<MeetingChunk> cut;
  count = MeetingImport::cutInStep(sources,
                                   [&cut](MeetingChunk chunk) { cut.push_back(std::move(chunk)); });
  return cut;
}

// One file per track, as `nelva meeting ME THEM` takes them: the blocks of the two differ in size
// (rates and channel counts differ), and so do their lengths.
struct TwoFiles {
  int meRate;
  int meChannels;
  double meSeconds;
  int themRate;
  int themChannels;
  double themSeconds;
};

class MeetingImportTwoFiles : public ::testing::TestWithParam<TwoFiles> {};

TEST_P(MeetingImportTwoFiles, ReadInStepTheyGiveTheChunksOfTheWholeTracks) {
  const TwoFiles& c = GetParam();
  const testing::TemporaryFolder folder;
  const fs::path mine = testing::writeSpeechLikeSound(folder.path() / "me.wav", c.meRate,
                                                      c.meChannels, c.meSeconds, 3);
  const fs::path theirs = testing::writeSpeechLikeSound(folder.path() / "them.wav", c.themRate,
                                                        c.themChannels, c.themSeconds, 11);
  const auto whole = MeetingImport::chunks(
      {{me, MeetingImport::decodeNative(mine, Channels::mixed).at(them)},
       {them, MeetingImport::decodeNative(theirs, Channels::mixed).at(them)}});

  std::vector<TrackSource> sources;
  // Them listed first: the chunks still list me first.
  sources.push_back({TrackReader(theirs, Channels::mixed), them});
  sources.push_back({TrackReader(mine, Channels::mixed), me});
  std::size_t count = 0;
  const auto cut = cutInStep(sources, count);
  EXPECT_EQ(count, whole.size());
  EXPECT_EQ(cut, whole);
}

INSTANTIATE_TEST_SUITE_P(UnequalFiles, MeetingImportTwoFiles,
                         ::testing::Values(TwoFiles{16000, 1, 95.3, 16000, 1, 61.7},
                                           TwoFiles{44100, 2, 40.2, 16000, 1, 97.9},
                                           TwoFiles{8000, 1, 100.1, 48000, 2, 0.5},
                                           TwoFiles{16000, 1, 0, 22050, 1, 70}));

TEST(MeetingImportStep, OneStereoFileGivesItsTracksAndWhatTakeThrowsIsNotTheReaders) {
  const testing::TemporaryFolder folder;
  const fs::path call =
      testing::writeSpeechLikeSound(folder.path() / "call.wav", 44100, 2, 80.5, 21);
  std::vector<TrackSource> sources;
  sources.push_back({TrackReader(call, Channels::meLeftThemRight)});
  EXPECT_EQ(sources[0].reader.tracks(), (std::vector<MeetingTrack>{me, them}));
  std::size_t count = 0;
  EXPECT_EQ(cutInStep(sources, count),
            MeetingImport::chunks(MeetingImport::decodeNative(call, Channels::meLeftThemRight)));
  EXPECT_FALSE(sources[0].reader.failed());

  // What take throws passes through, and the reader did not fail.
  sources.clear();
  sources.push_back({TrackReader(call, Channels::meLeftThemRight)});
  EXPECT_THROW(MeetingImport::cutInStep(
                   sources, [](MeetingChunk) { throw std::runtime_error("the store is full"); }),
               std::runtime_error);
  EXPECT_FALSE(sources[0].reader.failed());
}

class MeetingImportConverted : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(MeetingImport::converterPath)) GTEST_SKIP() << "ffmpeg is not installed";
    fs::create_directory(folder_.path() / "tmp");
  }

  // An AAC file in an MP4 container, which libsndfile does not read.
  fs::path makeM4a(const fs::path& source) {
    return testing::convertToM4a(source, folder_.path() / "call.m4a");
  }

  bool nothingLeftBehind() const { return fs::is_empty(folder_.path() / "tmp"); }

  testing::TemporaryFolder folder_;
  testing::ScopedEnvironment tmpdir_{"TMPDIR", (folder_.path() / "tmp").string()};
};

TEST_F(MeetingImportConverted, WhatOnlyFfmpegReadsIsConvertedOnceAndReadAsOftenAsAsked) {
  const fs::path m4a =
      makeM4a(testing::writeSpeechLikeSound(folder_.path() / "call.wav", 44100, 2, 75.3, 31));
  EXPECT_THROW(TrackReader(m4a, Channels::meLeftThemRight), MeetingImport::AudioFileError);
  const auto whole = MeetingImport::chunks(MeetingImport::decode(m4a, Channels::meLeftThemRight));
  ASSERT_GE(whole.size(), 2u);
  EXPECT_TRUE(nothingLeftBehind());
  {
    const MeetingImport::ConvertedAudio converted(m4a);
    EXPECT_FALSE(nothingLeftBehind());
    // Counted, then cut: the same chunks both times, from one conversion.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass);
      std::vector<TrackSource> sources;
      sources.push_back({converted.read(Channels::meLeftThemRight)});
      std::size_t count = 0;
      EXPECT_EQ(cutInStep(sources, count), whole);
      EXPECT_EQ(count, whole.size());
    }
    // The converted file read as one of two tracks, beside a file read in this process.
    const fs::path mine =
        testing::writeSpeechLikeSound(folder_.path() / "me.wav", 16000, 1, 20.2, 41);
    std::vector<TrackSource> sources;
    sources.push_back({TrackReader(mine, Channels::mixed), me});
    sources.push_back({converted.read(Channels::mixed), them});
    std::size_t count = 0;
    EXPECT_EQ(
        cutInStep(sources, count),
        MeetingImport::chunks({{me, MeetingImport::decodeNative(mine, Channels::mixed).at(them)},
                               {them, MeetingImport::decode(m4a, Channels::mixed).at(them)}}));
  }
  EXPECT_TRUE(nothingLeftBehind());
}

TEST_F(MeetingImportConverted, AFileFfmpegCannotReadFailsAsDecodeFails) {
  const fs::path text = folder_.path() / "notes.m4a";
  testing::writeFile(text, "these are not samples\n");
  try {
    const MeetingImport::ConvertedAudio converted(text);
    ADD_FAILURE() << "converted";
  } catch (const NelvaError& error) {
    EXPECT_EQ(error.kind(), NelvaError::Kind::notImplemented);
    EXPECT_EQ(error.text().rfind("afconvert could not read notes.m4a: ", 0), 0u) << error.text();
  }
  EXPECT_TRUE(nothingLeftBehind());
}

TEST_F(MeetingImportConverted, AFileDamagedInTheMiddleFailsItsReaderAfterTheChunksBefore) {
  const fs::path wav = testing::writeSpeechLikeSound(folder_.path() / "call.wav", 44100, 1, 90, 51);
  const fs::path mp3 = folder_.path() / "call.mp3";
  ChildProcess child({.executable = MeetingImport::converterPath,
                      .arguments = {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i",
                                    wav.string(), "-c:a", "libmp3lame", mp3.string()},
                      .standardError = ChildProcessOptions::StandardError::inherit});
  const auto exit = child.waitForExit(std::chrono::minutes(2));
  ASSERT_TRUE(exit && exit->clean());
  // Damaged past the first minute, so that chunks are cut before the reader fails.
  std::string bytes = testing::readFile(mp3);
  const std::size_t from = bytes.size() * 3 / 4;
  for (std::size_t i = from; i < from + 4000; ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
  testing::writeFile(mp3, bytes);

  std::vector<TrackSource> sources;
  sources.push_back({TrackReader(mp3, Channels::mixed), them});
  std::size_t handedOn = 0;
  try {
    MeetingImport::cutInStep(sources, [&handedOn](MeetingChunk) { ++handedOn; });
    ADD_FAILURE() << "read to its end";
  } catch (const MeetingImport::AudioFileError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("cannot read call.mp3: its audio is damaged", 0), 0u)
        << error.what();
  }
  EXPECT_GE(handedOn, 1u);
  EXPECT_TRUE(sources[0].reader.failed());
}

}  // namespace
}  // namespace nelva
