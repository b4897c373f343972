#pragma once

// What every libcurl user of the library shares: owners for its handles, its process-wide
// set-up, and the one reading of a failed transfer's code as "timed out", "cannot connect" or
// "failed" with libcurl's own text. Header-only, so each subsystem that speaks HTTP links
// libcurl itself and nothing more.
//
//   if (const CURLcode ready = curl::ready(); ready != CURLE_OK)
//     throw curl::transportError<MyError>(ready, nullptr);
//   curl::Easy handle(curl_easy_init());
//
// `transportError<E>` wants an error type with `E::Kind` holding `failed`, `timedOut` and
// `cannotConnect`, and a constructor `E(Kind, std::string)`.

#include <curl/curl.h>

#include <memory>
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

template <class Error>
Error transportError(CURLcode code, const char* detail) {
  using Kind = typename Error::Kind;
  Kind kind = Kind::failed;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: kind = Kind::timedOut; break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: kind = Kind::cannotConnect; break;
    default: break;
  }
  return Error(kind, describe(code, detail));
}

}  // namespace nelva::curl
