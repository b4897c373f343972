/*
 * Performs one HTTP request as a single blocking libcurl transfer on a handle of its own. The
 * request is checked first, then translated into libcurl options, and the answer is gathered in a
 * Transfer by the collect callback while libcurl runs. Afterwards the reasons this code ended the
 * transfer itself are examined before libcurl's own result. An HTTP error status is returned like
 * any other answer; exceptions are for requests that got none.
 */
#include "NelvaCore/Connectors/URLSessionHTTPClient.hpp"

#include <algorithm>
#include <cmath>

#include "NelvaCore/Platform/Curl/CurlSupport.hpp"

namespace nelva {
namespace {

using TransportError = URLSessionHTTPClient::TransportError;

constexpr auto require = &curl::require<TransportError>;

// What the callbacks share with perform. libcurl holds plain pointers to it, so it must outlive
// curl_easy_perform.
struct Transfer {
  std::string body;
  bool oversized = false;
  curl::StopWatch stop;
};

// libcurl ends the transfer when the returned number differs from the bytes offered. The size is
// tested before the append, so the body never grows past the limit; an answer of exactly
// maxAnswerBytes still passes.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  const std::size_t bytes = size * count;
  if (transfer->body.size() + bytes > URLSessionHTTPClient::maxAnswerBytes) {
    transfer->oversized = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->body.append(data, bytes);
  return bytes;
}

bool holdsZeroByte(const std::string& text) { return text.find('\0') != std::string::npos; }

}  // namespace

HTTPResponse URLSessionHTTPClient::perform(const HTTPRequest& request, std::stop_token stop) {
  if (stop.stop_requested()) throw TransportError(TransportError::Kind::cancelled, "cancelled");
  // libcurl reads C strings: a zero byte would cut the text short without notice.
  if (holdsZeroByte(request.url) || holdsZeroByte(request.method)) {
    throw TransportError(TransportError::Kind::failed, "the address holds a zero byte");
  }
  // Written as a negation so that NaN is refused too; the second test refuses infinity.
  if (!(request.timeoutSeconds > 0) || !std::isfinite(request.timeoutSeconds)) {
    throw TransportError(TransportError::Kind::failed, "the time limit must be a positive number");
  }
  const curl::Easy easy = curl::newHandle<TransportError>();
  CURL* handle = easy.get();

  curl::HeaderList headers;
  auto addHeader = [&](const std::string& line) {
    // A line break inside a name or value would end this header and start another one in the
    // request.
    if (holdsZeroByte(line) || line.find_first_of("\r\n") != std::string::npos) {
      throw TransportError(TransportError::Kind::failed, "a header holds a line break");
    }
    if (!curl::append(headers, line.c_str())) {
      throw TransportError(TransportError::Kind::failed, "out of memory for request headers");
    }
  };
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    addHeader(value.empty() ? name + ";" : name + ": " + value);
  }
  // Without this libcurl holds a larger body back for a second, waiting for a "100 Continue".
  if (!request.header("Expect")) addHeader("Expect:");

  Transfer transfer{.stop = {.stop = stop}};
  char detail[CURL_ERROR_SIZE] = {};
  // libcurl takes whole seconds, so the limit is rounded up: 30.2 becomes 31 and 0.2 becomes 1. A
  // 0 would not mean a short limit, as it selects the default connection timeout and switches the
  // stall check off. Clamping before the cast keeps a huge value from overflowing.
  const long limitSeconds =
      static_cast<long>(std::clamp(std::ceil(request.timeoutSeconds), 1.0, 2147483.0));
  curl::setBasics<TransportError>(handle, {.url = request.url.c_str(),
                                           .protocols = "http,https,file",
                                           .followRedirects = true,
                                           .detail = detail});
  // A file address is accepted only as the request's own address; a redirect from a server cannot
  // lead to a local file.
  require(curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  require(curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 16L));
  require(curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, ""));
  require(curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limitSeconds));
  // Together with the next option this ends a transfer that stays below one byte per second for
  // limitSeconds. A slow answer that keeps arriving may take longer than the limit in total.
  require(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L));
  require(curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limitSeconds));
  if (request.method == "GET") {
    require(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  } else if (request.method == "HEAD") {
    // HEAD needs its own option: named as a mere custom method, libcurl would wait for a body that
    // never comes.
    require(curl_easy_setopt(handle, CURLOPT_NOBODY, 1L));
  } else if (request.method != "POST") {
    require(curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  // POST, PUT and PATCH set a body even when it is empty, so that a length of 0 is sent. libcurl
  // does not copy the bytes, so request.body must stay unchanged until the transfer ends; the
  // explicit size lets it contain zero bytes.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
      request.method == "PATCH") {
    require(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data()));
    require(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size())));
    // A body makes the transfer a POST; a custom method set above still names it.
  }
  require(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  require(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collect));
  require(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer));
  curl::watchStop<TransportError>(handle, transfer.stop);

  const CURLcode result = curl_easy_perform(handle);
  // A stop and an oversized answer also surface as libcurl errors, so they are tested before
  // result; otherwise they would be reported as ordinary transfer failures.
  if (transfer.stop.stopped) throw TransportError(TransportError::Kind::cancelled, "cancelled");
  if (transfer.oversized) {
    throw TransportError(TransportError::Kind::failed,
                         "answer larger than " + std::to_string(maxAnswerBytes) + " bytes");
  }
  if (result != CURLE_OK) throw curl::transportError<TransportError>(result, detail);

  long status = 0;
  require(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status));
  // Only HTTP answers have a status; libcurl reports 0 for file://, and FTP-style codes would
  // not be HTTP ones.
  char* scheme = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme != nullptr) {
    const std::string name(scheme);
    if (name != "HTTP" && name != "HTTPS" && name != "http" && name != "https") status = 0;
  }
  return HTTPResponse{.body = std::move(transfer.body), .status = static_cast<int>(status)};
}

}  // namespace nelva
