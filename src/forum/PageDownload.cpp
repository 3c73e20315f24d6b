/*
 * Copies a client set-up into HTTP options, fetches a page with retries and turns its body into
 * UTF-8. DownloadPage passes a good response to DecodePageText, which picks the decoder; the
 * three-argument PageTextToUtf8 keeps only the bytes of that result. The two-argument one goes by
 * the site's encoding alone.
 */
#include "forum/PageDownload.h"

#include "forum/WorkerThread.h"
#include "platform/PageCharset.h"

namespace forum {
void ApplyHttpSetup(const THttpClientSetup& setup, platform::HttpOptions& o) {
  o.userAgent = setup.UserAgent;
  o.followRedirects = setup.FollowRedirects;
  o.keepCookies = setup.HandleCookies;
  if (setup.SetProxy) {
    // Indexed by the number of setup.ProxyKind, so the order here must follow THttpProxyKind.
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
  // Starting from the client's present options keeps those the set-up does not cover.
  platform::HttpOptions o = http.Options();
  ApplyHttpSetup(setup, o);
  http.SetOptions(std::move(o));
}

std::string PageTextToUtf8(std::string_view body, int32_t encoding) {
  return encoding == 1 ? platform::Utf8OrWindows1252Text(body).bytes : platform::GbkToUtf8(body);
}

std::string PageTextToUtf8(std::string_view body, std::string_view contentType, int32_t encoding) {
  return DecodePageText(body, contentType, encoding).bytes;
}

platform::Utf8Text DecodePageText(std::string_view body, std::string_view contentType, int32_t encoding) {
  // A page said to be UTF-8 may still hold posts from before its forum moved
  // to UTF-8: their bytes are read as windows-1252, not shown as U+FFFD.
  const std::string declared = platform::DeclaredCharset(contentType, body);
  if (!declared.empty()) {
    if (platform::CanonicalCharset(declared) == "UTF-8") return platform::Utf8OrWindows1252Text(body);
    // A charset that gives no text here falls through to the site's encoding.
    if (auto text = platform::DecodeToUtf8Text(body, declared)) return std::move(*text);
  }
  return encoding == 1 ? platform::Utf8OrWindows1252Text(body) : platform::GbkToUtf8Text(body);
}

TDownload DownloadPage(platform::HttpClient& http, const std::string& url, int32_t encoding,
                       const TRetryPolicy& policy, TWorkerThread& worker) {
  TDownload result;
  for (int attempt = 1; attempt <= policy.Tries && !worker.Cancelled(); ++attempt) {
    platform::HttpResponse r = http.Get(url);
    if (r.ok()) {
      result.Text = DecodePageText(r.body, r.contentType, encoding);
      result.Error.clear();
      return result;
    }
    result.Error = "download failed: " + r.message;
    // With 3 tries there are at most two pauses. When Pause returns false the loop ends with the
    // last failure's message; "download cancelled" is left for a run in which no try failed.
    if (attempt < policy.Tries && !worker.Pause(policy.Pause)) break;
  }
  if (result.Error.empty()) result.Error = "download cancelled";
  return result;
}

}  // namespace forum
