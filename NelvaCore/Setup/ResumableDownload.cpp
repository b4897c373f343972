#include "NelvaCore/Setup/ResumableDownload.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <memory>
#include <system_error>

#include "NelvaCore/Foundation/Cancellation.hpp"
#include "NelvaCore/Foundation/FileDescriptor.hpp"
#include "NelvaCore/Platform/Curl/CurlSupport.hpp"
#include "NelvaCore/Setup/HubAccess.hpp"
#include "NelvaCore/Setup/SetupError.hpp"
#include "NelvaCore/Setup/WebAddress.hpp"

namespace nelva::ResumableDownload {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double reportIntervalSeconds = 0.2;
constexpr int maxRedirects = 16;
constexpr std::size_t hashBlockBytes = 8 * 1024 * 1024;

constexpr auto require = &curl::require<TransportError>;

// One fetch's state. libcurl calls back on the fetching thread, one callback at a time, so
// nothing here needs a lock.
struct Delegate {
  fs::path part;
  std::int64_t offset = 0;
  const Progress* progress = nullptr;
  std::stop_token stop;
  std::string originalURL;
  CURL* easy = nullptr;

  UniqueFd handle;
  std::exception_ptr failure;
  bool complete = false;
  bool cancelled = false;
  // The idle rule: no head or body bytes for this long ends the transfer. libcurl's own
  // low-speed rule averages over several seconds, which a trickle of bytes would fool.
  Clock::duration idleLimit{};
  Clock::time_point lastActivity;
  bool idle = false;
  std::optional<Clock::time_point> lastReport;
  // Set by the head of a redirect answer, whose body is not kept.
  std::optional<long> redirectStatus;

  void report() {
    if (*progress) (*progress)(offset);
  }
};

bool isRedirectStatus(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::system_error partFileError(const char* what, const fs::path& part) {
  return std::system_error(errno, std::generic_category(), std::string(what) + " " + part.string());
}

// The answer's head is complete: decide whether its body is wanted. False ends the transfer.
bool acceptHead(Delegate& d) {
  long status = 0;
  curl_easy_getinfo(d.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return true;  // an interim answer; the real head follows
  if (isRedirectStatus(status)) {
    // Where it leads is known once the answer is in (libcurl resolves a relative Location).
    d.redirectStatus = status;
    return true;
  }
  try {
    if (status == 200 || status == 206) {
      UniqueFd fd(::open(d.part.c_str(), O_WRONLY | O_CLOEXEC));
      if (!fd) throw partFileError("cannot open", d.part);
      if (status == 200) {
        // The server ignored the range or was asked for none: the whole body follows.
        if (::ftruncate(fd.get(), 0) != 0) throw partFileError("cannot empty", d.part);
        if (::lseek(fd.get(), 0, SEEK_SET) < 0) throw partFileError("cannot seek in", d.part);
        d.offset = 0;
      } else if (::lseek(fd.get(), 0, SEEK_END) < 0) {
        throw partFileError("cannot seek in", d.part);
      }
      d.handle = std::move(fd);
      return true;
    }
  } catch (...) {
    d.failure = std::current_exception();
    return false;
  }
  if (status == 401 || status == 403) {
    d.failure = std::make_exception_ptr(SetupError::gated(d.originalURL));
  } else if (status == 416) {
    d.complete = true;
  } else {
    d.failure = std::make_exception_ptr(SetupError::http(static_cast<int>(status), d.originalURL));
  }
  return false;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* context) {
  auto& d = *static_cast<Delegate*>(context);
  const std::size_t bytes = size * count;
  d.lastActivity = Clock::now();
  const std::string_view line(data, bytes);
  if (line == "\r\n" || line == "\n") {
    if (!acceptHead(d)) return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  return bytes;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* context) {
  auto& d = *static_cast<Delegate*>(context);
  const std::size_t bytes = size * count;
  if (d.redirectStatus) return bytes;  // a redirect's own body
  if (d.handle) {
    if (!writeAll(d.handle.get(), data, bytes)) {
      d.failure = std::make_exception_ptr(partFileError("cannot write", d.part));
      return 0;
    }
  }
  d.offset += static_cast<std::int64_t>(bytes);
  const auto now = Clock::now();
  d.lastActivity = now;
  if (!d.lastReport ||
      std::chrono::duration<double>(now - *d.lastReport).count() > reportIntervalSeconds) {
    d.lastReport = now;
    d.report();
  }
  return bytes;
}

int onTick(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& d = *static_cast<Delegate*>(context);
  if (d.stop.stop_requested()) {
    d.cancelled = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
  }
  if (Clock::now() - d.lastActivity > d.idleLimit) {
    d.idle = true;
    return 1;
  }
  return 0;
}

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// One hop's transfer. It runs under a multi handle so that a stop request wakes the wait at once
// and ends the transfer there, instead of at libcurl's next progress call.
CURLcode perform(Delegate& d) {
  std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), d.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  {
    std::stop_callback wake(d.stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
    int running = 1;
    while (true) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      if (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
          message != nullptr && message->msg == CURLMSG_DONE) {
        result = message->data.result;
        break;
      }
      if (running == 0) break;
      if (d.stop.stop_requested() || Clock::now() - d.lastActivity > d.idleLimit) {
        d.cancelled = d.stop.stop_requested();
        d.idle = !d.cancelled;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // Short waits, so that the idle rule is checked often even when nothing arrives.
      curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
  }
  curl_multi_remove_handle(multi.get(), d.easy);
  return result;
}

long millisecondsOf(double seconds) {
  return static_cast<long>(std::clamp(std::ceil(seconds * 1000), 1.0, 2147483647.0));
}

bool holdsControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

void checkLimits(const Limits& limits) {
  if (!(limits.idleSeconds > 0) || !std::isfinite(limits.idleSeconds) ||
      !(limits.totalSeconds > 0) || !std::isfinite(limits.totalSeconds)) {
    throw std::invalid_argument("download limits must be positive numbers of seconds");
  }
}

// Sets up the handle for every hop; what changes per hop (address, headers, time left) is set
// by the loop.
void prepare(CURL* easy, Delegate& d, const Limits& limits, const Transport& transport,
             curl_slist* connectTo, char* detail) {
  // The address changes with every hop: the loop sets it.
  curl::setBasics<TransportError>(easy, {.detail = detail});
  require(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  require(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  require(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  require(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, millisecondsOf(limits.idleSeconds)));
  if (transport.certificateAuthorities) {
    require(curl_easy_setopt(easy, CURLOPT_CAINFO, transport.certificateAuthorities->c_str()));
  }
  if (connectTo) require(curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo));
  require(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader));
  require(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &d));
  require(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody));
  require(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &d));
  require(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onTick));
  require(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &d));
  require(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
}

curl::HeaderList listOf(const std::vector<std::string>& lines) {
  curl::HeaderList list;
  for (const auto& line : lines) {
    if (holdsControlCharacter(line)) throw std::invalid_argument("a header holds a line break");
    if (!curl::append(list, line.c_str())) throw std::bad_alloc();
  }
  return list;
}

// Performs the hops; returns the outcome code of the last one.
CURLcode transfer(Delegate& d, const std::string& url, const std::optional<std::string>& token,
                  const std::int64_t startOffset, const Limits& limits, char* detail) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limits.totalSeconds));
  std::string address = url;
  for (int hop = 0;; ++hop) {
    std::vector<std::string> lines;
    // The same range on every hop: the request is the same, only its address moves.
    if (startOffset > 0) lines.push_back("Range: bytes=" + std::to_string(startOffset) + "-");
    if (token && !token->empty() && isHuggingFace(address)) {
      lines.push_back("Authorization: Bearer " + *token);
    }
    // Raw bytes only: a range counts bytes of the file, not of an encoded stream.
    lines.push_back("Accept-Encoding: identity");
    const auto headers = listOf(lines);
    require(curl_easy_setopt(d.easy, CURLOPT_URL, address.c_str()));
    require(curl_easy_setopt(d.easy, CURLOPT_HTTPHEADER, headers.get()));
    const double left = std::chrono::duration<double>(deadline - Clock::now()).count();
    if (left <= 0) return CURLE_OPERATION_TIMEDOUT;
    require(curl_easy_setopt(d.easy, CURLOPT_TIMEOUT_MS, millisecondsOf(left)));
    d.redirectStatus.reset();
    d.lastActivity = Clock::now();
    detail[0] = '\0';
    const CURLcode result = perform(d);
    // The headers list must outlive the transfer; it does, until the end of this iteration.
    require(curl_easy_setopt(d.easy, CURLOPT_HTTPHEADER, nullptr));
    if (result != CURLE_OK || !d.redirectStatus) return result;
    char* location = nullptr;
    if (curl_easy_getinfo(d.easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) {
      // A redirect status without a place to go is the answer itself.
      d.failure = std::make_exception_ptr(
          SetupError::http(static_cast<int>(*d.redirectStatus), d.originalURL));
      return result;
    }
    if (hop + 1 >= maxRedirects) {
      std::snprintf(detail, CURL_ERROR_SIZE, "more than %d redirects", maxRedirects);
      return CURLE_TOO_MANY_REDIRECTS;
    }
    address = location;
    if (holdsControlCharacter(address)) return CURLE_URL_MALFORMAT;
  }
}

}  // namespace

void fetch(const std::string& url, const fs::path& part, const std::optional<std::string>& token,
           const Progress& progress, std::stop_token stop, const Limits& limits,
           const Transport& transport) {
  checkLimits(limits);
  if (part.has_parent_path()) fs::create_directories(part.parent_path());
  std::error_code ignored;
  if (!fs::exists(part, ignored)) std::ofstream(part, std::ios::binary | std::ios::app);

  Delegate d;
  d.part = part;
  d.offset = fileSize(part).value_or(0);
  d.progress = &progress;
  d.stop = stop;
  d.originalURL = url;
  d.idleLimit = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(limits.idleSeconds));
  const std::int64_t startOffset = d.offset;

  const auto finish = [&d] {
    d.handle.close();  // a close error is not the outcome
    d.report();
  };

  const auto address = WebAddress::parse(url);
  if (!address || !address->scheme || (*address->scheme != "http" && *address->scheme != "https") ||
      holdsControlCharacter(url)) {
    finish();
    throw SetupError::http(-1, url);
  }
  const curl::Easy easy = curl::newHandle<TransportError>();
  d.easy = easy.get();
  const auto connectTo = listOf(transport.connectTo);
  char detail[CURL_ERROR_SIZE] = {};
  prepare(easy.get(), d, limits, transport, connectTo.get(), detail);

  const CURLcode result = transfer(d, url, token, startOffset, limits, detail);
  finish();
  if (d.failure) std::rethrow_exception(d.failure);
  if (d.complete || result == CURLE_OK) return;
  if (d.cancelled || stop.stop_requested()) throw CancellationError();
  if (d.idle) {
    throw TransportError(
        TransportError::Kind::timedOut,
        "no data from the server for " + std::to_string(limits.idleSeconds) + " seconds");
  }
  throw curl::transportError<TransportError>(result, detail);
}

void verify(const fs::path& file, std::int64_t bytes, const std::string& sha256Hex,
            const std::string& name) {
  const std::int64_t size = fileSize(file).value_or(-1);
  if (size != bytes) throw SetupError::sizeMismatch(name, bytes, size);
  std::string expected = sha256Hex;
  std::transform(expected.begin(), expected.end(), expected.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (sha256(file) != expected) throw SetupError::checksumMismatch(name);
}

std::string sha256(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw partFileError("cannot open", file);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot start a SHA-256 digest");
  }
  std::vector<unsigned char> block(hashBlockBytes);
  while (true) {
    const ssize_t got = readSome(fd.get(), block.data(), block.size());
    if (got < 0) throw partFileError("cannot read", file);
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    text.push_back(hex[digest[i] >> 4]);
    text.push_back(hex[digest[i] & 0xf]);
  }
  return text;
}

std::optional<std::int64_t> fileSize(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

bool isHuggingFace(const std::string& url) {
  const auto address = WebAddress::parse(url);
  if (!address || address->scheme != "https" || !address->host) return false;
  std::string host = *address->host;
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto within = [&host](std::string_view domain) {
    return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                              host[host.size() - domain.size() - 1] == '.');
  };
  return within(HubAccess::hubDomain) || within(HubAccess::hubShortDomain);
}

}  // namespace nelva::ResumableDownload
