// The browser views' cookies, mirrored here so that the forum engine's
// downloads send the same cookies as the page view: a user who logs in inside
// the page view downloads as that user.
// Safe for concurrent use: the main thread writes, download workers read.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/CookieSource.h"

namespace app {

struct JarCookie {
  std::string name;
  std::string value;
  std::string domain;  // without a leading '.'
  std::string path = "/";
  bool hostOnly = true;  // no Domain attribute: the cookie's own host only
  bool secure = false;
  std::int64_t expiresUtc = 0;  // seconds since 1970; 0 for a session cookie
};

class CookieJar {
 public:
  // Adds or replaces the cookie with the same name, domain and path.
  void Set(JarCookie cookie);
  void Remove(const std::string& name, const std::string& domain, const std::string& path);
  void Clear();

  // The "Cookie" header value for a request to `url` ("a=1; b=2"), empty when
  // no cookie applies. Longer paths come first, as browsers send them.
  // `nowUtc` decides expiry (seconds since 1970).
  std::string For(const std::string& url, std::int64_t nowUtc) const;
  std::string For(const std::string& url) const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<JarCookie> cookies_;
};

// The jar as the forum engine's downloads read it.
class JarCookieSource : public platform::CookieSource {
 public:
  explicit JarCookieSource(const CookieJar& jar) : jar_(jar) {}
  std::string For(const std::string& url) const override { return jar_.For(url); }

 private:
  const CookieJar& jar_;
};

}  // namespace app
