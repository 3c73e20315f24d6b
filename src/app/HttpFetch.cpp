/*
 * Turns the proxy settings into client options and wraps them in a fetch that builds a new client
 * for each call.
 */
#include "app/HttpFetch.h"

#include <stop_token>

#include "forum/PageDownload.h"

namespace app {

platform::HttpOptions HttpOptionsFor(const ProxySettings& proxy) {
  platform::HttpOptions o;
  forum::ApplyHttpSetup(forum::SetupHttpProxy(proxy), o);
  return o;
}

TUpdater::Fetch CounterFetch(const Settings& settings) {
  platform::HttpOptions options = HttpOptionsFor(settings.Proxy);
  options.readTimeout = std::chrono::milliseconds(120000);
  return [options](const std::string& url, std::stop_token stop) {
    platform::HttpClient client(options);
    // Declared after the client, so it is destroyed first and cannot cancel one that is gone.
    std::stop_callback cancel(stop, [&client] { client.Cancel(); });
    client.Get(url);
  };
}

}  // namespace app
