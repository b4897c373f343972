// The import's choice of how a file is read: in this process what libsndfile reads, through
// ffmpeg the rest, and the in-process reason when neither reads it; the files checked before
// anything is read; a file played as a microphone chosen for the same way.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "NelvaCore/Meetings/Capture/ImportFiles.hpp"
#include "tests/Support/SyntheticAudio.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;
using MeetingImport::Channels;

// The chunks arrive through the callback while the total is the return value, so both are handed
// back and a test can check that they agree.
std::vector<MeetingChunk> cutAll(MeetingImport::ImportFiles& files, std::size_t& count) {
  std::vector<MeetingChunk> cut;
  count = files.cut([&cut](MeetingChunk chunk) { cut.push_back(std::move(chunk)); });
  return cut;
}

class ImportFilesTest : public ::testing::Test {
 protected:
  // TMPDIR already names this folder when SetUp runs, but the folder itself does not exist until
  // here. Conversions write their files into it.
  void SetUp() override { fs::create_directory(folder_.path() / "tmp"); }

  // An AAC file in an MP4 container, which libsndfile does not read.
  fs::path makeM4a(const fs::path& source) {
    return testing::convertToM4a(source, folder_.path() / "call.m4a");
  }

  testing::TemporaryFolder folder_;
  // This initialiser reads folder_, so folder_ has to be declared first. With TMPDIR inside the
  // test's own folder, looking whether "tmp" is empty tells if a converted file exists.
  testing::ScopedEnvironment tmpdir_{"TMPDIR", (folder_.path() / "tmp").string()};
};

TEST_F(ImportFilesTest, EachPathThatIsNoReadableFileIsRefusedWithItsOwnLine) {
  const fs::path missing = folder_.path() / "gone.wav";
  const fs::path fifo = folder_.path() / "pipe.wav";
  // Opening a pipe that has no writer would block, so the refusal has to come from the file's
  // type, before any attempt to open it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string line;
  } cases[] = {
      {missing, "no such file: " + missing.string()},
      {folder_.path(), folder_.path().string() + " is a folder, not a sound file"},
      {fifo, fifo.string() + " is not a regular file, so not a sound file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // The same line is expected from both entry points: first the import, where the constructor
    // alone must refuse and no cut is made, then the playback of a file as a microphone.
    for (int way = 0; way < 2; ++way) {
      try {
        if (way == 0) {
          MeetingImport::ImportFiles files({c.path});
        } else {
          std::optional<MeetingImport::ConvertedAudio> converted;
          MeetingImport::playableFile(c.path, converted);
        }
        ADD_FAILURE() << "accepted";
      } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), c.line);
      }
    }
  }
}

TEST_F(ImportFilesTest, WhatLibsndfileReadsIsCutInProcessAsTheWholeTracksAreCut) {
  const fs::path call =
      testing::writeSpeechLikeSound(folder_.path() / "call.wav", 16000, 2, 42.0, 7);
  const fs::path mine =
      testing::writeSpeechLikeSound(folder_.path() / "me.wav", 16000, 1, 40.2, 11);
  const fs::path theirs =
      testing::writeSpeechLikeSound(folder_.path() / "them.flac", 22050, 1, 31.0, 19);
  // One stereo file holds me on the left and them on the right. With two files each is decoded as
  // mixed, which files its sound under them, so the first has to be moved to the me track by hand.
  // Their lengths and sample rates differ too.
  struct Case {
    std::vector<fs::path> files;
    std::vector<MeetingChunk> expected;
  } cases[] = {
      {{call}, MeetingImport::chunks(MeetingImport::decodeNative(call, Channels::meLeftThemRight))},
      {{mine, theirs},
       MeetingImport::chunks(
           {{MeetingTrack::me,
             MeetingImport::decodeNative(mine, Channels::mixed).at(MeetingTrack::them)},
            {MeetingTrack::them,
             MeetingImport::decodeNative(theirs, Channels::mixed).at(MeetingTrack::them)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.front().string());
    // With a single chunk there would be no boundary between chunks to compare.
    ASSERT_GE(c.expected.size(), 2u);
    MeetingImport::ImportFiles files(c.files);
    // The second pass uses the same object, so cutting must start again from the beginning of the
    // files and give equal chunks.
    for (int pass = 0; pass < 2; ++pass) {
      std::size_t count = 0;
      EXPECT_EQ(cutAll(files, count), c.expected);
      EXPECT_EQ(count, c.expected.size());
    }
    EXPECT_TRUE(fs::is_empty(folder_.path() / "tmp"));  // no conversion
  }
}

TEST_F(ImportFilesTest, WhatOnlyFfmpegReadsIsConvertedOnceForCountingAndCutting) {
  if (!fs::exists(MeetingImport::converterPath)) GTEST_SKIP() << "ffmpeg is not installed";
  const fs::path m4a =
      makeM4a(testing::writeSpeechLikeSound(folder_.path() / "call.wav", 16000, 2, 42.0, 23));
  // Decoding the whole file first gives the chunks to compare with; the import must cut the
  // converted file in the same places.
  const auto whole = MeetingImport::chunks(MeetingImport::decode(m4a, Channels::meLeftThemRight));
  ASSERT_GE(whole.size(), 2u);
  {
    // The inner scope ends the life of the ImportFiles object, which owns the converted file. The
    // folder must be empty right after it.
    MeetingImport::ImportFiles files({m4a});
    std::size_t count = 0;
    EXPECT_EQ(cutAll(files, count), whole);
    // The converted file stays for the second cut.
    EXPECT_FALSE(fs::is_empty(folder_.path() / "tmp"));
    EXPECT_EQ(cutAll(files, count), whole);
    EXPECT_EQ(count, whole.size());
  }
  EXPECT_TRUE(fs::is_empty(folder_.path() / "tmp"));

  // Here the caller owns the conversion: playableFile fills the optional, and the converted file
  // is still there after the call, for the backend to read.
  std::optional<MeetingImport::ConvertedAudio> converted;
  const auto backend = MeetingImport::playableFile(m4a, converted);
  ASSERT_NE(backend, nullptr);
  ASSERT_TRUE(converted.has_value());
  EXPECT_TRUE(fs::exists(converted->file()));
}

TEST_F(ImportFilesTest, AFileNeitherReadsFailsWithTheInProcessReason) {
  if (!fs::exists(MeetingImport::converterPath)) GTEST_SKIP() << "ffmpeg is not installed";
  // The name ends in .wav but the content is plain text, so the extension cannot settle the matter
  // and both readers get to fail on the content.
  const fs::path text = folder_.path() / "notes.wav";
  testing::writeFile(text, "these are not samples\n");
  std::string importReason;
  try {
    MeetingImport::ImportFiles files({text});
    files.cut([](MeetingChunk) {});
    ADD_FAILURE() << "imported";
  } catch (const MeetingImport::AudioFileError& error) {
    importReason = error.what();
  }
  // A result of 0 from rfind with position 0 means that the message begins with these words.
  EXPECT_EQ(importReason.rfind("cannot open ", 0), 0u) << importReason;
  EXPECT_EQ(importReason.find("afconvert"), std::string::npos) << importReason;

  std::string playReason;
  std::string nativeReason;
  try {
    // Opening the file directly gives the reason that playableFile must repeat, so the test does
    // not depend on its wording.
    FileAudioBackend::open(text);
  } catch (const std::exception& error) {
    nativeReason = error.what();
  }
  try {
    std::optional<MeetingImport::ConvertedAudio> converted;
    MeetingImport::playableFile(text, converted);
    ADD_FAILURE() << "played";
  } catch (const std::exception& error) {
    playReason = error.what();
  }
  // Without this check two empty strings would count as equal reasons.
  EXPECT_FALSE(nativeReason.empty());
  EXPECT_EQ(playReason, nativeReason);
  // The failed conversions must not leave a partial file behind either.
  EXPECT_TRUE(fs::is_empty(folder_.path() / "tmp"));
}

}  // namespace
}  // namespace nelva
