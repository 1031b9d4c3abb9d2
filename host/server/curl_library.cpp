/*
 * Opens libcurl at run time and fills a table of function pointers, through which the rest of the
 * client calls the library. loadCurlFrom goes in a fixed order: open the file, resolve each name,
 * run the library's global initialisation, hand out the table. A step that fails ends the load
 * with an error that names the reason. loadCurl does this for the platform's usual file and keeps
 * the outcome.
 */
#include "host/server/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <memory>

namespace quorvex::server {
namespace {

error loadFailure(std::string_view why) {
  return error(fmt::format("HTTP client: libcurl could not be loaded: {}", why));
}

// Function is deduced from the table's field, so the pointer dlsym returns takes the type that the
// libcurl header declares for that name.
template <class Function>
bool resolve(void* handle, const char* name, Function& into) {
  into = reinterpret_cast<Function>(dlsym(handle, name));
  return into != nullptr;
}

// Every function this client calls, from the library at handle; false when one is missing.
bool resolveFunctions(void* handle, curlLibrary& lib) {
  // The chain stops at the first name not found and leaves the later fields null, so a table that
  // gave false must not be used.
  return resolve(handle, "curl_global_init", lib.global_init) &&
         resolve(handle, "curl_easy_init", lib.easy_init) &&
         resolve(handle, "curl_easy_setopt", lib.easy_setopt) &&
         resolve(handle, "curl_easy_getinfo", lib.easy_getinfo) &&
         resolve(handle, "curl_easy_cleanup", lib.easy_cleanup) &&
         resolve(handle, "curl_easy_reset", lib.easy_reset) &&
         resolve(handle, "curl_easy_pause", lib.easy_pause) &&
         resolve(handle, "curl_easy_strerror", lib.easy_strerror) &&
         resolve(handle, "curl_multi_init", lib.multi_init) &&
         resolve(handle, "curl_multi_add_handle", lib.multi_add_handle) &&
         resolve(handle, "curl_multi_remove_handle", lib.multi_remove_handle) &&
         resolve(handle, "curl_multi_perform", lib.multi_perform) &&
         resolve(handle, "curl_multi_poll", lib.multi_poll) &&
         resolve(handle, "curl_multi_wakeup", lib.multi_wakeup) &&
         resolve(handle, "curl_multi_info_read", lib.multi_info_read) &&
         resolve(handle, "curl_multi_strerror", lib.multi_strerror) &&
         resolve(handle, "curl_multi_cleanup", lib.multi_cleanup) &&
         resolve(handle, "curl_share_init", lib.share_init) &&
         resolve(handle, "curl_share_setopt", lib.share_setopt) &&
         resolve(handle, "curl_share_cleanup", lib.share_cleanup) &&
         resolve(handle, "curl_slist_append", lib.slist_append) &&
         resolve(handle, "curl_slist_free_all", lib.slist_free_all) &&
         resolve(handle, "curl_version_info", lib.version_info) &&
         resolve(handle, "curl_url", lib.url) && resolve(handle, "curl_url_set", lib.url_set) &&
         resolve(handle, "curl_url_cleanup", lib.url_cleanup);
}

}  // namespace

result<const curlLibrary*> loadCurlFrom(const std::string& file) {
  // Kept for the life of the process: handles and callbacks of the library outlive any caller.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  // dlerror may answer null, which cannot be made into a string; the file's name then stands as
  // the reason.
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(loadFailure(why != nullptr ? why : file));
  }
  // Owned here until the end, so that the failure returns below free the table.
  auto lib = std::make_unique<curlLibrary>();
  const bool complete = resolveFunctions(handle, *lib);
  // curl_multi_poll and curl_multi_wakeup came with libcurl 7.66 and 7.68; an older one is as
  // good as none.
  if (!complete)
    return fail(loadFailure(fmt::format("{} lacks a function this client calls", file)));
  // Called through the table itself, so it has to come after the check that the table is complete.
  if (lib->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    return fail(loadFailure(fmt::format("{} did not initialise", file)));
  }
  // Ownership ends here: callers get a plain pointer and nothing deletes the table.
  return lib.release();
}

// The static local is initialised by one thread while others that arrive meanwhile wait, so
// concurrent first calls load once. A failure is kept too: there is no second attempt in this
// process.
result<const curlLibrary*> loadCurl() {
  static const result<const curlLibrary*> loaded = loadCurlFrom(curlLibraryFile);
  return loaded;
}

}  // namespace quorvex::server
