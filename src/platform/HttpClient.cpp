// libcurl behind HttpClient, opened by the first transfer (CurlLibrary.h).
// The read time-out is kept by our own progress callback (time since the
// last bytes arrived), because curl's own limits are either a total time or a
// speed in whole seconds. It runs once the connection stands, a new one or
// one kept from an earlier transfer: curl says so before it sends a request.
#include "platform/HttpClient.h"

#include <algorithm>
#include <cctype>

#include "platform/CurlLibrary.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// What one read from the connection takes at most. Larger than curl's own
// 16 KB: a picture or a page arrives in one or a few reads, each one wait,
// read and call of the sink less.
constexpr long kReceiveBufferBytes = 64L << 10;

struct HeaderList {
  const curl::Library& api;
  curl_slist* list = nullptr;
  ~HeaderList() { api.slist_free_all(list); }
  void Add(const std::string& line) { list = api.slist_append(list, line.c_str()); }
};

}  // namespace

bool IsHttpUrl(std::string_view url) {
  auto starts = [&](std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

namespace {

// What one transfer's callbacks share.
struct Transfer {
  const curl::Library* api = nullptr;
  CURL* handle = nullptr;
  const HttpClient::Sink* sink = nullptr;
  const HttpClient::SizeHint* expect = nullptr;
  std::string* body = nullptr;
  std::size_t received = 0;
  bool sized = false;  // the announced length was looked at
  std::size_t cap = 0;
  std::chrono::milliseconds readTimeout{0};
  Clock::time_point lastData = Clock::now();
  const std::atomic<bool>* cancelled = nullptr;
  HttpError abortReason = HttpError::kNone;
  bool connected = false;  // until then the connect time-out rules, not the read time-out

  void Touch() { lastData = Clock::now(); }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->Touch();
  if (t->received + n > t->cap) {
    t->abortReason = HttpError::kTooLarge;
    return 0;
  }
  // At the first piece the body's room is made once, from its announced
  // length, instead of growing piece by piece (curl passes on no body of a
  // redirect it follows, so the length is the final response's).
  if (!t->sized && (t->body || t->expect)) {
    t->sized = true;
    curl_off_t length = -1;
    if (t->api->easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      const std::size_t bytes = std::min(static_cast<std::size_t>(length), t->cap);
      if (t->body)
        t->body->reserve(bytes);
      else
        (*t->expect)(bytes);
    }
  }
  t->received += n;
  if (t->body) {
    t->body->append(data, n);
  } else if (!(*t->sink)(std::string_view(data, n))) {
    t->abortReason = HttpError::kSink;
    return 0;
  }
  return n;
}

size_t OnHeader(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->Touch();
  return size * count;
}

// A connection stands (made or reused) and a request goes out on it.
int OnRequest(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->Touch();
  return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->connected) t->Touch();
  if (t->cancelled->load()) {
    t->abortReason = HttpError::kCancelled;
    return 1;
  }
  if (t->readTimeout.count() > 0 && Clock::now() - t->lastData > t->readTimeout) {
    t->abortReason = HttpError::kTimeout;
    return 1;
  }
  return 0;
}

HttpError FromCurl(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpError::kBadUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
      return HttpError::kConnect;
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::kTimeout;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpError::kTooLarge;
    default:
      return HttpError::kTransfer;
  }
}

void ApplyProxy(const curl::Library& api, CURL* h, const HttpProxy& proxy) {
  if (proxy.kind == HttpProxyKind::kNone) {
    // An empty proxy string switches off the proxies of the environment too.
    api.easy_setopt(h, CURLOPT_PROXY, "");
    return;
  }
  api.easy_setopt(h, CURLOPT_PROXY, proxy.host.c_str());
  api.easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
  api.easy_setopt(h, CURLOPT_PROXYTYPE,
                  proxy.kind == HttpProxyKind::kHttp ? CURLPROXY_HTTP : CURLPROXY_SOCKS5_HOSTNAME);
  const bool auth = !proxy.user.empty();
  api.easy_setopt(h, CURLOPT_PROXYUSERNAME, auth ? proxy.user.c_str() : nullptr);
  api.easy_setopt(h, CURLOPT_PROXYPASSWORD, auth ? proxy.password.c_str() : nullptr);
  if (proxy.kind == HttpProxyKind::kHttp)
    api.easy_setopt(h, CURLOPT_PROXYAUTH, auth ? CURLAUTH_BASIC : CURLAUTH_NONE);
}

}  // namespace

// A handle exists only once the library is open.
void HttpClient::CurlDeleter::operator()(void* handle) const {
  curl::Process().easy_cleanup(static_cast<CURL*>(handle));
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() = default;

void HttpClient::SetOptions(HttpOptions options) {
  options_ = std::move(options);
  configured_ = false;
}

HttpResponse HttpClient::Get(const std::string& url) { return Run(url, nullptr); }

HttpResponse HttpClient::GetTo(const std::string& url, const Sink& sink) { return Run(url, &sink); }

HttpResponse HttpClient::GetTo(const std::string& url, const Sink& sink, const SizeHint& expect) {
  return Run(url, &sink, expect ? &expect : nullptr);
}

HttpResponse HttpClient::GetTo(const std::string& url, std::ostream& out) {
  Sink sink = [&out](std::string_view piece) {
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    return static_cast<bool>(out);
  };
  return Run(url, &sink);
}

// What stays the same from transfer to transfer: set on the handle's first
// transfer and again after SetOptions, not for every transfer (curl parses the
// protocol lists and copies the strings on each call).
bool HttpClient::Configure(void* handle) const {
  const curl::Library& api = curl::Process();
  CURL* h = static_cast<CURL*>(handle);
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.followRedirects ? 1L : 0L);
  api.easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(options_.maxRedirects));
  api.easy_setopt(h, CURLOPT_AUTOREFERER, 1L);
  api.easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  api.easy_setopt(h, CURLOPT_USERAGENT, options_.userAgent.empty() ? nullptr : options_.userAgent.c_str());
  api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connectTimeout.count()));
  api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.maxBodyBytes));
  ApplyProxy(api, h, options_.proxy);
  api.easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  return api.easy_setopt(h, CURLOPT_PREREQFUNCTION, OnRequest) == CURLE_OK;
}

HttpResponse HttpClient::Run(const std::string& url, const Sink* sink, const SizeHint* expect) {
  HttpResponse r;
  auto fail = [&r](HttpError e, std::string message) {
    r.error = e;
    r.message = std::move(message);
    return r;
  };
  if (cancelled_.load()) return fail(HttpError::kCancelled, "cancelled");
  if (!IsHttpUrl(url)) return fail(HttpError::kBadUrl, "not an http or https URL: " + url);
  const curl::Library& api = curl::Process();
  if (!api.ok()) return fail(HttpError::kTransfer, api.error);
  if (!handle_) handle_.reset(api.easy_init());
  CURL* h = static_cast<CURL*>(handle_.get());
  if (!h) return fail(HttpError::kTransfer, "curl_easy_init failed");

  Transfer t;
  t.api = &api;
  t.handle = h;
  t.sink = sink;
  t.expect = expect;
  t.body = sink ? nullptr : &r.body;
  t.cap = options_.maxBodyBytes;
  t.readTimeout = options_.readTimeout;
  t.cancelled = &cancelled_;

  if (!configured_) {
    toldOfRequests_ = Configure(h);
    configured_ = true;
  }
  // A library too old to tell when a request goes out has the read time-out
  // run from the start, connecting included.
  t.connected = !toldOfRequests_;
  HeaderList headers{api};
  if (!cookie_.empty()) headers.Add("Cookie: " + cookie_);
  api.easy_setopt(h, CURLOPT_URL, url.c_str());
  api.easy_setopt(h, CURLOPT_REFERER, referer_.empty() ? nullptr : referer_.c_str());
  api.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  // The cookie engine stays on in the handle; switching it on once is enough
  // (each CURLOPT_COOKIEFILE queues one more file to read).
  if (options_.keepCookies && !cookieEngine_) {
    api.easy_setopt(h, CURLOPT_COOKIEFILE, "");
    cookieEngine_ = true;
  } else if (!options_.keepCookies && cookieEngine_) {
    api.easy_setopt(h, CURLOPT_COOKIELIST, "ALL");
  }
  api.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  api.easy_setopt(h, CURLOPT_PREREQDATA, &t);

  t.Touch();
  const CURLcode code = api.easy_perform(h);
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  if (char* effective = nullptr;
      api.easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    r.effectiveUrl = effective;
  if (char* type = nullptr; api.easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    r.contentType = type;
  api.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  if (code != CURLE_OK) {
    HttpError e = t.abortReason != HttpError::kNone ? t.abortReason : FromCurl(code);
    r.body.clear();
    return fail(e, api.easy_strerror(code));
  }
  if (r.status >= 400) {
    r.body.clear();
    return fail(HttpError::kStatus, "HTTP status " + std::to_string(r.status));
  }
  return r;
}

}  // namespace platform
