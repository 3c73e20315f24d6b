#include "app/HttpFetch.h"

#include <stop_token>

namespace app {

platform::HttpOptions HttpOptionsFor(const ProxySettings& proxy) {
  const forum::THttpClientSetup setup = forum::SetupHttpProxy(proxy);
  platform::HttpOptions o;
  o.userAgent = setup.UserAgent;
  o.followRedirects = setup.FollowRedirects;
  o.keepCookies = setup.HandleCookies;
  static constexpr platform::HttpProxyKind kKinds[] = {
      platform::HttpProxyKind::kNone, platform::HttpProxyKind::kHttp, platform::HttpProxyKind::kSocks5};
  o.proxy.kind = kKinds[static_cast<int>(setup.ProxyKind)];
  o.proxy.host = setup.ProxyServer;
  o.proxy.port = setup.ProxyPort;
  o.proxy.user = setup.ProxyUsername;
  o.proxy.password = setup.ProxyPassword;
  return o;
}

TUpdater::Fetch CounterFetch(const Settings& settings) {
  platform::HttpOptions options = HttpOptionsFor(settings.Proxy);
  options.readTimeout = std::chrono::milliseconds(120000);
  return [options](const std::string& url, std::stop_token stop) {
    platform::HttpClient client(options);
    std::stop_callback cancel(stop, [&client] { client.Cancel(); });
    client.Get(url);
  };
}

}  // namespace app
