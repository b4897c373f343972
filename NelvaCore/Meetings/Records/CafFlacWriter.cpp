#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Meetings/Records/CafFlac.hpp"
#include "NelvaCore/Meetings/Records/CafFlacLayout.hpp"

namespace nelva {

namespace {

using namespace CafFlacLayout;

constexpr std::uint32_t bitsPerSample = 16;
// libFLAC's default level: its 4096-sample blocks keep speech small at a fraction of the time
// the higher levels take.
constexpr std::uint32_t compressionLevel = 5;
// Encoded frames collect here and reach the file in pieces of about this size.
constexpr std::size_t flushThreshold = 256 * 1024;
// Samples are converted to integers in slices of this many, so a long append needs no big buffer.
constexpr std::size_t conversionSlice = 8192;

std::int32_t toSixteenBits(float sample) {
  if (!(sample == sample)) return 0;  // not a number
  const float scaled = sample * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<std::int32_t>(std::lrintf(scaled));
}

[[noreturn]] void failSystem(int error, const std::string& what,
                             const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), what + " " + path.string());
}

}  // namespace

struct CafFlacWriter::State {
  std::filesystem::path path;
  UniqueFd fd;
  FLAC__StreamEncoder* encoder = nullptr;
  std::vector<std::uint8_t> pending;      // encoded bytes not yet in the file
  std::vector<std::uint8_t> packetTable;  // byte and frame count of every packet so far
  std::uint64_t packets = 0;
  std::uint64_t frames = 0;
  std::uint64_t audioBytes = 0;         // bytes of all packets
  std::uint64_t dataSizeOffset = 0;     // where the data chunk's size field is
  std::uint64_t streamInfoOffset = 0;   // where the cookie's STREAMINFO body is
  std::optional<StreamInfo> finalInfo;  // from libFLAC once the stream is finished
  int writeError = 0;                   // errno of a failed file write inside a callback
  bool discard = false;                 // closing without finishing: callbacks drop output
  bool failed = false;
  bool closed = false;
  std::vector<FLAC__int32> converted;

  ~State() {
    // Deleting an encoder that never finished finishes it; nothing of that may reach the file.
    discard = true;
    if (encoder) FLAC__stream_encoder_delete(encoder);
  }

  // Appends pending bytes to the file; false (errno kept) on failure.
  bool flush() {
    if (pending.empty()) return true;
    if (!writeAll(fd.get(), pending.data(), pending.size())) {
      writeError = errno;
      return false;
    }
    pending.clear();
    return true;
  }

  bool writeAt(std::uint64_t offset, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
      const ssize_t n = ::pwrite(fd.get(), at, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeError = n < 0 ? errno : EIO;
        return false;
      }
      at += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // libFLAC hands over each encoded frame whole; calls without samples are its own stream
  // header, which the CAF cookie replaces. Nothing here may throw into the C library.
  static FLAC__StreamEncoderWriteStatus onWrite(const FLAC__StreamEncoder*,
                                                const FLAC__byte buffer[], size_t bytes,
                                                uint32_t samples, uint32_t, void* client) {
    auto& state = *static_cast<State*>(client);
    if (state.discard || samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    try {
      state.pending.insert(state.pending.end(), buffer, buffer + bytes);
      putVariable(state.packetTable, bytes);
      putVariable(state.packetTable, samples);
    } catch (...) {
      state.writeError = ENOMEM;
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    ++state.packets;
    state.frames += samples;
    state.audioBytes += bytes;
    if (state.pending.size() >= flushThreshold && !state.flush())
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }

  static void onMetadata(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata,
                         void* client) {
    auto& state = *static_cast<State*>(client);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const auto& info = metadata->data.stream_info;
    StreamInfo copy{.minBlockSize = info.min_blocksize,
                    .maxBlockSize = info.max_blocksize,
                    .minFrameSize = info.min_framesize,
                    .maxFrameSize = info.max_framesize,
                    .sampleRate = info.sample_rate,
                    .channels = info.channels,
                    .bitsPerSample = info.bits_per_sample,
                    .totalSamples = info.total_samples};
    std::memcpy(copy.md5.data(), info.md5sum, copy.md5.size());
    state.finalInfo = copy;
  }

  [[noreturn]] void fail(const std::string& what) {
    failed = true;
    if (writeError != 0) failSystem(writeError, what, path);
    const char* status = encoder ? FLAC__stream_encoder_get_resolved_state_string(encoder) : "";
    throw CafFlacError(what + " " + path.string() + ": " + status);
  }
};

CafFlacWriter::CafFlacWriter(const std::filesystem::path& path, double sampleRate)
    : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.path = path;
  if (!(sampleRate >= 1 && sampleRate <= FLAC__MAX_SAMPLE_RATE) ||
      sampleRate != std::floor(sampleRate)) {
    throw CafFlacError("FLAC cannot state the sample rate " + std::to_string(sampleRate));
  }
  const auto rate = static_cast<std::uint32_t>(sampleRate);

  state.encoder = FLAC__stream_encoder_new();
  if (!state.encoder) throw std::system_error(ENOMEM, std::generic_category(), "FLAC encoder");
  FLAC__stream_encoder_set_channels(state.encoder, 1);
  FLAC__stream_encoder_set_bits_per_sample(state.encoder, bitsPerSample);
  FLAC__stream_encoder_set_sample_rate(state.encoder, rate);
  FLAC__stream_encoder_set_compression_level(state.encoder, compressionLevel);

  state.fd = UniqueFd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, ownerOnlyFile));
  if (!state.fd) failSystem(errno, "cannot create", path);

  if (FLAC__stream_encoder_init_stream(state.encoder, &State::onWrite, nullptr, nullptr,
                                       &State::onMetadata,
                                       &state) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    state.fail("cannot start the FLAC encoder for");
  }

  // The headers go out now; the cookie's STREAMINFO is a placeholder (no length, no checksum)
  // that close() replaces, and the data chunk claims the rest of the file until then.
  const StreamInfo placeholder{.minBlockSize = FLAC__stream_encoder_get_blocksize(state.encoder),
                               .maxBlockSize = FLAC__stream_encoder_get_blocksize(state.encoder),
                               .sampleRate = rate,
                               .channels = 1,
                               .bitsPerSample = bitsPerSample};
  auto& out = state.pending;
  put32(out, fileType);
  put16(out, fileVersion);
  put16(out, 0);
  put32(out, descChunk);
  put64(out, descSize);
  putDouble(out, sampleRate);
  put32(out, flacFormat);
  put32(out, sixteenBitSource);
  put32(out, 0);  // bytes per packet: variable
  put32(out, 0);  // frames per packet: variable, the packet table gives each
  put32(out, 1);  // channels
  put32(out, 0);  // bits per channel: none for a compressed format
  put32(out, cookieChunk);
  put64(out, flacBoxSize);
  state.streamInfoOffset = out.size() + flacBoxSize - streamInfoSize;
  const auto cookie = flacCookie(placeholder);
  out.insert(out.end(), cookie.begin(), cookie.end());
  put32(out, dataChunk);
  state.dataSizeOffset = out.size();
  put64(out, ~std::uint64_t{0});  // -1: the data runs to the end of the file
  put32(out, 0);                  // edit count
  if (!state.flush()) state.fail("cannot write");
}

CafFlacWriter::~CafFlacWriter() {
  if (state_ && !state_->closed && state_->fd) {
    // What was encoded stays; the frame libFLAC still holds is dropped with it.
    state_->flush();
    state_->discard = true;
  }
}

void CafFlacWriter::append(std::span<const float> samples) {
  State& state = *state_;
  if (state.failed || state.closed)
    throw CafFlacError("the writer of " + state.path.string() + " is closed or failed");
  state.converted.resize(std::min(samples.size(), conversionSlice));
  while (!samples.empty()) {
    const std::size_t count = std::min(samples.size(), conversionSlice);
    std::transform(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count),
                   state.converted.begin(), toSixteenBits);
    if (!FLAC__stream_encoder_process_interleaved(state.encoder, state.converted.data(),
                                                  static_cast<uint32_t>(count))) {
      state.fail("cannot encode");
    }
    samples = samples.subspan(count);
  }
}

void CafFlacWriter::close() {
  State& state = *state_;
  if (state.closed) return;
  if (state.failed) throw CafFlacError("the writer of " + state.path.string() + " failed");
  if (!FLAC__stream_encoder_finish(state.encoder)) state.fail("cannot finish");
  if (!state.flush()) state.fail("cannot write");

  // The data size first: should the rest not happen, the file still reads (by decoding).
  std::vector<std::uint8_t> field;
  put64(field, 4 + state.audioBytes);
  if (!state.writeAt(state.dataSizeOffset, field.data(), field.size())) state.fail("cannot write");

  auto& out = state.pending;
  put32(out, packetTableChunk);
  put64(out, packetTableHeaderSize + state.packetTable.size());
  put64(out, state.packets);
  put64(out, state.frames);  // valid frames: all of them
  put32(out, 0);             // priming frames
  put32(out, 0);             // remainder frames
  out.insert(out.end(), state.packetTable.begin(), state.packetTable.end());
  if (!state.flush()) state.fail("cannot write");

  if (state.finalInfo) {
    const auto body = encodeStreamInfo(*state.finalInfo);
    if (!state.writeAt(state.streamInfoOffset, body.data(), body.size()))
      state.fail("cannot write");
  }
  if (state.fd.close() != 0) {
    state.writeError = errno;
    state.fail("cannot close");
  }
  state.closed = true;
}

std::uint64_t CafFlacWriter::frames() const { return state_->frames; }

namespace CafFlac {

void write(const std::filesystem::path& path, std::span<const float> samples, double sampleRate) {
  CafFlacWriter writer(path, sampleRate);
  writer.append(samples);
  writer.close();
}

}  // namespace CafFlac

}  // namespace nelva
