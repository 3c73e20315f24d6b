// One HTTP client over libcurl: GET of a URL as text or into a sink, with a user
// agent, redirects (http and https only), an optional Cookie header, a proxy,
// a connect time-out, a read time-out (no data for that long), a body-size cap
// and cancellation. The library is opened by the process's first transfer;
// when it cannot be, every transfer fails with kTransfer saying why. One
// client is used by one thread at a time; Cancel() may be called from any
// thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace platform {

enum class HttpProxyKind { kNone, kHttp, kSocks5 };

// The proxy a client goes through. kNone means a direct connection: proxies
// named by the environment are never used.
struct HttpProxy {
  HttpProxyKind kind = HttpProxyKind::kNone;
  std::string host;
  int port = 0;
  std::string user;  // empty: no authentication (basic for an HTTP proxy, user/password for SOCKS5)
  std::string password;
};

struct HttpOptions {
  std::string userAgent;
  HttpProxy proxy;
  bool followRedirects = true;
  int maxRedirects = 10;
  bool keepCookies = true;  // cookies set by responses are sent back on later requests of this client
  std::chrono::milliseconds connectTimeout{15000};
  std::chrono::milliseconds readTimeout{5000};  // fails when no data arrives for this long
  std::size_t maxBodyBytes = std::size_t{64} << 20;
};

enum class HttpError {
  kNone,
  kBadUrl,     // not an http or https URL (also a redirect elsewhere)
  kConnect,    // name lookup, connection or proxy failure
  kTimeout,    // connect time-out or no data for the read time-out
  kStatus,     // the server answered with status 400 or above
  kTooLarge,   // the body exceeds maxBodyBytes
  kCancelled,  // Cancel() was called
  kSink,       // the sink refused the data
  kTransfer,   // any other transfer failure
};

struct HttpResponse {
  HttpError error = HttpError::kNone;
  long status = 0;           // last HTTP status seen, 0 when none
  std::string body;          // the body for Get(); empty for GetTo()
  std::string effectiveUrl;  // URL after redirects
  std::string contentType;   // the last response's Content-Type header as sent, empty when none
  std::string message;       // what went wrong, for logs and tests
  bool ok() const { return error == HttpError::kNone; }
};

class HttpClient {
 public:
  // Receives the body in pieces; returning false stops the transfer.
  using Sink = std::function<bool(std::string_view)>;
  // Told, before the first piece of a body whose response announces its
  // length, that length (at most the body cap): room to make for it, not a
  // promise (a compressed body's length is that of its encoded form).
  using SizeHint = std::function<void(std::size_t bytes)>;

  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void SetOptions(HttpOptions options);
  const HttpOptions& Options() const { return options_; }

  // The Cookie header of the following requests; empty sends none. It goes only
  // to the host of the URL asked for, never to another host after a redirect.
  void SetCookie(std::string cookie) { cookie_ = std::move(cookie); }
  const std::string& Cookie() const { return cookie_; }
  // The Referer header of the following requests; empty sends none.
  void SetReferer(std::string referer) { referer_ = std::move(referer); }

  HttpResponse Get(const std::string& url);
  HttpResponse GetTo(const std::string& url, const Sink& sink);
  HttpResponse GetTo(const std::string& url, const Sink& sink, const SizeHint& expect);
  HttpResponse GetTo(const std::string& url, std::ostream& out);

  // Aborts the running transfer and makes every later one fail at once, until
  // ResetCancel(). Safe from any thread.
  void Cancel() { cancelled_.store(true); }
  void ResetCancel() { cancelled_.store(false); }
  bool Cancelled() const { return cancelled_.load(); }

 private:
  HttpResponse Run(const std::string& url, const Sink* sink, const SizeHint* expect = nullptr);
  // Sets the options that do not change between transfers on the handle (a
  // CURL*); false when the library cannot tell when a request goes out.
  bool Configure(void* handle) const;

  HttpOptions options_;
  std::string cookie_;
  std::string referer_;
  std::atomic<bool> cancelled_{false};
  bool cookieEngine_ = false;
  bool configured_ = false;  // the handle has options_ (Configure ran since SetOptions)
  bool toldOfRequests_ = false;  // curl calls us as each request goes out
  struct CurlDeleter {
    void operator()(void* handle) const;
  };
  // CURL*, made by the first transfer; reused so connections and cookies persist.
  std::unique_ptr<void, CurlDeleter> handle_;
};

// True for a URL whose scheme is http or https (case-insensitive).
bool IsHttpUrl(std::string_view url);

}  // namespace platform
