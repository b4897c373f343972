/*
 * Runs single HTTP requests over libcurl, either collecting the body whole or cutting it into
 * lines as it arrives. Both entry points fill a Transfer and hand it to perform, which sets up a
 * handle, blocks in curl_easy_perform and turns the outcome into a plain return or a
 * TransportError. Meanwhile onBytes takes in the body: it asks the status callback first, then
 * buffers, then passes finished lines on. The flags in Transfer tell perform why a callback ended
 * the exchange, since libcurl itself reports just a write error.
 */
#include "NelvaCore/Setup/SetupHttp.hpp"

#include <optional>

#include "NelvaCore/Platform/Curl/CurlSupport.hpp"
#include "NelvaCore/Setup/WebAddress.hpp"

namespace nelva::SetupHttp {
namespace {

constexpr auto require = &curl::require<TransportError>;

// Compares the text alone and resolves nothing; the IPv6 address matches with or without its URL
// brackets.
bool isLoopbackHost(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// What one exchange collects; libcurl calls back on the calling thread, one call at a time.
struct Transfer {
  CURL* easy = nullptr;
  curl::StopWatch stop;
  bool declined = false;  // a callback of the caller ended the exchange
  bool tooLarge = false;
  bool statusSeen = false;
  long status = 0;
  std::string body;  // exchange: the answer; streamLines: the unfinished line
  const std::function<bool(long)>* onStatus = nullptr;
  const std::function<bool(std::string_view)>* onLine = nullptr;
};

long responseCode(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Hands over each finished line and keeps the unfinished rest: of "ab\r\ncd" the line "ab" goes
// out and "cd" waits for more bytes or for the final call. A line is a view into the buffer, so
// the callback must not keep it. After a refusal the buffer still holds lines already delivered,
// so this must not be called again once declined is set.
bool deliverLines(Transfer& transfer, bool final) {
  std::size_t start = 0;
  for (;;) {
    const auto end = transfer.body.find('\n', start);
    if (end == std::string::npos) break;
    std::string_view line(transfer.body.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (!(*transfer.onLine)(line)) {
      transfer.declined = true;
      return false;
    }
  }
  // One erase after the loop, because erasing per line would invalidate start and move the rest
  // each time.
  transfer.body.erase(0, start);
  if (final && !transfer.body.empty()) {
    if (!(*transfer.onLine)(transfer.body)) transfer.declined = true;
    transfer.body.clear();
  }
  return !transfer.declined;
}

std::size_t onBytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.onStatus && !transfer.statusSeen) {
    transfer.statusSeen = true;
    // The headers are complete once body bytes arrive, so the status is known here and can be
    // judged before a byte is buffered.
    transfer.status = responseCode(transfer.easy);
    if (!(*transfer.onStatus)(transfer.status)) {
      transfer.declined = true;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  // When streaming, delivered lines have left the buffer, so the limit applies to the unfinished
  // line plus the new bytes, not to the whole stream.
  if (transfer.body.size() + bytes > maxAnswerBytes) {
    transfer.tooLarge = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.body.append(data, bytes);
  if (transfer.onLine && !deliverLines(transfer, false)) return CURL_WRITEFUNC_ERROR;
  return bytes;
}

// The kind as every client reads it; the text is libcurl's detail line alone when it has one.
TransportError errorOf(CURLcode code, const char* detail) {
  return TransportError(curl::failureKind<TransportError::Kind>(code),
                        detail && *detail ? detail : curl_easy_strerror(code));
}

// Runs one exchange into `transfer`; throws TransportError unless a whole answer (or the end a
// callback asked for) came.
void perform(const Request& request, Transfer& transfer, bool silenceLimit) {
  const curl::Easy easy = curl::newHandle<TransportError>();
  const auto address = WebAddress::parse(request.url);
  if (!address || !address->scheme || !address->host || address->host->empty()) {
    throw TransportError(TransportError::Kind::failed, "Not a web address: " + request.url);
  }
  transfer.easy = easy.get();
  char detail[CURL_ERROR_SIZE] = {};
  curl::HeaderList headers;
  for (const auto& header : request.headers) {
    if (!curl::append(headers, header.c_str())) {
      throw TransportError(TransportError::Kind::failed, "Out of memory");
    }
  }
  CURL* handle = easy.get();
  curl::setBasics<TransportError>(handle, {.url = request.url.c_str(), .detail = detail});
  if (isLoopbackHost(*address->host)) require(curl_easy_setopt(handle, CURLOPT_NOPROXY, "*"));
  if (request.method == "POST") {
    require(curl_easy_setopt(handle, CURLOPT_POST, 1L));
    // The explicit size lets the body contain zero bytes. libcurl does not copy the body, so the
    // request must outlive the transfer.
    require(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size())));
    require(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str()));
  } else if (request.method != "GET") {
    throw TransportError(TransportError::Kind::failed, "Unsupported method " + request.method);
  }
  if (headers) require(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  // Zero would switch libcurl's limits off, hence the minimum of 1. The silence limit counts whole
  // seconds: 1500 ms becomes 1, and 500 ms is raised from 0 to 1.
  const long millis = std::max<long>(1, static_cast<long>(request.timeout.count()));
  if (silenceLimit) {
    // Less than one byte a second over the limit counts as silence.
    require(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
    require(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, std::max<long>(1, millis / 1000)));
    require(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, millis));
  } else {
    require(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, millis));
  }
  require(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBytes));
  require(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  curl::watchStop<TransportError>(handle, transfer.stop);

  const CURLcode code = curl_easy_perform(handle);
  // The flags come before the result code, because an exchange ended by a callback also returns an
  // error code. A stop wins over a refusal, and a refusal is a normal return.
  if (transfer.stop.stopped) {
    throw TransportError(TransportError::Kind::cancelled, "The request was cancelled");
  }
  if (transfer.declined) return;
  if (transfer.tooLarge) throw TransportError(TransportError::Kind::failed, "Answer too large");
  if (code != CURLE_OK) throw errorOf(code, detail);
  if (!transfer.statusSeen) transfer.status = responseCode(handle);
}

}  // namespace

Answer exchange(const Request& request, std::stop_token stop) {
  Transfer transfer;
  transfer.stop.stop = std::move(stop);
  perform(request, transfer, false);
  return {transfer.status, std::move(transfer.body)};
}

long streamLines(const Request& request, const std::function<bool(long status)>& onStatus,
                 const std::function<bool(std::string_view line)>& onLine, std::stop_token stop) {
  Transfer transfer;
  transfer.stop.stop = std::move(stop);
  transfer.onStatus = &onStatus;
  transfer.onLine = &onLine;
  perform(request, transfer, true);
  if (!transfer.statusSeen) {
    // An answer without a body: its status still counts.
    transfer.statusSeen = true;
    if (!onStatus(transfer.status)) return transfer.status;
  }
  // Reached only when perform did not throw, so the fragment left by a broken connection is never
  // delivered as a last line.
  if (!transfer.declined) deliverLines(transfer, true);
  return transfer.status;
}

std::string appendingPath(std::string_view base, std::string_view path) {
  std::string text(base.substr(0, base.find_first_of("?#")));
  while (!text.empty() && text.back() == '/') text.pop_back();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return text + "/" + std::string(path);
}

}  // namespace nelva::SetupHttp
