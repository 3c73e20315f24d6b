/*
 * Binds the curl functions at run time, so a missing library becomes an error text and not a
 * failed program start. Open fills a table of function pointers or reports why it could not;
 * Process does this once for the whole program and initializes curl.
 */
#include "platform/CurlLibrary.h"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace platform::curl {
namespace {

// Version 4 of the library's interface, the one the headers describe.
constexpr char kProcessLibrary[] = "libcurl.so.4";

}  // namespace

Library Open(const char* soname) {
  Library lib;
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    lib.error = std::string(soname) + " cannot be loaded: " + (why ? why : "unknown error");
    return lib;
  }
  auto find = [&](auto& function, const char* name) {
    // After the first missing symbol the remaining lookups are skipped, so the error names that
    // one.
    if (!lib.error.empty()) return;
    if (void* symbol = ::dlsym(handle, name))
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    else
      lib.error = std::string(soname) + " has no " + name;
  };
  find(lib.global_init, "curl_global_init");
  find(lib.easy_init, "curl_easy_init");
  find(lib.easy_cleanup, "curl_easy_cleanup");
  find(lib.easy_setopt, "curl_easy_setopt");
  find(lib.easy_getinfo, "curl_easy_getinfo");
  find(lib.easy_perform, "curl_easy_perform");
  find(lib.easy_strerror, "curl_easy_strerror");
  find(lib.slist_append, "curl_slist_append");
  find(lib.slist_free_all, "curl_slist_free_all");
  if (!lib.error.empty()) {
    ::dlclose(handle);
    // A fresh object drops the pointers already found, which would lead into the unloaded library.
    // On success the handle stays open to keep them valid.
    return Library{.error = lib.error};
  }
  return lib;
}

const Library& Process() {
  // A failure is kept as well: later calls get the same error without another attempt.
  static const Library lib = [] {
    Library opened = Open(kProcessLibrary);
    if (opened.ok() && opened.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      opened = Library{.error = std::string(kProcessLibrary) + ": curl_global_init failed"};
    return opened;
  }();
  return lib;
}

}  // namespace platform::curl
