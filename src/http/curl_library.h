#pragma once

#include <curl/curl.h>

#include "error/error.h"

namespace vantle::http {

// libcurl's entry points, found in the shared library at run time. Linking
// libcurl would make the dynamic loader map it and its thirty-odd
// dependencies on every start, for the few commands that make a request.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
  CURLUcode (*url_get)(const CURLU* url, CURLUPart part, char** content, unsigned int flags);
  void (*url_cleanup)(CURLU* url);
  void (*free)(void* pointer);
};

// The library, loaded and initialised once per process; an error names the
// library that could not be loaded.
Result<const CurlLibrary*> LoadCurl();

}  // namespace vantle::http
