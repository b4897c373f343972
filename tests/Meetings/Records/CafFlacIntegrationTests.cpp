// FLAC-in-CAF files as another reader sees them: every file the writer makes is probed with
// ffprobe and decoded by ffmpeg, and ffmpeg's samples must equal ours bit for bit.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "NelvaCore/Meetings/Records/CafFlac.hpp"
#include "NelvaCore/Meetings/Records/ChunkStore.hpp"
#include "tests/Support/SyntheticAudio.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

fs::path program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct Run {
  std::string output;
  std::optional<int> status;
};

Run run(const std::string& name, const std::vector<std::string>& arguments) {
  const fs::path executable = program(name);
  if (executable.empty()) {
    ADD_FAILURE() << name << " is not installed (scripts/install-deps installs it)";
    return {};
  }
  testing::PipedProcess child(executable, arguments, {});
  child.closeInput();
  Run result;
  result.output = child.readToEnd(std::chrono::seconds(60));
  result.status = child.wait(std::chrono::seconds(60));
  return result;
}

// ffmpeg's decoding of a file, as 32-bit floats of the first channel.
std::vector<float> ffmpegSamples(const fs::path& file) {
  const Run decoded = run("ffmpeg", {"-nostdin", "-v", "error", "-i", "file:" + file.string(),
                                     "-map", "0:a:0", "-f", "f32le", "-acodec", "pcm_f32le", "-"});
  EXPECT_EQ(decoded.status, 0) << "ffmpeg could not decode " << file;
  std::vector<float> samples(decoded.output.size() / sizeof(float));
  std::memcpy(samples.data(), decoded.output.data(), samples.size() * sizeof(float));
  return samples;
}

std::string ffprobeStream(const fs::path& file) {
  const Run probed =
      run("ffprobe", {"-v", "error", "-show_entries",
                      "stream=codec_name,sample_rate,channels,duration_ts:format=format_name",
                      "-of", "default=noprint_wrappers=1", "file:" + file.string()});
  EXPECT_EQ(probed.status, 0) << "ffprobe could not read " << file;
  return probed.output;
}

// What 16-bit FLAC keeps of a float sample.
std::vector<float> quantized(const std::vector<float>& samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (float sample : samples) {
    const float scaled = std::max(-32768.0f, std::min(32767.0f, std::nearbyint(sample * 32768.0f)));
    out.push_back(scaled / 32768.0f);
  }
  return out;
}

class CafFlacWithFfmpeg : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
};

TEST_F(CafFlacWithFfmpeg, EveryLengthDecodesToTheSameSamples) {
  struct Case {
    const char* name;
    std::size_t samples;
  };
  const Case cases[] = {{"one sample", 1},     {"just under a block", 4095},
                        {"one block", 4096},   {"just over a block", 4097},
                        {"one second", 16000}, {"a chunk of 30 s", 480000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = testing::speechLike(c.samples, static_cast<std::uint32_t>(c.samples));
    const fs::path file = folder.path() / "chunk.caf";
    CafFlac::write(file, input);

    const std::string probe = ffprobeStream(file);
    EXPECT_NE(probe.find("codec_name=flac"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=16000"), std::string::npos) << probe;
    EXPECT_NE(probe.find("channels=1"), std::string::npos) << probe;
    EXPECT_NE(probe.find("format_name=caf"), std::string::npos) << probe;
    // The length ffprobe takes from the packet table.
    EXPECT_NE(probe.find("duration_ts=" + std::to_string(c.samples)), std::string::npos) << probe;

    const auto ours = CafFlac::read(file);
    EXPECT_EQ(ours, quantized(input));
    EXPECT_EQ(ffmpegSamples(file), ours);
  }
}

TEST_F(CafFlacWithFfmpeg, ChunkStoreFilesAreWhatFfmpegReads) {
  ChunkStore store(folder.path() / "meeting");
  const auto me = testing::speechLike(132000, 11);
  const auto them = testing::speechLike(128000, 12);
  store.write(
      {.index = 3, .start = 24.5, .tracks = {{MeetingTrack::me, me}, {MeetingTrack::them, them}}});
  for (MeetingTrack track : {MeetingTrack::me, MeetingTrack::them}) {
    SCOPED_TRACE(toString(track));
    const fs::path file = store.url(3, track);
    EXPECT_NE(ffprobeStream(file).find("sample_rate=16000"), std::string::npos);
    EXPECT_EQ(ffmpegSamples(file), ChunkStore::readAudio(file));
  }
  EXPECT_EQ(ChunkStore::readAudio(store.url(3, MeetingTrack::me)), quantized(me));
}

TEST_F(CafFlacWithFfmpeg, OtherRatesKeepTheirOwnRate) {
  const fs::path file = folder.path() / "wide.caf";
  const auto input = testing::speechLike(48000, 13);
  CafFlac::write(file, input, 48000);
  EXPECT_NE(ffprobeStream(file).find("sample_rate=48000"), std::string::npos);
  EXPECT_EQ(ffmpegSamples(file), CafFlac::read(file));
}

}  // namespace
}  // namespace nelva
