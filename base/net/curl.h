// libcurl, loaded when the first HTTP request needs it rather than linked into the program:
// most commands make no HTTP request, and libcurl's own libraries (about 27 of them) would
// cost every start-up their loading and constructors. Only base/net calls libcurl, and only
// through this table.
//
//   Result<const CurlApi*> curl = Curl();
//   if (!curl) return Fail(curl.error());   // "loading libcurl.so.4: ..."
//   CURL* h = (*curl)->easy_init();
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

#include "base/errors/errors.h"

namespace vexlo::base::net {

// The libcurl functions the program calls, with libcurl's own signatures.
struct CurlApi {
  void* library = nullptr;  // the dlopen handle
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&curl_multi_setopt) multi_setopt = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_url_strerror) url_strerror = nullptr;
  decltype(&curl_free) free = nullptr;
};

// The library the program loads: libcurl's ABI 4, built with OpenSSL.
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// Loads `library` and looks up every function of the table, then initialises libcurl. Fails
// with "loading <library>: <the loader's reason>" when the library or a function is missing.
Result<std::unique_ptr<CurlApi>> LoadCurl(const std::string& library);

// The process's libcurl, loaded at the first call (kCurlLibrary); a failure is kept and
// returned to every later call.
Result<const CurlApi*> Curl();

}  // namespace vexlo::base::net
