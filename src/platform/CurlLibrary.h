// libcurl opened when the first transfer needs it, not linked to the program.
// Linked, it and the seventeen libraries it pulls in (TLS, SSH, LDAP,
// Kerberos...) are mapped and bound before main() on every start, and every
// later symbol look-up of the process (the toolkit's plug-ins, the GL driver)
// walks past them; a start fetches nothing over HTTP before its first page.
// Process() is safe from any thread; a Library is read-only once opened.
#pragma once

#include <curl/curl.h>

#include <string>

namespace platform::curl {

// The libcurl functions HttpClient calls, all found or none usable.
struct Library {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* line) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
  std::string error;  // why the library is not usable; empty once it is
  bool ok() const { return error.empty() && slist_free_all != nullptr; }
};

// Opens the shared library `soname` and finds every function above; on
// failure `error` names the library and the cause. A library that serves
// stays open.
Library Open(const char* soname);

// The process's libcurl, opened and initialised by the first call.
const Library& Process();

}  // namespace platform::curl
