#pragma once

// One remote file fetched into a part file over HTTP(S) with libcurl, continuing from the bytes
// an earlier attempt left there ("Range: bytes=n-"), and the checks of a finished file by size
// and SHA-256 (OpenSSL). The part file is the only state carried between attempts: a failed or
// cancelled fetch keeps every byte written so far, and only a 200 answer empties it. Nothing here
// deletes or renames a file.
//
//   ResumableDownload::fetch(url, partial / "model.bin.part", token,
//                            [](std::int64_t onDisk) { /* at most every 0.2 s, plus a last */ });
//   ResumableDownload::verify(partial / "model.bin.part", file.bytes, file.sha256, "model.bin");
//
// The hub token goes only to the hub's own hosts over https (isHuggingFace); redirects are
// followed here, one hop at a time, so that the Authorization header is set again or dropped
// for every new host. TLS verification is always on.
//
// Thread contract: all functions may run on any thread at once. fetch blocks its caller until the
// transfer ends: at most Limits::totalSeconds, or Limits::idleSeconds of silence while
// connecting or receiving, or until stop is requested (it then throws CancellationError at
// once). The progress callback runs on the calling thread, inside fetch.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace nelva::ResumableDownload {

// A transfer that got no usable answer: no connection, a time limit, a broken or cut body. The
// description never holds the token.
class TransportError : public std::runtime_error {
 public:
  enum class Kind { timedOut, cannotConnect, failed };
  TransportError(Kind kind, const std::string& description)
      : std::runtime_error(description), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct Limits {
  // Connecting, or waiting for more of the answer, may take this long before the fetch fails.
  double idleSeconds = 60;
  // The whole fetch, redirects included.
  double totalSeconds = 43200;
};

// How the transport reaches its servers; the defaults are the system's certificate authorities
// and name look-ups. Tests point these at a loopback server.
struct Transport {
  // A PEM file of the certificate authorities to trust instead of the system's.
  std::optional<std::filesystem::path> certificateAuthorities;
  // libcurl's connect-to entries, "host:port:connect-host:connect-port".
  std::vector<std::string> connectTo;
};

using Progress = std::function<void(std::int64_t bytesOnDisk)>;

// Fetches url into part (see the header's top). Returns when the part file holds everything the
// server has (a 2xx body received whole, or 416 for a range past its end). Throws:
// SetupError::gated for 401 and 403, SetupError::http for any other status (the original url is
// named), std::filesystem::filesystem_error or std::system_error for the part file,
// TransportError, and CancellationError when stop was requested. The progress callback is
// called after a block at most once per 0.2 s (the first block always) and once more at the end
// whatever the outcome.
void fetch(const std::string& url, const std::filesystem::path& part,
           const std::optional<std::string>& token, const Progress& progress,
           std::stop_token stop = {}, const Limits& limits = {}, const Transport& transport = {});

// Throws SetupError::sizeMismatch (got -1 for a missing file) before reading any content, then
// SetupError::checksumMismatch when the digest differs from sha256 (either letter case).
void verify(const std::filesystem::path& file, std::int64_t bytes, const std::string& sha256,
            const std::string& name);

// The SHA-256 of the file as 64 lower-case hexadecimal digits, read 8 MiB at a time. Throws
// std::system_error when it cannot be opened or read.
std::string sha256(const std::filesystem::path& file);

// The file's size; none when it cannot be looked at (missing, or not a regular file).
std::optional<std::int64_t> fileSize(const std::filesystem::path& file);

// Whether the address is the hub's: the scheme exactly "https" and the host, in any letter
// case, huggingface.co or hf.co or a subdomain of either.
bool isHuggingFace(const std::string& url);

}  // namespace nelva::ResumableDownload
