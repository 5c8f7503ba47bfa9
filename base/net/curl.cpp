#include "base/net/curl.h"

#include <dlfcn.h>
#include <fmt/format.h>

namespace vexlo::base::net {

Result<std::unique_ptr<CurlApi>> LoadCurl(const std::string& library) {
  auto fail = [&](std::string_view reason) {
    return Fail(errors::New(fmt::format("loading {}: {}", library, reason)));
  };
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = ::dlerror();
    return fail(reason != nullptr ? reason : "unknown error");
  }
  auto api = std::make_unique<CurlApi>();
  api->library = handle;
  bool missing = false;
  std::string missing_name;
  auto bind = [&](auto& fn, const char* name) {
    void* sym = ::dlsym(handle, name);
    if (sym == nullptr && !missing) {
      missing = true;
      missing_name = name;
    }
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(sym);
  };
  bind(api->global_init, "curl_global_init");
  bind(api->easy_init, "curl_easy_init");
  bind(api->easy_cleanup, "curl_easy_cleanup");
  bind(api->easy_setopt, "curl_easy_setopt");
  bind(api->easy_perform, "curl_easy_perform");
  bind(api->easy_getinfo, "curl_easy_getinfo");
  bind(api->easy_strerror, "curl_easy_strerror");
  bind(api->multi_init, "curl_multi_init");
  bind(api->multi_cleanup, "curl_multi_cleanup");
  bind(api->multi_setopt, "curl_multi_setopt");
  bind(api->multi_add_handle, "curl_multi_add_handle");
  bind(api->multi_remove_handle, "curl_multi_remove_handle");
  bind(api->multi_perform, "curl_multi_perform");
  bind(api->multi_poll, "curl_multi_poll");
  bind(api->multi_info_read, "curl_multi_info_read");
  bind(api->slist_append, "curl_slist_append");
  bind(api->slist_free_all, "curl_slist_free_all");
  bind(api->url, "curl_url");
  bind(api->url_set, "curl_url_set");
  bind(api->url_get, "curl_url_get");
  bind(api->url_cleanup, "curl_url_cleanup");
  bind(api->url_strerror, "curl_url_strerror");
  bind(api->free, "curl_free");
  if (missing) {
    ::dlclose(handle);
    return fail(fmt::format("the library has no function {}", missing_name));
  }
  if (const CURLcode rc = api->global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    const std::string reason = api->easy_strerror(rc);
    ::dlclose(handle);
    return fail(reason);
  }
  return api;
}

Result<const CurlApi*> Curl() {
  // Loaded once and kept for the life of the process: libcurl is never unloaded, since its
  // global state would have to be torn down while other threads may still use it.
  // Never destroyed either: objects with static lifetime (the default HTTP client) still
  // use it from their destructors at exit.
  static const auto* const loaded = new Result<std::unique_ptr<CurlApi>>(LoadCurl(kCurlLibrary));
  if (!*loaded) return Fail(loaded->error());
  return (*loaded)->get();
}

}  // namespace vexlo::base::net
