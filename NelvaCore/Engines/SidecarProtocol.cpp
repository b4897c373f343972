/*
 * Converts between the program's data and what crosses the pipe to the child, without starting or
 * knowing any process. Samples go out either as text inside a request line or through a private
 * file that lives as long as its SidecarSampleFile. Output bytes come back through
 * LineSplitter::feed, which joins chunks into lines and passes each finished line through
 * replacingInvalidUTF8; object, text and number then read the reply map. Only LineSplitter keeps
 * state between calls, under its own mutex.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <system_error>

#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/AtomicFile.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Foundation/UUID.hpp"

// The parts of the sidecar protocol that need no child: the "pcm" encoding, reading replies back,
// the child's environment, line splitting and the sample files of "f32" requests.

namespace nelva {

// Works on the raw bytes of the floats, three at a time. One sample of 1.0f is the bytes 00 00 80
// 3F and becomes "AACAPw=="; an empty span gives an empty string.
std::string SidecarProcess::encode(std::span<const float> samples) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t size = samples.size() * sizeof(float);
  std::string bytes;
  const unsigned char* data;
  if constexpr (std::endian::native == std::endian::little) {
    data = reinterpret_cast<const unsigned char*>(samples.data());
  } else {
    bytes.resize(size);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto word = std::bit_cast<std::uint32_t>(samples[i]);
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<char>(word >> (8 * b));
    }
    data = reinterpret_cast<const unsigned char*>(bytes.data());
  }

  // Rounds up to whole groups of three bytes: 4 bytes need 2 groups, so 8 characters. The writes
  // through out fill exactly this size.
  std::string text((size + 2) / 3 * 4, '\0');
  char* out = text.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const std::uint32_t triple = (std::uint32_t{data[i]} << 16) |
                                 (std::uint32_t{data[i + 1]} << 8) | std::uint32_t{data[i + 2]};
    *out++ = alphabet[(triple >> 18) & 63];
    *out++ = alphabet[(triple >> 12) & 63];
    *out++ = alphabet[(triple >> 6) & 63];
    *out++ = alphabet[triple & 63];
  }
  // One or two bytes are left. Their missing low bits count as zero, and '=' fills the group up to
  // four characters.
  if (const std::size_t rest = size - i; rest > 0) {
    std::uint32_t triple = std::uint32_t{data[i]} << 16;
    if (rest == 2) triple |= std::uint32_t{data[i + 1]} << 8;
    *out++ = alphabet[(triple >> 18) & 63];
    *out++ = alphabet[(triple >> 12) & 63];
    *out++ = rest == 2 ? alphabet[(triple >> 6) & 63] : '=';
    *out++ = '=';
  }
  return text;
}

Json SidecarProcess::object(const Reply& reply) {
  auto it = reply.find(jsonKey);
  if (it == reply.end()) return Json::object();
  const auto* line = std::get_if<std::string>(&it->second);
  if (!line) return Json::object();
  // With exceptions off, a malformed line yields a discarded value, which the next check turns
  // into an empty object.
  Json parsed = Json::parse(*line, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
  return parsed;
}

// Nothing is converted: a key that holds a number gives none here, just as a text gives none in
// number().
std::optional<std::string> SidecarProcess::text(const Reply& reply, const std::string& key) {
  auto it = reply.find(key);
  if (it == reply.end()) return std::nullopt;
  if (const auto* value = std::get_if<std::string>(&it->second)) return *value;
  return std::nullopt;
}

std::optional<double> SidecarProcess::number(const Reply& reply, const std::string& key) {
  auto it = reply.find(key);
  if (it == reply.end()) return std::nullopt;
  if (const auto* value = std::get_if<double>(&it->second)) return *value;
  return std::nullopt;
}

Environment SidecarProcess::childEnvironment(Environment host) {
  host["PYTHONUNBUFFERED"] = "1";
  host.erase("PYTHONPATH");
  host.erase("PYTHONHOME");
  host.erase("PYTHONSTARTUP");
  host["PYTHONNOUSERSITE"] = "1";
  host["HF_HUB_OFFLINE"] = "1";
  host["TRANSFORMERS_OFFLINE"] = "1";
  // Unlike the assignments above, try_emplace leaves a value the host already set.
  host.try_emplace("OMP_NUM_THREADS", "2");
  return host;
}

bool SidecarProcess::passesStandardError(const Environment& host) {
  return host.count("NELVA_SIDECAR_LOG") > 0;
}

std::vector<std::string> LineSplitter::feed(std::string_view chunk) {
  std::lock_guard guard(lock_);
  std::vector<std::string> lines;
  if (overflowed_) return lines;
  std::size_t start = 0;
  // Only the new bytes are searched for line feeds: the buffer holds none.
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    if (chunk[i] != '\n') continue;
    // The length excludes the line feed, and a line of exactly the limit passes. With a limit of
    // 4, "ab" in the buffer followed by "cd\n" is a line, while "cde\n" overflows. Lines finished
    // earlier in the same chunk are still returned.
    if (buffer_.size() + (i - start) > maxLineBytes_) {
      overflowed_ = true;
      break;
    }
    buffer_.append(chunk.substr(start, i - start));
    // Repair waits for the whole line, because a chunk may end in the middle of a multi-byte
    // character.
    lines.push_back(replacingInvalidUTF8(buffer_));
    buffer_.clear();
    start = i + 1;
  }
  // A line that never ends must not grow the buffer without bound.
  if (!overflowed_ && buffer_.size() + (chunk.size() - start) > maxLineBytes_) overflowed_ = true;
  if (overflowed_) {
    buffer_.clear();
    buffer_.shrink_to_fit();
    return lines;
  }
  buffer_.append(chunk.substr(start));
  return lines;
}

bool LineSplitter::overflowed() const {
  std::lock_guard guard(lock_);
  return overflowed_;
}

std::string replacingInvalidUTF8(std::string_view bytes) {
  static constexpr const char replacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t length = 0;
    // The range allowed for the second byte. The special cases below narrow it to shut out
    // overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    }
    // Bytes 80 to C1 and F5 to FF cannot begin a sequence, so each is replaced alone.
    if (length == 0) {
      out.append(replacement);
      ++i;
      continue;
    }
    // The longest valid prefix of a sequence counts as one invalid subpart.
    std::size_t valid = 1;
    while (valid < length && i + valid < n) {
      const unsigned char next = b[i + valid];
      const unsigned char lo = valid == 1 ? low : 0x80;
      const unsigned char hi = valid == 1 ? high : 0xBF;
      if (next < lo || next > hi) break;
      ++valid;
    }
    if (valid == length) {
      out.append(bytes.substr(i, length));
    } else {
      out.append(replacement);
    }
    // Skips only the accepted bytes, so the one that broke the sequence is examined afresh: E2 82
    // 41 gives one U+FFFD and then "A". The count is at least 1, so the loop always advances.
    i += valid;
  }
  return out;
}

SidecarSampleFile::SidecarSampleFile(std::span<const float> samples) {
  namespace fs = std::filesystem;
  // A folder of its own (mkdtemp makes it 0700), so nobody else can see, replace or pre-create
  // the file whose path goes to the sidecar.
  std::string pattern = (fs::temp_directory_path() / "nelva-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so pattern holds the real folder
  // afterwards.
  if (!::mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "cannot make a private audio folder");
  }
  folder_ = pattern;
  path_ = folder_ / ("nelva-spk-" + makeUUID() + ".f32");

  // The destructor does not run when the constructor throws, so the cleanup happens here. The
  // error code arrives as an argument, read before the removals can change errno.
  auto fail = [&](int error, const char* what) {
    std::error_code ignored;
    fs::remove(path_, ignored);
    fs::remove(folder_, ignored);
    throw std::system_error(error, std::generic_category(), what);
  };
  UniqueFd file(
      ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, ownerOnlyFile));
  if (!file) fail(errno, "cannot create the audio file");

  bool written;
  if constexpr (std::endian::native == std::endian::little) {
    written = writeAll(file.get(), samples.data(), samples.size_bytes());
  } else {
    std::vector<unsigned char> bytes(samples.size_bytes());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto word = std::bit_cast<std::uint32_t>(samples[i]);
      for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(word >> (8 * b));
    }
    written = writeAll(file.get(), bytes.data(), bytes.size());
  }
  if (!written) fail(errno, "cannot write the audio file");
  // Some file systems report a failed write only at close, so its result counts as part of
  // writing.
  if (file.close() != 0) fail(errno, "cannot write the audio file");
}

// The file goes first because remove deletes a folder only when it is empty. The error_code
// overloads keep a failed removal from throwing out of the destructor.
SidecarSampleFile::~SidecarSampleFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
  std::filesystem::remove(folder_, ignored);
}

}  // namespace nelva
