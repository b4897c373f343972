// Reading FLAC in CAF from untrusted files: the chunk walk checks every size against the real
// length of the file before anything is read, the packet table is walked in small pieces rather
// than loaded from its claimed size, and libFLAC decodes a stream made of the cookie's
// STREAMINFO and the data chunk's bytes, fed through a read callback.

#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Meetings/Records/CafFlac.hpp"
#include "NelvaCore/Meetings/Records/CafFlacLayout.hpp"

namespace nelva {

namespace {

using namespace CafFlacLayout;

// A cookie longer than this holds more than a FLAC description needs; it is refused rather
// than read.
constexpr std::uint64_t largestCookie = 64 * 1024;

// Being noreturn, it can end a function that has a result, as in readCookie, without a return
// statement after it.
[[noreturn]] void damaged(const std::string& problem) { throw CafFlacError(problem); }

// Lets one parser and one decoder serve both files and memory. Reads name their offset, so a
// source has no read position that the layout walk and the decoding could disturb for each other.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly `count` bytes from `offset`; throws when the source holds fewer.
  virtual void read(std::uint64_t offset, void* into, std::size_t count) const = 0;
};

// Only views the caller's bytes, which must stay alive and unchanged while the source is in use.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  void read(std::uint64_t offset, void* into, std::size_t count) const override {
    // The count is compared with what is left after the offset, since offset + count could wrap
    // around and pass.
    if (offset > bytes_.size() || count > bytes_.size() - offset) damaged("the file is truncated");
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (count == 0) return;
    std::memcpy(into, bytes_.data() + offset, count);
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

// The size is taken once, when the file is opened. Bytes appended later by a writer are left out,
// and the size checks of readLayout all refer to this one value.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::filesystem::path& path) : path_(path) {
    // Opened without blocking so that a FIFO put in a file's place cannot hang the reader.
    fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd_)
      throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    struct stat status {};
    // Asks the open descriptor rather than the path, so the file inspected is the one that is read
    // later.
    if (::fstat(fd_.get(), &status) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot inspect " + path.string());
    if (!S_ISREG(status.st_mode)) damaged(path.string() + " is not a regular file");
    size_ = static_cast<std::uint64_t>(status.st_size);
  }
  std::uint64_t size() const override { return size_; }
  void read(std::uint64_t offset, void* into, std::size_t count) const override {
    auto* at = static_cast<std::uint8_t*>(into);
    while (count > 0) {
      // pread may give fewer bytes than asked, hence the loop. It also leaves the descriptor's own
      // position alone, which lets this method be const.
      const ssize_t n = ::pread(fd_.get(), at, count, static_cast<off_t>(offset));
      // A signal interrupted the call before any byte arrived, so the same piece is asked for
      // again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw std::system_error(errno, std::generic_category(), "cannot read " + path_.string());
      // The end of the file came before the count was met, for instance because the file shrank
      // after its size was taken. Without this the loop would never end.
      if (n == 0) damaged(path_.string() + " is truncated");
      at += n;
      offset += static_cast<std::uint64_t>(n);
      count -= static_cast<std::size_t>(n);
    }
  }

 private:
  std::filesystem::path path_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

// Reads forward through a region of a source in small pieces.
class Cursor {
 public:
  // The region must lie inside the source, because the sum is not checked for overflow here;
  // readPacketTable passes one that the chunk walk has already bounded.
  Cursor(const ByteSource& source, std::uint64_t offset, std::uint64_t size)
      : source_(source), next_(offset), end_(offset + size) {}
  bool atEnd() const { return used_ == filled_ && next_ == end_; }
  std::uint8_t byte() {
    if (used_ == filled_) {
      if (next_ == end_) damaged("the packet table ends early");
      // The last piece is cut to the region's end: 5000 bytes are fetched as 4096 and then 904, so
      // bytes of the following chunk are never taken for table entries.
      filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer_, end_ - next_));
      source_.read(next_, buffer_, filled_);
      next_ += filled_;
      used_ = 0;
    }
    return buffer_[used_++];
  }
  // A packet table integer; more than 63 bits is damage.
  std::uint64_t variable() {
    std::uint64_t value = 0;
    // Nine groups of seven bits make 63, so the shift below never pushes a set bit out of the
    // value. The bytes 0x82 0x2C give 2, then 2 * 128 + 44 = 300.
    for (int count = 0; count < 9; ++count) {
      const std::uint8_t b = byte();
      value = value << 7 | (b & 0x7F);
      if (!(b & 0x80)) return value;
    }
    damaged("a packet table entry is too long");
  }

 private:
  const ByteSource& source_;
  std::uint64_t next_;
  std::uint64_t end_;
  std::uint8_t buffer_[4096];
  std::size_t filled_ = 0;
  std::size_t used_ = 0;
};

// The part of the packet table that decoding needs. The remainder count is used only in the sum
// check, since cutting at priming plus valid frames drops those frames anyway.
struct PacketTable {
  std::uint64_t validFrames = 0;
  std::uint64_t primingFrames = 0;
};

// What readLayout found, after its checks. audioOffset and audioSize cover the FLAC frames alone,
// and the raw STREAMINFO bytes are kept beside the decoded form because the decoder is fed the
// bytes themselves. Without a table the length is known only by decoding.
struct Layout {
  double sampleRate = 0;
  std::uint32_t channels = 0;
  std::array<std::uint8_t, streamInfoSize> streamInfoBytes{};
  StreamInfo streamInfo;
  std::uint64_t audioOffset = 0;
  std::uint64_t audioSize = 0;
  bool sizeKnown = false;  // false: the data chunk's size was -1
  std::optional<PacketTable> table;
};

// The fields of the "desc" chunk used here. A framesPerPacket of 0 means that each packet table
// entry states its own frame count.
struct Description {
  double sampleRate = 0;
  std::uint32_t bytesPerPacket = 0;
  std::uint32_t framesPerPacket = 0;
  std::uint32_t channels = 0;
};

Description readDescription(const ByteSource& source, std::uint64_t offset, std::uint64_t size) {
  // A longer chunk is accepted and its extra bytes are ignored; only the first 32 are read.
  if (size < descSize) damaged("the audio description is too short");
  std::uint8_t bytes[descSize];
  source.read(offset, bytes, descSize);
  if (get32(bytes + 8) != flacFormat) damaged("the audio is not FLAC");
  Description description{.sampleRate = getDouble(bytes),
                          .bytesPerPacket = get32(bytes + 16),
                          .framesPerPacket = get32(bytes + 20),
                          .channels = get32(bytes + 24)};
  // Written as a negated range so that not-a-number, for which both comparisons are false, is
  // refused too.
  if (!(description.sampleRate >= 1 && description.sampleRate <= FLAC__MAX_SAMPLE_RATE))
    damaged("the sample rate is out of range");
  if (description.channels < 1 || description.channels > 8)
    damaged("the channel count is out of range");
  // readPacketTable relies on this: it reads a byte count for every entry, which is right only
  // when packets vary in size.
  if (description.bytesPerPacket != 0) damaged("FLAC packets cannot have a fixed size");
  return description;
}

// The STREAMINFO of the cookie: the dfLa box among the cookie's boxes, its first block.
std::array<std::uint8_t, streamInfoSize> readCookie(const ByteSource& source, std::uint64_t offset,
                                                    std::uint64_t size) {
  // Must come before the allocation below, which takes its length from the chunk.
  if (size > largestCookie) damaged("the magic cookie is too large");
  std::vector<std::uint8_t> cookie(static_cast<std::size_t>(size));
  source.read(offset, cookie.data(), cookie.size());
  std::size_t at = 0;
  // at never passes the end, as each box was checked to fit, so the subtraction cannot wrap. An
  // empty cookie skips the loop and is refused at the end.
  while (cookie.size() - at >= 8) {
    const std::uint64_t boxSize = get32(cookie.data() + at);
    const std::uint32_t type = get32(cookie.data() + at + 4);
    // A size below 8 could not cover the box's own header, and 0 would keep the loop on the same
    // box for ever.
    if (boxSize < 8 || boxSize > cookie.size() - at)
      damaged("a box of the magic cookie is damaged");
    if (type == flacBox) {
      // Version and flags, then metadata blocks; STREAMINFO must come first.
      if (boxSize < flacBoxSize) damaged("the FLAC description is too short");
      const std::uint8_t* box = cookie.data() + at;
      if (box[8] != 0) damaged("the FLAC description has an unknown version");
      const std::uint32_t block = get32(box + 12);
      // The last-block bit is masked out, so further metadata blocks may follow; they are not
      // read. A header of 0x80000022 gives type 0 and length 34.
      if ((block >> 24 & 0x7F) != 0 || (block & 0xFFFFFF) != streamInfoSize)
        damaged("the FLAC description does not start with STREAMINFO");
      std::array<std::uint8_t, streamInfoSize> body{};
      std::memcpy(body.data(), box + 16, streamInfoSize);
      return body;
    }
    at += static_cast<std::size_t>(boxSize);
  }
  damaged("the magic cookie holds no FLAC description");
}

// Walks all entries to add up their bytes and frames, keeps none of them, and accepts the header's
// counts only if they agree with these sums. audioSize must be final, so it is called after the
// chunk walk.
PacketTable readPacketTable(const ByteSource& source, std::uint64_t offset, std::uint64_t size,
                            const Description& description, std::uint64_t audioSize) {
  if (size < packetTableHeaderSize) damaged("the packet table is too short");
  std::uint8_t header[packetTableHeaderSize];
  source.read(offset, header, sizeof header);
  const auto packets = static_cast<std::int64_t>(get64(header));
  const auto valid = static_cast<std::int64_t>(get64(header + 8));
  const auto priming = static_cast<std::int32_t>(get32(header + 16));
  const auto remainder = static_cast<std::int32_t>(get32(header + 20));
  // Counts are read as signed numbers, so one with its top bit set lands here instead of becoming
  // a huge unsigned value below.
  if (packets < 0 || valid < 0 || priming < 0 || remainder < 0)
    damaged("the packet table holds a negative count");

  // Each entry takes at least one byte, so the walk is bounded by the table's real size.
  Cursor cursor(source, offset + packetTableHeaderSize, size - packetTableHeaderSize);
  // Valid frames within the reader's limit plus at most the priming and remainder frames.
  constexpr std::uint64_t frameLimit = CafFlac::maximumFrames + (std::uint64_t{1} << 32);
  // Priming and remainder are each below 2^31, so together they stay under the 2^32 that
  // frameLimit allows them.
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  // A packet count larger than the table can hold ends in the cursor's refusal when its bytes run
  // out.
  for (std::int64_t packet = 0; packet < packets; ++packet) {
    const std::uint64_t packetBytes = cursor.variable();
    const std::uint64_t packetFrames =
        description.framesPerPacket != 0 ? description.framesPerPacket : cursor.variable();
    // Keeps bytes at or below audioSize. With 1000 bytes of audio and 900 already counted, a
    // packet of 101 is refused and one of 100 passes. A sum smaller than the audio data is
    // accepted.
    if (packetBytes > audioSize - std::min(bytes, audioSize))
      damaged("the packets are larger than the audio data");
    bytes += packetBytes;
    // frames stays within frameLimit, so the subtraction does not wrap and the sum cannot
    // overflow.
    if (packetFrames > frameLimit - frames) damaged("the packet table counts too many frames");
    frames += packetFrames;
  }
  // Three packets of 4096 frames make 12288, which agrees with 10000 valid, 0 priming and 2288
  // remainder frames. The three terms are non-negative and their sum fits in 64 unsigned bits.
  const auto expected = std::uint64_t(valid) + std::uint64_t(priming) + std::uint64_t(remainder);
  if (expected != frames) damaged("the packet table's frame counts disagree");
  if (std::uint64_t(valid) > CafFlac::maximumFrames) damaged("the file holds too many frames");
  return {.validFrames = std::uint64_t(valid), .primingFrames = std::uint64_t(priming)};
}

// Walks the chunks from the front, noting where things are, and then checks them against each
// other. Chunks may come in any order after "desc"; a repeated chunk of a known kind is refused,
// so a later one cannot replace what was already checked.
Layout readLayout(const ByteSource& source) {
  const std::uint64_t fileSize = source.size();
  if (fileSize < fileHeaderSize) damaged("the file is too short for CAF");
  std::uint8_t header[fileHeaderSize];
  source.read(0, header, sizeof header);
  if (get32(header) != fileType) damaged("the file is not CAF");
  if (get16(header + 4) != fileVersion) damaged("the CAF version is unknown");

  std::optional<Description> description;
  std::optional<std::array<std::uint8_t, streamInfoSize>> streamInfo;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> packetTable;  // offset, size
  Layout layout;
  bool haveData = false;
  std::uint64_t offset = fileHeaderSize;
  while (offset < fileSize) {
    if (fileSize - offset < chunkHeaderSize) damaged("a chunk header is cut off");
    std::uint8_t chunk[chunkHeaderSize];
    source.read(offset, chunk, sizeof chunk);
    const std::uint32_t type = get32(chunk);
    const auto claimed = static_cast<std::int64_t>(get64(chunk + 4));
    const std::uint64_t body = offset + chunkHeaderSize;
    // The header was just found to fit, so body is at most fileSize and this is not negative.
    const std::uint64_t room = fileSize - body;
    std::uint64_t size = 0;
    // Only the data chunk may leave its size open; -1 on another chunk falls through to the
    // negative case.
    if (claimed == -1 && type == dataChunk) {
      size = room;  // still being written: the data runs to the end of the file
    } else if (claimed < 0) {
      damaged("a chunk has a negative size");
    } else if (std::uint64_t(claimed) > room) {
      damaged("a chunk runs past the end of the file");
    } else {
      size = std::uint64_t(claimed);
    }
    if (!description && type != descChunk) damaged("the audio description is not the first chunk");
    switch (type) {
      case descChunk:
        if (description) damaged("the file has two audio descriptions");
        description = readDescription(source, body, size);
        break;
      case cookieChunk:
        if (streamInfo) damaged("the file has two magic cookies");
        streamInfo = readCookie(source, body, size);
        break;
      case packetTableChunk:
        if (packetTable) damaged("the file has two packet tables");
        // Only the place is noted. The table may stand before the data chunk, and its check needs
        // the size of the audio.
        packetTable.emplace(body, size);
        break;
      case dataChunk:
        if (haveData) damaged("the file has two data chunks");
        // The edit count takes four bytes; a smaller chunk would make audioSize wrap below.
        if (size < 4) damaged("the data chunk is too short");
        haveData = true;
        layout.audioOffset = body + 4;  // after the edit count
        layout.audioSize = size - 4;
        layout.sizeKnown = claimed != -1;
        break;
      default: break;  // chunks that do not bear on the audio
    }
    // Moves on by at least the 12 header bytes, even for an empty chunk, and never past fileSize,
    // so the walk ends.
    offset = body + size;
    if (haveData && !layout.sizeKnown) break;
  }
  if (!description) damaged("the file has no audio description");
  if (!streamInfo) damaged("the file has no FLAC description");
  if (!haveData) damaged("the file has no audio data");

  const auto info = decodeStreamInfo(*streamInfo);
  if (!info) damaged("the FLAC description is damaged");
  // The rate in STREAMINFO is a whole number, so a fractional one in the description, such as
  // 44100.5, cannot match and is refused here.
  if (info->channels != description->channels || info->sampleRate != description->sampleRate)
    damaged("the FLAC description disagrees with the audio description");
  layout.sampleRate = description->sampleRate;
  layout.channels = description->channels;
  layout.streamInfoBytes = *streamInfo;
  layout.streamInfo = *info;
  // While the data is still being written the packet table, if any, is not the final one.
  if (packetTable && layout.sizeKnown) {
    layout.table = readPacketTable(source, packetTable->first, packetTable->second, *description,
                                   layout.audioSize);
  }
  return layout;
}

// One decode of a layout's FLAC stream through libFLAC.
class Decoding {
 public:
  // Keeps references to the source and the layout, so both must outlive the object. With
  // keepSamples false it only counts frames and stores no audio.
  Decoding(const ByteSource& source, const Layout& layout, bool keepSamples)
      : source_(source), layout_(layout), keep_(keepSamples) {
    // libFLAC reads a native stream: the marker, STREAMINFO as the last metadata block, frames.
    const std::uint8_t marker[8] = {'f', 'L', 'a', 'C', 0x80, 0, 0, std::uint8_t(streamInfoSize)};
    // The first 8 bytes of the prefix are the stream marker and a block header with the last-block
    // bit, type 0 and length 34; the 34 bytes of STREAMINFO follow, 42 in all.
    std::memcpy(prefix_.data(), marker, sizeof marker);
    std::memcpy(prefix_.data() + sizeof marker, layout.streamInfoBytes.data(), streamInfoSize);
    if (keep_) {
      // Grown by what is really decoded; the first guess is held to the size of the data.
      const std::uint64_t guess = layout.table ? layout.table->validFrames : 0;
      // A table claiming 2^28 frames over 1000 bytes of audio reserves room for 4000 samples only.
      // Audio that packs more tightly still decodes, as the vector grows.
      samples_.reserve(static_cast<std::size_t>(std::min(guess, layout.audioSize * 4)));
    }
  }

  // The number of frames decoded; the samples of the first channel when kept.
  std::uint64_t run() {
    // To be called once per object: the position and the frame count are not set back. The
    // callbacks record what goes wrong in readFailure_ and problem_, and the checks after decoding
    // turn that into exceptions.
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (!decoder) throw std::system_error(ENOMEM, std::generic_category(), "FLAC decoder");
    // Deletes the decoder on every way out, including the many throws below.
    struct Release {
      FLAC__StreamDecoder* decoder;
      ~Release() { FLAC__stream_decoder_delete(decoder); }
    } release{decoder};
    // libFLAC takes this setting only before the stream is initialised.
    FLAC__stream_decoder_set_md5_checking(decoder, true);
    // The null callbacks are those for seeking, position, length, end of file and metadata; the
    // stream is read once from front to back and its STREAMINFO is already known.
    if (FLAC__stream_decoder_init_stream(decoder, &Decoding::onRead, nullptr, nullptr, nullptr,
                                         nullptr, &Decoding::onWrite, nullptr, &Decoding::onError,
                                         this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      damaged("cannot start the FLAC decoder");
    }
    const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder);
    // Comes first because a failed read also aborts the decoding; the original exception, such as
    // a std::system_error, would otherwise be hidden behind a report of damage.
    if (readFailure_) std::rethrow_exception(readFailure_);
    // Tested apart from the result above, since libFLAC can report an error, look for the next
    // frame and still finish with success.
    if (!problem_.empty()) damaged("the FLAC audio is damaged: " + problem_);
    if (!decoded) damaged("the FLAC audio is damaged");
    // Finishing compares the checksum of the decoded samples with the one STREAMINFO holds.
    if (!FLAC__stream_decoder_finish(decoder)) damaged("the FLAC audio fails its checksum");

    const StreamInfo& info = layout_.streamInfo;
    // A file still being written has no final total yet, and a total of 0 means unknown in FLAC,
    // so neither is compared.
    if (layout_.sizeKnown && info.totalSamples != 0 && info.totalSamples != decoded_)
      damaged("the FLAC audio is not as long as its description says");
    if (layout_.table) {
      const auto& table = *layout_.table;
      // More decoded frames than this are allowed: they are the remainder, which onWrite leaves
      // out of the samples.
      if (decoded_ < table.primingFrames + table.validFrames)
        damaged("the FLAC audio is shorter than its packet table says");
      return table.validFrames;
    }
    // Reached only without a table, where skip() is 0, so this is the plain count of decoded
    // frames.
    return decoded_ - std::min(decoded_, skip());
  }

  // Moves the samples out, so it is to be called once, after run().
  std::vector<float> takeSamples() { return std::move(samples_); }

 private:
  std::uint64_t skip() const { return layout_.table ? layout_.table->primingFrames : 0; }

  // Presents the prefix and the audio data as one continuous stream. A call that reaches the end
  // of the prefix gives only what is left of it, and the next call starts on the audio; libFLAC
  // accepts such short reads.
  static FLAC__StreamDecoderReadStatus onRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                              size_t* bytes, void* client) {
    auto& self = *static_cast<Decoding*>(client);
    std::size_t given = 0;
    if (self.position_ < self.prefix_.size()) {
      given = std::min(*bytes, self.prefix_.size() - static_cast<std::size_t>(self.position_));
      std::memcpy(buffer, self.prefix_.data() + self.position_, given);
    } else {
      // Earlier calls never gave more than was left, so into is at most audioSize and the
      // subtraction below cannot wrap.
      const std::uint64_t into = self.position_ - self.prefix_.size();
      given =
          static_cast<std::size_t>(std::min<std::uint64_t>(*bytes, self.layout_.audioSize - into));
      // All audio has been handed over. The end must be stated as such, not as a successful read
      // of zero bytes.
      if (given == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
      }
      try {
        self.source_.read(self.layout_.audioOffset + into, buffer, given);
      } catch (...) {
        // An exception must not pass through libFLAC's C code, so it is stored here and thrown
        // again by run().
        self.readFailure_ = std::current_exception();
        return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
      }
    }
    self.position_ += given;
    *bytes = given;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  }

  // Receives each decoded frame, checks it against the layout, counts it and, when samples are
  // kept, appends the part of its first channel that is real audio.
  static FLAC__StreamDecoderWriteStatus onWrite(const FLAC__StreamDecoder*,
                                                const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client) {
    auto& self = *static_cast<Decoding*>(client);
    // After an error reported through onError, decoding stops at the next frame rather than going
    // on with a gap in the audio.
    if (!self.problem_.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    const auto& header = frame->header;
    if (header.channels != self.layout_.channels) {
      self.problem_ = "a frame has another channel count";
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    // The width comes from the frame itself, not from STREAMINFO, and the scale below is computed
    // from it.
    if (header.bits_per_sample < 4 || header.bits_per_sample > 32) {
      self.problem_ = "a frame has an unusable sample width";
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const std::uint64_t first = self.decoded_;
    self.decoded_ += header.blocksize;
    // Checked before anything is stored, because a small file can decode to very many frames.
    // Priming frames do not count towards the limit.
    if (self.decoded_ > CafFlac::maximumFrames + self.skip()) {
      self.problem_ = "the file holds too many frames";
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (!self.keep_) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    // Frames before the priming count are not audio; past the valid frames neither.
    const std::uint64_t begin = std::max(first, self.skip());
    std::uint64_t end = self.decoded_;
    if (self.layout_.table) end = std::min(end, self.skip() + self.layout_.table->validFrames);
    // For 16 bits the scale is 2^-15: -32768 becomes -1 and 32767 becomes about 0.99997.
    const float scale = std::ldexp(1.0f, -static_cast<int>(header.bits_per_sample - 1));
    try {
      for (std::uint64_t at = begin; at < end; ++at)
        self.samples_.push_back(static_cast<float>(buffer[0][at - first]) * scale);
    } catch (...) {
      // Growing the vector may throw, and that too must not cross the C library, so it becomes a
      // problem text for run().
      self.problem_ = "out of memory";
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  }

  static void onError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                      void* client) {
    auto& self = *static_cast<Decoding*>(client);
    // Keeps the first error, as later ones may merely follow from it. The text must not be empty,
    // since an empty problem_ means that nothing went wrong.
    if (self.problem_.empty()) self.problem_ = FLAC__StreamDecoderErrorStatusString[status];
  }

  const ByteSource& source_;
  const Layout& layout_;
  bool keep_;
  std::array<std::uint8_t, 8 + streamInfoSize> prefix_{};
  // Counts bytes handed to libFLAC, the 42 of the prefix included.
  std::uint64_t position_ = 0;
  // Counts decoded frames per channel, with priming and remainder frames included.
  std::uint64_t decoded_ = 0;
  std::vector<float> samples_;
  std::string problem_;
  std::exception_ptr readFailure_;
};

// The layout is declared before the decoding that refers to it, and run() must come before
// takeSamples(), which would otherwise give an empty list.
std::vector<float> readSamples(const ByteSource& source) {
  const Layout layout = readLayout(source);
  Decoding decoding(source, layout, true);
  decoding.run();
  return decoding.takeSamples();
}

CafFlacInfo readInfo(const ByteSource& source) {
  const Layout layout = readLayout(source);
  CafFlacInfo info{.sampleRate = layout.sampleRate, .channels = layout.channels};
  // With a table the audio is not decoded, so its frames and checksum go unchecked here; only the
  // checks of readLayout apply.
  if (layout.table) {
    info.frames = layout.table->validFrames;
  } else {
    Decoding decoding(source, layout, false);
    info.frames = decoding.run();
  }
  return info;
}

}  // namespace

namespace CafFlac {

// The temporary source lives until the end of the full expression, thus through the whole
// decoding, and the file is closed after that, also when an exception is thrown.
std::vector<float> read(const std::filesystem::path& path) { return readSamples(FileSource(path)); }

std::vector<float> read(std::span<const std::uint8_t> bytes) {
  return readSamples(MemorySource(bytes));
}

CafFlacInfo info(const std::filesystem::path& path) { return readInfo(FileSource(path)); }

CafFlacInfo info(std::span<const std::uint8_t> bytes) { return readInfo(MemorySource(bytes)); }

}  // namespace CafFlac

}  // namespace nelva
