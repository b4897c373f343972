#include "NelvaCore/Engines/OllamaTransport.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/Json.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"
#include "NelvaCore/Platform/Curl/CurlSupport.hpp"

namespace nelva {
namespace {

using EasyHandle = curl::Easy;
using HeaderList = curl::HeaderList;
using URLHandle = curl::URL;
using CurlText = curl::Text;

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

std::optional<OllamaEndpoint> parseEndpoint(const std::string& text) {
  // libcurl reads C strings: a zero byte would hide the rest of the text from it.
  if (text.find('\0') != std::string::npos || curl::ready() != CURLE_OK) return std::nullopt;
  URLHandle url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto host = urlPart(url.get(), CURLUPART_HOST);
  if (!host) return std::nullopt;
  // The endpoints are appended as path components: "/ollama" and "/ollama/" both become
  // "/ollama/api/chat"; query and fragment stay where they are.
  std::string base = urlPart(url.get(), CURLUPART_PATH).value_or("/");
  if (!base.ends_with('/')) base += '/';
  auto endpoint = [&](const char* component) -> std::optional<std::string> {
    const std::string path = base + component;
    if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
    return urlPart(url.get(), CURLUPART_URL);
  };
  auto chat = endpoint("api/chat");
  auto tags = endpoint("api/tags");
  if (!chat || !tags) return std::nullopt;
  return OllamaEndpoint{text, *chat, *tags, isLoopbackHost(*host)};
}

// What the server has sent so far, and when it last sent anything.
struct Exchange {
  std::string body;
  bool oversized = false;

  // Used only when the limits carry a silence limit.
  std::optional<MonotonicClock::duration> silence;
  MonotonicClock::time_point lastByte = MonotonicClock::now();
  curl_off_t uploaded = 0;
  curl_off_t downloaded = 0;
  bool preparing = false;  // the server took the request and has not begun its answer
  bool silent = false;     // the silence limit ended the exchange
};

std::size_t collectAnswer(char* data, std::size_t size, std::size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  const std::size_t bytes = size * count;
  exchange->lastByte = MonotonicClock::now();
  if (exchange->body.size() + bytes > ollamaMaxAnswerBytes) {
    exchange->oversized = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  exchange->body.append(data, bytes);
  return bytes;
}

// A status line starts each response: an interim 1xx ("100 Continue") means the server took the
// request and is now working on it; any other one begins the answer itself.
std::size_t watchHeaders(char* data, std::size_t size, std::size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  const std::size_t bytes = size * count;
  exchange->lastByte = MonotonicClock::now();
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    exchange->preparing =
        space != std::string_view::npos && space + 1 < line.size() && line[space + 1] == '1';
  }
  return bytes;
}

int watchProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t,
                  curl_off_t uploaded) {
  auto* exchange = static_cast<Exchange*>(context);
  const auto now = MonotonicClock::now();
  if (uploaded != exchange->uploaded || downloaded != exchange->downloaded) {
    exchange->uploaded = uploaded;
    exchange->downloaded = downloaded;
    exchange->lastByte = now;
  }
  if (exchange->preparing || now - exchange->lastByte < *exchange->silence) return 0;
  exchange->silent = true;
  return 1;  // libcurl ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

constexpr auto require = &curl::require<OllamaTransportError>;

// The time left until `end` in whole milliseconds, rounded up so that the exchange never ends
// before that instant. libcurl reads 0 as "no limit", so the least is 1.
long timeLimitMilliseconds(Deadline end) {
  const double ms = std::ceil(std::chrono::duration<double, std::milli>(remaining(end)).count());
  constexpr double most = std::numeric_limits<std::int32_t>::max();
  return static_cast<long>(std::clamp(ms, 1.0, most));
}

HeaderList requestHeaders(bool confirmFirst) {
  HeaderList headers;
  // Without a confirmation wanted, "Expect:" stops libcurl from holding a large body back for up
  // to a second, waiting for a "100 Continue" the server need not send.
  for (const char* header :
       {"Content-Type: application/json", confirmFirst ? "Expect: 100-continue" : "Expect:"}) {
    if (!curl::append(headers, header)) {
      throw OllamaTransportError(OllamaTransportError::Kind::failed,
                                 "out of memory for request headers");
    }
  }
  return headers;
}

std::string secondsText(MonotonicClock::duration duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  std::string text = std::to_string(seconds);
  // std::to_string writes six decimals; "60.000000" reads better as "60".
  while (text.ends_with('0')) text.pop_back();
  if (text.ends_with('.')) text.pop_back();
  return text;
}

// The first `maxBytes` bytes, without a UTF-8 sequence that the cut split; none when what is
// left is not UTF-8.
std::optional<std::string> utf8Prefix(const std::string& bytes, std::size_t maxBytes) {
  std::size_t size = std::min(bytes.size(), maxBytes);
  if (size < bytes.size()) {
    // Back to the first byte of the character the cut lands in (at most three continuation
    // bytes); that character is left out whole.
    std::size_t start = size;
    while (start > 0 && size - start < 3 &&
           (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) {
      --start;
    }
    if ((static_cast<unsigned char>(bytes[start]) & 0xC0) != 0x80) size = start;
  }
  std::string prefix = bytes.substr(0, size);
  if (replacingInvalidUTF8(prefix) != prefix) return std::nullopt;
  return prefix;
}

}  // namespace

OllamaTransportError::OllamaTransportError(Kind kind, std::string description)
    : kind_(kind), description_(std::move(description)) {}

std::optional<OllamaEndpoint> OllamaEndpoint::parse(const std::string& baseURL) {
  return parseEndpoint(baseURL);
}

OllamaEndpoint OllamaEndpoint::from(const std::string& baseURL) {
  if (auto parsed = parseEndpoint(baseURL)) return *parsed;
  if (auto fallback = parseEndpoint(BanglaStackPaths::defaultOllamaURL)) return *fallback;
  // Only a libcurl that cannot start lands here; every request then reports that.
  const std::string base = BanglaStackPaths::defaultOllamaURL;
  return OllamaEndpoint{base, base + "/api/chat", base + "/api/tags", true};
}

namespace {

// A handle for one request to the server: http and https only, no redirects followed, and a
// server on this machine reached directly. The error buffer must outlive the handle's use.
EasyHandle serverHandle(const std::string& url, bool loopback, char* detail) {
  EasyHandle easy = curl::newHandle<OllamaTransportError>();
  CURL* handle = easy.get();
  curl::setBasics<OllamaTransportError>(handle, {.url = url.c_str(), .detail = detail});
  // The prompt is the user's own speech: a server on this machine is spoken to directly, never
  // through a proxy named in the environment.
  if (loopback) require(curl_easy_setopt(handle, CURLOPT_PROXY, ""));
  return easy;
}

// Runs the transfer set up on the handle; its answer, or the failure that ended it.
OllamaAnswer perform(CURL* handle, Exchange& exchange, const char* detail) {
  const CURLcode result = curl_easy_perform(handle);
  if (exchange.oversized) {
    throw OllamaTransportError(
        OllamaTransportError::Kind::failed,
        "answer larger than " + std::to_string(ollamaMaxAnswerBytes) + " bytes");
  }
  if (exchange.silent) {
    throw OllamaTransportError(
        OllamaTransportError::Kind::timedOut,
        "nothing came from the server for " + secondsText(*exchange.silence) + " s");
  }
  if (result != CURLE_OK) throw curl::transportError<OllamaTransportError>(result, detail);
  OllamaAnswer answer;
  require(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status));
  answer.body = std::move(exchange.body);
  return answer;
}

}  // namespace

OllamaAnswer ollamaExchange(const OllamaEndpoint& endpoint, const std::string& requestBody,
                            const OllamaTimeLimits& limits) {
  char detail[CURL_ERROR_SIZE] = {};
  EasyHandle easy = serverHandle(endpoint.chat, endpoint.loopback, detail);
  CURL* handle = easy.get();
  const bool watchSilence = limits.silence.has_value();
  HeaderList headers = requestHeaders(watchSilence);

  Exchange exchange;
  exchange.silence = limits.silence;
  require(curl_easy_setopt(handle, CURLOPT_POST, 1L));
  require(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()));
  require(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, requestBody.data()));
  require(curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(requestBody.size())));
  require(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collectAnswer));
  require(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange));
  if (watchSilence) {
    require(curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &watchHeaders));
    require(curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange));
    require(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &watchProgress));
    require(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange));
    require(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
  }
  require(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeLimitMilliseconds(limits.end)));

  exchange.lastByte = MonotonicClock::now();
  return perform(handle, exchange, detail);
}

OllamaAnswer ollamaFetch(const std::string& url, bool loopback, Deadline end) {
  char detail[CURL_ERROR_SIZE] = {};
  EasyHandle easy = serverHandle(url, loopback, detail);
  CURL* handle = easy.get();
  Exchange exchange;
  require(curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L));
  require(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collectAnswer));
  require(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange));
  require(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeLimitMilliseconds(end)));
  return perform(handle, exchange, detail);
}

std::string ollamaMessageContent(const OllamaAnswer& answer, const std::string& model,
                                 std::size_t excerptBytes) {
  if (answer.status == 200) {
    const Json parsed = JsonFields::parse(answer.body);
    if (parsed.is_object()) {
      const auto message = parsed.find("message");
      if (message != parsed.end() && message->is_object()) {
        const auto content = message->find("content");
        if (content != message->end() && content->is_string()) return content->get<std::string>();
      }
    }
  }
  throw NelvaError::modelMissing("ollama " + model + ": " +
                                 utf8Prefix(answer.body, excerptBytes).value_or(std::string()));
}

}  // namespace nelva
