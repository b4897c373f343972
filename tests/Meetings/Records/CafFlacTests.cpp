#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "NelvaCore/Meetings/Records/CafFlac.hpp"
#include "tests/Support/SyntheticAudio.hpp"
#include "tests/Support/TestSupport.hpp"

namespace nelva {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const fs::path& file) {
  const std::string text = testing::readFile(file);
  return {text.begin(), text.end()};
}

// The offset of a chunk's header (its four-character type) in a file.
std::size_t chunkAt(const std::vector<std::uint8_t>& bytes, const char* type) {
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    if (std::memcmp(bytes.data() + at, type, 4) == 0) return at;
    std::int64_t size = 0;
    for (int i = 0; i < 8; ++i) size = size << 8 | bytes[at + 4 + i];
    at += 12 + static_cast<std::size_t>(size);
  }
  ADD_FAILURE() << "no " << type << " chunk";
  return 0;
}

void put64(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 7; i >= 0; --i, value >>= 8) bytes[at + i] = static_cast<std::uint8_t>(value);
}

class CafFlacTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "audio.caf";

  std::vector<std::uint8_t> written(const std::vector<float>& samples) {
    CafFlac::write(file, samples);
    return bytesOf(file);
  }
};

TEST_F(CafFlacTest, SamplesComeBackAtSixteenBits) {
  const std::vector<float> samples{0.0f, 0.5f, -0.5f, 1.0f / 32768,  0.99999f, -1.0f,
                                   1.0f, 2.5f, -7.0f, std::nanf(""), 1e-6f,    0.25003f};
  CafFlac::write(file, samples);
  const std::vector<float> expected{0.0f,
                                    0.5f,
                                    -0.5f,
                                    1.0f / 32768,
                                    32767.0f / 32768,
                                    -1.0f,
                                    32767.0f / 32768,
                                    32767.0f / 32768,
                                    -1.0f,
                                    0.0f,
                                    0.0f,
                                    8193.0f / 32768};
  EXPECT_EQ(CafFlac::read(file), expected);
  const CafFlacInfo info = CafFlac::info(file);
  EXPECT_EQ(info.sampleRate, 16000);
  EXPECT_EQ(info.channels, 1u);
  EXPECT_EQ(info.frames, samples.size());
}

TEST_F(CafFlacTest, TheChunksAreDescCookieDataAndPacketTable) {
  const auto bytes = written(testing::speechLike(20000));
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "caff");
  EXPECT_EQ(chunkAt(bytes, "desc"), 8u);
  const std::size_t cookie = chunkAt(bytes, "kuki");
  EXPECT_EQ(std::string(bytes.begin() + cookie + 16, bytes.begin() + cookie + 20), "dfLa");
  const std::size_t data = chunkAt(bytes, "data");
  const std::size_t table = chunkAt(bytes, "pakt");
  EXPECT_GT(table, data);  // appended when the data's size was known
  // Five packets (four blocks of 4096 and one of 3616), each a two-byte size and a two-byte
  // frame count, end the file.
  EXPECT_EQ(table + 12 + 24 + 5 * 4, bytes.size());
}

TEST_F(CafFlacTest, ManyAppendsMakeOneStream) {
  const auto samples = testing::speechLike(50000, 3);
  {
    CafFlacWriter writer(file);
    for (std::size_t at = 0; at < samples.size(); at += 777)
      writer.append(
          std::span(samples).subspan(at, std::min<std::size_t>(777, samples.size() - at)));
    EXPECT_EQ(writer.frames(), 49152u);  // whole blocks so far; the rest is in the encoder
    writer.close();
    writer.close();
    EXPECT_THROW(writer.append(samples), CafFlacError);
  }
  const auto back = CafFlac::read(file);
  ASSERT_EQ(back.size(), samples.size());
  for (std::size_t i = 0; i < back.size(); ++i)
    ASSERT_NEAR(back[i], samples[i], 0.5 / 32768 + 1e-9) << i;
}

TEST_F(CafFlacTest, AnInterruptedRecordingReadsUpToItsLastFrame) {
  const auto samples = testing::speechLike(20000, 4);
  {
    CafFlacWriter writer(file);
    writer.append(samples);
  }
  const auto bytes = bytesOf(file);
  const std::size_t data = chunkAt(bytes, "data");
  EXPECT_EQ(std::vector(bytes.begin() + data + 4, bytes.begin() + data + 12),
            std::vector<std::uint8_t>(8, 0xFF));
  const auto back = CafFlac::read(file);
  EXPECT_EQ(back.size(), 16384u);
  EXPECT_EQ(CafFlac::info(file).frames, 16384u);  // counted by decoding
  CafFlac::write(file, samples);
  const auto whole = CafFlac::read(file);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), whole.begin()));
}

TEST_F(CafFlacTest, AnEmptyStreamIsAValidFile) {
  CafFlac::write(file, {});
  EXPECT_TRUE(CafFlac::read(file).empty());
  EXPECT_EQ(CafFlac::info(file).frames, 0u);
}

TEST_F(CafFlacTest, ARateFlacCannotStateIsRefused) {
  EXPECT_THROW(CafFlacWriter(file, 0), CafFlacError);
  EXPECT_THROW(CafFlacWriter(file, 44100.5), CafFlacError);
  EXPECT_THROW(CafFlacWriter(file, std::nan("")), CafFlacError);
  CafFlac::write(file, std::vector<float>(4800, 0.25f), 48000);
  EXPECT_EQ(CafFlac::info(file).sampleRate, 48000);
  EXPECT_EQ(CafFlac::read(file), std::vector<float>(4800, 0.25f));
}

TEST_F(CafFlacTest, FilesThatAreNotAudioFail) {
  EXPECT_THROW(CafFlac::read(folder.path() / "missing.caf"), std::system_error);
  EXPECT_THROW(CafFlac::read(folder.path()), CafFlacError);
  testing::writeFile(file, "");
  EXPECT_THROW(CafFlac::read(file), CafFlacError);
  testing::writeFile(file, "RIFF....WAVEfmt ");
  EXPECT_THROW(CafFlac::read(file), CafFlacError);
}

// Each case damages one field of a good file; every one must be refused as damage.
TEST_F(CafFlacTest, DamagedFilesAreRefused) {
  const auto good = written(testing::speechLike(20000, 5));
  const std::size_t desc = chunkAt(good, "desc");
  const std::size_t cookie = chunkAt(good, "kuki");
  const std::size_t data = chunkAt(good, "data");
  const std::size_t table = chunkAt(good, "pakt");
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"another file type", [](auto& b) { b[0] = 'x'; }},
      {"another version", [](auto& b) { b[5] = 2; }},
      {"desc not first", [&](auto& b) { std::memcpy(b.data() + desc, "free", 4); }},
      {"another codec", [&](auto& b) { std::memcpy(b.data() + desc + 20, "alac", 4); }},
      {"no sample rate", [&](auto& b) { put64(b, desc + 12, 0); }},
      {"a rate that is not a number", [&](auto& b) { put64(b, desc + 12, 0x7FF8000000000001); }},
      {"no channels", [&](auto& b) { b[desc + 12 + 27] = 0; }},
      {"fixed packet bytes", [&](auto& b) { b[desc + 12 + 19] = 9; }},
      {"a chunk larger than the file", [&](auto& b) { put64(b, cookie + 4, 1ull << 40); }},
      {"a chunk of negative size", [&](auto& b) { put64(b, cookie + 4, ~0ull - 5); }},
      {"a cookie of -1", [&](auto& b) { put64(b, cookie + 4, ~0ull); }},
      {"no FLAC box", [&](auto& b) { std::memcpy(b.data() + cookie + 16, "esds", 4); }},
      {"a box larger than the cookie", [&](auto& b) { b[cookie + 12 + 3] = 200; }},
      {"a cookie version", [&](auto& b) { b[cookie + 12 + 8] = 1; }},
      {"STREAMINFO not first", [&](auto& b) { b[cookie + 12 + 12] = 0x84; }},
      {"STREAMINFO of another rate", [&](auto& b) { b[cookie + 12 + 16 + 10] ^= 0x40; }},
      {"a wrong checksum", [&](auto& b) { b[cookie + 12 + 16 + 20] ^= 0x01; }},
      {"a damaged frame", [&](auto& b) { b[data + 16 + 40] ^= 0x5A; }},
      {"data cut short", [&](auto& b) { put64(b, data + 4, 4 + 100); }},
      {"too many packets", [&](auto& b) { put64(b, table + 12, 1ull << 60); }},
      {"too many valid frames", [&](auto& b) { put64(b, table + 12 + 8, 1ull << 40); }},
      {"negative priming", [&](auto& b) { b[table + 12 + 16] = 0x80; }},
      {"a packet larger than the data", [&](auto& b) { b[table + 12 + 24] = 0xFF; }},
      {"a table cut off", [&](auto& b) { put64(b, table + 4, 24 + 3); }},
      {"a cut header", [&](auto& b) { b.resize(table + 5); }},
      {"an endless table integer",
       [&](auto& b) {
         for (std::size_t i = table + 12 + 24; i < b.size(); ++i) b[i] = 0xFF;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bytes = good;
    c.damage(bytes);
    EXPECT_THROW(CafFlac::read(bytes), CafFlacError);
  }
  EXPECT_EQ(CafFlac::read(good).size(), 20000u);
}

TEST_F(CafFlacTest, TheSizeOfAFileBoundsWhatItMayClaim) {
  auto bytes = written(testing::speechLike(4000, 6));
  const std::size_t table = chunkAt(bytes, "pakt");
  // A huge packet count in a short table is walked only as far as the table goes.
  put64(bytes, table + 12, (1ull << 62));
  EXPECT_THROW(CafFlac::info(bytes), CafFlacError);
}

// Random damage to a good file, many times over: each read gives samples or a CafFlacError,
// never a crash, a hang or another exception (the sanitizers watch the memory).
TEST_F(CafFlacTest, RandomlyDamagedFilesNeverCrashTheReader) {
  const auto good = written(testing::speechLike(12000, 7));
  std::mt19937 random(20260305);
  const auto pick = [&](std::size_t limit) {
    return std::uniform_int_distribution<std::size_t>(0, limit - 1)(random);
  };
  const std::uint64_t extremes[] = {
      0, 1, ~0ull, ~0ull - 1, 1ull << 63, (1ull << 63) - 1, 0x7FF0000000000000ull, 4096, 34};
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    auto bytes = good;
    switch (round % 5) {
      case 0:  // flipped bits anywhere
        for (std::size_t n = 1 + pick(6); n > 0; --n) bytes[pick(bytes.size())] ^= 1u << pick(8);
        break;
      case 1:  // a field in the headers set to an extreme value
        put64(bytes, pick(130), extremes[pick(std::size(extremes))]);
        break;
      case 2:  // cut off
        bytes.resize(pick(bytes.size()));
        break;
      case 3:  // a field of the packet table or the frames
        put64(bytes, bytes.size() - 8 - pick(bytes.size() / 2),
              extremes[pick(std::size(extremes))]);
        break;
      case 4:  // random bytes in the cookie and the first frames
        for (std::size_t n = 1 + pick(16); n > 0; --n)
          bytes[52 + pick(160)] = static_cast<std::uint8_t>(pick(256));
        break;
    }
    try {
      const auto samples = CafFlac::read(bytes);
      EXPECT_LE(samples.size(), CafFlac::maximumFrames);
      CafFlac::info(bytes);
    } catch (const CafFlacError&) {
      ++refused;
    }
  }
  EXPECT_GT(refused, 1000);  // the damage was real
}

}  // namespace
}  // namespace nelva
