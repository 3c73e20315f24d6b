#include "forum/PageDownload.h"

#include "forum/WorkerThread.h"
#include "platform/Encoding.h"

namespace forum {
namespace {

// Length of the well-formed UTF-8 sequence at the start of s; 0 when there is none.
size_t Utf8SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((b(i) & 0xC0) != 0x80) return 0;
  return platform::IsValidUtf8(s.substr(0, n)) ? n : 0;
}

std::string SanitizeUtf8(std::string_view s) {
  if (platform::IsValidUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    const size_t n = Utf8SequenceLength(s);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

}  // namespace

void ApplyHttpSetup(const THttpClientSetup& setup, platform::HttpOptions& o) {
  o.userAgent = setup.UserAgent;
  o.followRedirects = setup.FollowRedirects;
  o.keepCookies = setup.HandleCookies;
  if (setup.SetProxy) {
    static constexpr platform::HttpProxyKind kKinds[] = {
        platform::HttpProxyKind::kNone, platform::HttpProxyKind::kHttp, platform::HttpProxyKind::kSocks5};
    o.proxy.kind = kKinds[static_cast<int>(setup.ProxyKind)];
    o.proxy.host = setup.ProxyServer;
    o.proxy.port = setup.ProxyPort;
    o.proxy.user = setup.ProxyUsername;
    o.proxy.password = setup.ProxyPassword;
  }
}

void ApplyHttpSetup(const THttpClientSetup& setup, platform::HttpClient& http) {
  platform::HttpOptions o = http.Options();
  ApplyHttpSetup(setup, o);
  http.SetOptions(std::move(o));
}

std::string PageTextToUtf8(std::string_view body, int32_t encoding) {
  return encoding == 1 ? SanitizeUtf8(body) : platform::GbkToUtf8(body);
}

std::optional<std::string> DownloadPage(platform::HttpClient& http, const std::string& url, int32_t encoding,
                                        const TRetryPolicy& policy, TWorkerThread& worker) {
  for (int attempt = 1; attempt <= policy.Tries && !worker.Cancelled(); ++attempt) {
    platform::HttpResponse r = http.Get(url);
    if (r.ok()) return PageTextToUtf8(r.body, encoding);
    if (attempt < policy.Tries && !worker.Pause(policy.Pause)) break;
  }
  return std::nullopt;
}

}  // namespace forum
