/*
 * Opens the shared libcurl with dlopen and fills a table of function pointers from it. LoadCurl
 * runs load once, and load goes through bind for each entry point before it starts libcurl.
 * Callers then share that one table, or the one error.
 */
#include "http/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace vantle::http {
namespace {

#ifdef __APPLE__
constexpr const char* kLibraryNames[] = {"libcurl.4.dylib"};
#else
constexpr const char* kLibraryNames[] = {"libcurl.so.4"};
#endif

// F is deduced from the slot, so the symbol is cast to whatever type CurlLibrary declares; nothing
// checks that it matches the real function.
template <class F>
bool bind(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  return slot != nullptr;
}

Result<const CurlLibrary*> load() {
  // Static, since callers keep the returned pointer after load ends.
  static CurlLibrary curl;
  void* library = nullptr;
  std::string why;
  for (const char* name : kLibraryNames) {
    library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) break;
    const char* error = ::dlerror();
    why = error != nullptr ? error : name;
  }
  if (library == nullptr) return Fail("cannot load libcurl: " + why);
  // The chain stops at the first missing symbol, leaving later slots null, so the table is handed
  // out only when all are bound.
  bool ok = bind(library, "curl_global_init", curl.global_init) && bind(library, "curl_easy_init", curl.easy_init) &&
            bind(library, "curl_easy_setopt", curl.easy_setopt) &&
            bind(library, "curl_easy_perform", curl.easy_perform) &&
            bind(library, "curl_easy_getinfo", curl.easy_getinfo) &&
            bind(library, "curl_easy_cleanup", curl.easy_cleanup) &&
            bind(library, "curl_easy_strerror", curl.easy_strerror) &&
            bind(library, "curl_slist_append", curl.slist_append) &&
            bind(library, "curl_slist_free_all", curl.slist_free_all) && bind(library, "curl_url", curl.url) &&
            bind(library, "curl_url_set", curl.url_set) && bind(library, "curl_url_get", curl.url_get) &&
            bind(library, "curl_url_cleanup", curl.url_cleanup) && bind(library, "curl_free", curl.free);
  if (!ok) return Fail("cannot load libcurl: it lacks curl_url (libcurl 7.62 or later is needed)");
  if (CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
    return Fail(std::string("cannot start libcurl: ") + curl.easy_strerror(code));
  }
  return &curl;
}

}  // namespace

Result<const CurlLibrary*> LoadCurl() {
  // Loaded once: libcurl's global set-up is not thread-safe on every build.
  static std::once_flag once;
  // A failed load is kept as well: later calls get the same error without another try.
  static Result<const CurlLibrary*> loaded = Fail("libcurl not loaded");
  std::call_once(once, [] { loaded = load(); });
  return loaded;
}

}  // namespace vantle::http
