// libcurl is opened by the first transfer, not when the program starts. An
// executable of its own, so that no earlier test has opened the library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "FixtureForum.h"
#include "platform/CurlLibrary.h"
#include "platform/HttpClient.h"

namespace {

bool CurlLoaded() {
  void* handle = ::dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);  // the reference the look-up took
  return handle != nullptr;
}

TEST(HttpLibraryLoad, OpenedByTheFirstTransferNotBefore) {
  ASSERT_FALSE(CurlLoaded()) << "loaded with the program";
  fixture::FixtureForum forum;
  platform::HttpClient http;
  EXPECT_EQ(http.Get("ftp://127.0.0.1/").error, platform::HttpError::kBadUrl);
  EXPECT_FALSE(CurlLoaded()) << "loaded by a client that has fetched nothing";

  const auto r = http.Get(forum.Url("/echo"));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(CurlLoaded());
}

TEST(HttpLibraryLoad, ALibraryThatCannotServeSaysWhy) {
  struct Case {
    const char* soname;
    std::string error;
  };
  const Case cases[] = {
      {"libquellin-no-such-curl.so.4", "libquellin-no-such-curl.so.4 cannot be loaded: "},
      {"libz.so.1", "libz.so.1 has no curl_global_init"},
  };
  for (const Case& c : cases) {
    const platform::curl::Library lib = platform::curl::Open(c.soname);
    EXPECT_FALSE(lib.ok()) << c.soname;
    EXPECT_EQ(lib.error.rfind(c.error, 0), 0u) << lib.error;
    EXPECT_EQ(lib.easy_init, nullptr) << c.soname;
  }
}

}  // namespace
