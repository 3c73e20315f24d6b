// Where the HTTP workers get the browser's cookies for a URL. The application's
// browser view mirrors its cookie store into an implementation; tests use a fake.
// Implementations must be safe to call from any thread.
#pragma once

#include <string>

namespace platform {

class CookieSource {
 public:
  virtual ~CookieSource() = default;
  // The cookies for the URL as one Cookie header value ("a=1; b=2"); empty when none.
  virtual std::string For(const std::string& url) const = 0;
};

}  // namespace platform
