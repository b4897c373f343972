#pragma once

// FLAC audio inside a Core Audio Format (CAF) file, the form of every meeting chunk file: 16 kHz
// mono by default, written from 32-bit float samples as 16-bit FLAC frames, one FLAC frame per
// CAF packet. The file holds the chunks "desc" (format 'flac', variable bytes and frames per
// packet), "kuki" (an ISO-media "dfLa" box holding the FLAC STREAMINFO), "data" and "pakt" (each
// packet's byte and frame count as variable-length integers). While a writer is open the data
// chunk's size reads -1 (the data runs to the end of the file); closing appends the packet table
// and fills in the sizes and the final STREAMINFO. The frames are coded with libFLAC; the container
// is our own.
//
//   CafFlacWriter writer("0003-me.caf");
//   writer.append(samples);              // as often as audio comes
//   writer.close();
//   std::vector<float> back = CafFlac::read("0003-me.caf");   // the first channel
//   CafFlac::info("0003-me.caf").frames;                        // from the packet table
//
// A file to read is untrusted (phones upload them): every size is checked against the real
// size of the file, nothing is allocated from a size a header claims, and a damaged file gives
// a CafFlacError, never a crash. A reader refuses more than maximumFrames frames.
//
// Thread contract: a writer belongs to one thread at a time; the free functions may run on any
// number of threads at once. Each call blocks on the file system only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace nelva {

// A file or byte buffer that is not readable FLAC in CAF (damaged, truncated, another format),
// or a stream the encoder refused. Failures of the file system itself are std::system_error.
class CafFlacError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CafFlacInfo {
  double sampleRate = 0;
  std::uint32_t channels = 0;
  std::uint64_t frames = 0;  // the length in frames (samples per channel)
};

class CafFlacWriter {
 public:
  // Creates (or empties) the file with the permissions 0600 and writes the headers. The rate must
  // be a whole number of hertz that FLAC can state (1 to 1048575). Throws std::system_error
  // when the file cannot be created or written, CafFlacError when the encoder refuses to start.
  explicit CafFlacWriter(const std::filesystem::path& path, double sampleRate = 16000);
  // Without close() the file stays as an interrupted recording: the frames written so far, the
  // data size -1, no packet table. Never throws.
  ~CafFlacWriter();
  CafFlacWriter(const CafFlacWriter&) = delete;
  CafFlacWriter& operator=(const CafFlacWriter&) = delete;

  // Encodes the samples: floats in [-1, 1] (beyond it they are held at the ends; not-a-number is
  // silence), rounded to 16-bit. Throws std::system_error or CafFlacError; the writer is then
  // unusable and close() throws again.
  void append(std::span<const float> samples);
  // Finishes the stream and completes the file. Throws as append does; a second call does nothing.
  void close();

  std::uint64_t frames() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace CafFlac {

// The most frames a reader accepts: 2^28, about 4 h 40 min at 16 kHz (1 GiB of float samples).
inline constexpr std::uint64_t maximumFrames = std::uint64_t{1} << 28;

// Writes a whole file at once (CafFlacWriter, then close).
void write(const std::filesystem::path& path, std::span<const float> samples,
           double sampleRate = 16000);

// Decodes every frame of the file and gives the first channel's samples, scaled to [-1, 1) by
// the FLAC sample width, at the file's own rate. Throws std::system_error when the file cannot be
// opened or read (a folder or a device is refused as CafFlacError), CafFlacError when it is not
// sound FLAC in CAF.
std::vector<float> read(const std::filesystem::path& path);
std::vector<float> read(std::span<const std::uint8_t> bytes);

// The format and length without decoding when the file is complete (the length comes from the
// packet table); a file without one (an interrupted recording) is decoded to count its frames.
CafFlacInfo info(const std::filesystem::path& path);
CafFlacInfo info(std::span<const std::uint8_t> bytes);

}  // namespace CafFlac

}  // namespace nelva
