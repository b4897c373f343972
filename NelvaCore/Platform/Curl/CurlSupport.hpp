#pragma once

// The library's one libcurl layer: owners for its handles, its process-wide set-up, a fresh
// handle with the options every transfer here shares, header lists, the stop token's watch, and
// the one reading of a failed transfer's code as "timed out", "cannot connect" or "failed" with
// libcurl's own text. Every HTTP client of the library (the connectors' client, the Ollama
// transport, setup's exchanges and downloads) stands on it, so that the same failure gets the
// same kind everywhere. Header-only, so each subsystem that speaks HTTP links libcurl itself and
// nothing more.
//
//   char detail[CURL_ERROR_SIZE] = {};
//   curl::Easy easy = curl::newHandle<MyError>();
//   curl::setBasics<MyError>(easy.get(), {.url = url.c_str(), .detail = detail});
//   if (const CURLcode code = curl_easy_perform(easy.get()); code != CURLE_OK)
//     throw curl::transportError<MyError>(code, detail);
//
// The templates want an error type with `E::Kind` holding `failed`, `timedOut` and
// `cannotConnect`, and a constructor `E(Kind, std::string)`; each client keeps its own type.
//
// Thread contract: a handle belongs to the thread that runs its transfer; everything else here is
// a pure function, safe on any thread (the process-wide set-up runs once, under the static's
// own guard).

#include <curl/curl.h>

#include <memory>
#include <stop_token>
#include <string>

namespace nelva::curl {

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct URLCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct TextCleanup {
  void operator()(char* text) const { curl_free(text); }
};

using Easy = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListCleanup>;
using URL = std::unique_ptr<CURLU, URLCleanup>;
using Text = std::unique_ptr<char, TextCleanup>;

// libcurl's process-wide set-up, once, before the first handle; never torn down, as the host
// may use libcurl too.
inline CURLcode ready() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

// libcurl's text for the code, followed by its detail line when there is one.
inline std::string describe(CURLcode code, const char* detail) {
  std::string description = curl_easy_strerror(code);
  if (detail != nullptr && *detail != '\0') description += std::string(": ") + detail;
  return description;
}

// What a failed transfer's code means to a caller: the time limit ran out, no connection could be
// made (refused, no such host, no proxy), or anything else.
template <class Kind>
Kind failureKind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Kind::timedOut;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Kind::cannotConnect;
    default: return Kind::failed;
  }
}

template <class Error>
Error transportError(CURLcode code, const char* detail) {
  return Error(failureKind<typename Error::Kind>(code), describe(code, detail));
}

// A set-up step libcurl refused ends the request before it starts.
template <class Error>
void require(CURLcode code) {
  if (code != CURLE_OK) throw transportError<Error>(code, nullptr);
}

// A fresh handle, after libcurl's process-wide set-up. Throws transportError when libcurl cannot
// start, and a failed Error when it cannot make a handle.
template <class Error>
Easy newHandle() {
  if (const CURLcode code = ready(); code != CURLE_OK) throw transportError<Error>(code, nullptr);
  Easy easy(curl_easy_init());
  if (!easy) throw Error(Error::Kind::failed, "cannot make a libcurl handle");
  return easy;
}

// The options every transfer of the library sets.
struct Basics {
  // The address; none when the caller sets it for each request on the handle.
  const char* url = nullptr;
  // The schemes libcurl may speak for this transfer.
  const char* protocols = "http,https";
  // Whether libcurl follows redirects itself (a caller that follows them hop by hop says no).
  bool followRedirects = false;
  // libcurl's detail line of a failure: CURL_ERROR_SIZE bytes that outlive the transfer.
  char* detail = nullptr;
};

template <class Error>
void setBasics(CURL* handle, const Basics& basics) {
  if (basics.detail != nullptr)
    require<Error>(curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, basics.detail));
  if (basics.url != nullptr) require<Error>(curl_easy_setopt(handle, CURLOPT_URL, basics.url));
  require<Error>(curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, basics.protocols));
  require<Error>(
      curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, basics.followRedirects ? 1L : 0L));
  // Requests run on many threads at once: no signals for name look-ups.
  require<Error>(curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L));
}

// Appends one header line; false, with the list as it was, when memory runs out.
inline bool append(HeaderList& list, const char* line) {
  curl_slist* longer = curl_slist_append(list.get(), line);
  if (longer == nullptr) return false;
  // The grown list is the old one with a node more: handed over, not freed.
  (void)list.release();
  list.reset(longer);
  return true;
}

// Ends a transfer once its stop token is triggered, at libcurl's next progress call (at least
// once a second, more often while bytes move).
struct StopWatch {
  std::stop_token stop;
  bool stopped = false;  // the watch ended the transfer (CURLE_ABORTED_BY_CALLBACK)
};

inline int checkStop(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* watch = static_cast<StopWatch*>(context);
  if (!watch->stop.stop_requested()) return 0;
  watch->stopped = true;
  return 1;
}

// Sets the watch as the handle's progress callback; it must outlive the transfer.
template <class Error>
void watchStop(CURL* handle, StopWatch& watch) {
  require<Error>(curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &checkStop));
  require<Error>(curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch));
  require<Error>(curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L));
}

}  // namespace nelva::curl
