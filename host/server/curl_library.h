// libcurl, loaded the first time a request or a server address needs it. Most commands never
// talk to a server, and libcurl with the two dozen libraries it needs was most of what every
// start of the program cost. Only its header is used at build time; the program does not link it.
#pragma once

#include <curl/curl.h>

#include <string>

#include "host/common/error.h"

namespace quorvex::server {

// The libcurl functions the client calls.
struct curlLibrary {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_pause) easy_pause;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_multi_strerror) multi_strerror;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_share_init) share_init;
  decltype(&::curl_share_setopt) share_setopt;
  decltype(&::curl_share_cleanup) share_cleanup;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_url) url;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_cleanup) url_cleanup;
};

// The file the system's loader is asked for. On macOS by its full path: for a bare name dyld
// looks in the working directory and /usr/local/lib before /usr/lib, so whoever can put a file
// there would choose the code this program runs. (The library lives in the system's shared
// cache, not on disk, and dlopen finds it there.) Linux's loader searches only the system's
// library paths for a bare name.
#ifdef __APPLE__
inline constexpr const char* curlLibraryFile = "/usr/lib/libcurl.4.dylib";
#else
inline constexpr const char* curlLibraryFile = "libcurl.so.4";
#endif

// Loads libcurl and initialises it once per process; every later call answers the same table,
// or the same failure: "HTTP client: libcurl could not be loaded: <the loader's reason>".
result<const curlLibrary*> loadCurl();

// Loads the library from file without keeping it for the process: what loadCurl does the first
// time, for a test that names a file that is not there.
result<const curlLibrary*> loadCurlFrom(const std::string& file);

}  // namespace quorvex::server
