#include "NelvaCore/Engines/OllamaTextModel.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "NelvaCore/Engines/BanglaStackPaths.hpp"
#include "NelvaCore/Engines/SidecarProcess.hpp"
#include "NelvaCore/Foundation/NelvaError.hpp"

namespace nelva {
namespace {

constexpr const char* keepAlive = "30m";
constexpr int contextTokens = 32768;

// ---------------------------------------------------------------------------------------------
// libcurl handles, each owned by one RAII holder.

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct URLCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextCleanup {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;
using URLHandle = std::unique_ptr<CURLU, URLCleanup>;
using CurlText = std::unique_ptr<char, CurlTextCleanup>;

// libcurl must be set up once per process before any handle is made, and its set-up is not
// safe to run twice at the same moment; it is never torn down, as other code of the host may be
// using libcurl too.
CURLcode curlReady() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  CurlText text(raw);
  return std::string(text.get());
}

struct Addresses {
  std::string base;
  std::string chat;
  bool loopback = false;
};

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host.starts_with("127.") || host == "[::1]";
}

// The base address when libcurl's parser takes the text as an absolute URL with a host (any
// scheme: one libcurl cannot speak fails at the request, not here), else none.
std::optional<Addresses> parseAddresses(const std::string& text) {
  // libcurl reads C strings: a zero byte would hide the rest of the text from it.
  if (text.find('\0') != std::string::npos || curlReady() != CURLE_OK) return std::nullopt;
  URLHandle url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto host = urlPart(url.get(), CURLUPART_HOST);
  if (!host) return std::nullopt;
  // "api/chat" is appended as a path component: "/ollama" and "/ollama/" both become
  // "/ollama/api/chat"; query and fragment stay where they are.
  std::string path = urlPart(url.get(), CURLUPART_PATH).value_or("/");
  if (!path.ends_with('/')) path += '/';
  path += "api/chat";
  if (curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto chat = urlPart(url.get(), CURLUPART_URL);
  if (!chat) return std::nullopt;
  return Addresses{text, *chat, isLoopbackHost(*host)};
}

Addresses addressesOrDefault(const std::string& text) {
  if (auto parsed = parseAddresses(text)) return *parsed;
  if (auto fallback = parseAddresses(BanglaStackPaths::defaultOllamaURL)) return *fallback;
  // Only a libcurl that cannot start lands here; every request then reports that.
  return Addresses{BanglaStackPaths::defaultOllamaURL,
                   std::string(BanglaStackPaths::defaultOllamaURL) + "/api/chat", true};
}

// The answer as it arrives, refused past maxAnswerBytes.
struct AnswerSink {
  std::string body;
  bool oversized = false;
};

std::size_t collectAnswer(char* data, std::size_t size, std::size_t count, void* context) {
  auto* sink = static_cast<AnswerSink*>(context);
  const std::size_t bytes = size * count;
  if (sink->body.size() + bytes > OllamaTextModel::maxAnswerBytes) {
    sink->oversized = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  sink->body.append(data, bytes);
  return bytes;
}

OllamaTextModel::TransportError transportError(CURLcode code, const char* detail) {
  using Kind = OllamaTextModel::TransportError::Kind;
  Kind kind = Kind::failed;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: kind = Kind::timedOut; break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: kind = Kind::cannotConnect; break;
    default: break;
  }
  std::string description = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') description += std::string(": ") + detail;
  return OllamaTextModel::TransportError(kind, std::move(description));
}

void require(CURLcode code) {
  if (code != CURLE_OK) throw transportError(code, nullptr);
}

// The request's time limit in whole milliseconds, rounded up so that it never ends before the
// instant it was derived from. libcurl reads 0 as "no limit", so the least is 1.
long timeLimitMilliseconds(Deadline requestDeadline) {
  const double ms =
      std::ceil(std::chrono::duration<double, std::milli>(remaining(requestDeadline)).count());
  constexpr double most = std::numeric_limits<std::int32_t>::max();
  return static_cast<long>(std::clamp(ms, 1.0, most));
}

bool isValidUTF8(const std::string& bytes) { return replacingInvalidUTF8(bytes) == bytes; }

}  // namespace

OllamaTextModel::TransportError::TransportError(Kind kind, std::string description)
    : kind_(kind), description_(std::move(description)) {}

Json ollamaChatRequest(const std::string& model, const std::string& system, const std::string& user,
                       int maxTokens) {
  Json body = Json::object();
  body["model"] = model;
  body["stream"] = false;
  body["think"] = false;
  body["keep_alive"] = keepAlive;
  // Integers on purpose: the temperature goes out as 0, not 0.0.
  body["options"] =
      Json{{"temperature", 0}, {"num_predict", maxTokens}, {"num_ctx", contextTokens}};
  body["messages"] = Json::array(
      {Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
  return body;
}

OllamaTextModel::OllamaTextModel(std::string baseURL, std::string model)
    : model_(std::move(model)) {
  Addresses addresses = addressesOrDefault(baseURL);
  baseURL_ = std::move(addresses.base);
  chatURL_ = std::move(addresses.chat);
  loopback_ = addresses.loopback;
}

bool OllamaTextModel::isWarmed() const {
  std::lock_guard lock(mutex_);
  return warmed_;
}

void OllamaTextModel::prepare() {
  {
    std::lock_guard lock(mutex_);
    if (warmed_) return;
  }
  chat(warmUpSystem, warmUpUser, 1, warmUpTimeoutSeconds);
  std::lock_guard lock(mutex_);
  warmed_ = true;
}

std::string OllamaTextModel::complete(const TextPrompt& prompt, Deadline deadline) {
  const auto left = remaining(deadline);
  if (left <= MonotonicClock::duration::zero()) throw NelvaError::deadlineExceeded();
  try {
    return chat(prompt.prefix, prompt.body, prompt.maxTokens,
                std::chrono::duration<double>(left).count());
  } catch (const TransportError& error) {
    if (error.kind() == TransportError::Kind::timedOut) throw NelvaError::deadlineExceeded();
    throw;
  }
}

std::string OllamaTextModel::chat(const std::string& system, const std::string& user, int maxTokens,
                                  double timeoutSeconds) const {
  // The time limit runs from here, on the monotonic clock, and covers the whole exchange:
  // connecting, sending and the last byte of the answer. It is never an idle time-out, so a
  // server that trickles its answer cannot stretch it.
  const Deadline requestDeadline = deadlineAfter(std::max(timeoutSeconds, shortestTimeoutSeconds));
  const std::string body = JsonFields::compact(ollamaChatRequest(model_, system, user, maxTokens));

  if (const CURLcode ready = curlReady(); ready != CURLE_OK) throw transportError(ready, nullptr);
  EasyHandle easy(curl_easy_init());
  if (!easy) throw TransportError(TransportError::Kind::failed, "cannot make a libcurl handle");
  CURL* handle = easy.get();

  curl_slist* headers = nullptr;
  for (const char* header : {"Content-Type: application/json",
                             // Without this libcurl holds a large body back for up to a second,
                             // waiting for a "100 Continue" the server need not send.
                             "Expect:"}) {
    curl_slist* longer = curl_slist_append(headers, header);
    if (longer == nullptr) {
      curl_slist_free_all(headers);
      throw TransportError(TransportError::Kind::failed, "out of memory for request headers");
    }
    headers = longer;
  }
  HeaderList headerList(headers);

  AnswerSink sink;
  char detail[CURL_ERROR_SIZE] = {};
  require(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail));
  require(curl_easy_setopt(handle, CURLOPT_URL, chatURL_.c_str()));
  require(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https"));
  // Several requests run on several threads: no signals for name look-ups.
  require(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
  require(curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L));
  // The prompt is the user's own speech: a server on this machine is spoken to directly, never
  // through a proxy named in the environment.
  if (loopback_) require(curl_easy_setopt(handle, CURLOPT_PROXY, ""));
  require(curl_easy_setopt(handle, CURLOPT_POST, 1L));
  require(curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get()));
  require(curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()));
  require(
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
  require(curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &collectAnswer));
  require(curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink));
  require(curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeLimitMilliseconds(requestDeadline)));

  const CURLcode result = curl_easy_perform(handle);
  if (sink.oversized) {
    throw TransportError(TransportError::Kind::failed,
                         "answer larger than " + std::to_string(maxAnswerBytes) + " bytes");
  }
  if (result != CURLE_OK) throw transportError(result, detail);

  long status = 0;
  require(curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status));
  if (status == 200) {
    const Json answer = JsonFields::parse(sink.body);
    if (answer.is_object()) {
      const auto message = answer.find("message");
      if (message != answer.end() && message->is_object()) {
        const auto content = message->find("content");
        if (content != message->end() && content->is_string()) return content->get<std::string>();
      }
    }
  }
  throw NelvaError::modelMissing("ollama " + model_ + ": " +
                                 (isValidUTF8(sink.body) ? sink.body : std::string()));
}

}  // namespace nelva
