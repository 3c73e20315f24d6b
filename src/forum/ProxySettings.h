// The user's connection settings and what they mean for one HTTP client.
// SetupHttpProxy turns the settings into a client set-up that the HTTP layer
// applies to each client. Plain values and a pure function: safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace forum {

// The user's connection settings; the field names are also their keys in
// "Config.ini" (section "General").
struct TMyProxySettings {
  uint8_t ProxyType = 0;  // 0 no proxy, 1 HTTP proxy, 2 SOCKS5 proxy
  int32_t ProxyPort = 80;
  std::string ProxyServer;
  std::string ProxyUsername;  // empty: no authentication
  std::string ProxyPassword;
  std::string UserAgent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1)";
};

enum class THttpProxyKind { hpkNone, hpkHttp, hpkSocks5 };

// What one HTTP client is to be set to.
struct THttpClientSetup {
  std::string UserAgent;
  bool FollowRedirects = true;
  bool HandleCookies = true;
  // False when the proxy type is unknown: the client's proxy is left as it is.
  bool SetProxy = true;
  THttpProxyKind ProxyKind = THttpProxyKind::hpkNone;
  std::string ProxyServer;
  int32_t ProxyPort = 0;
  // Basic authentication (HTTP proxy) or user/password authentication
  // (SOCKS5) is used exactly when the user name is not empty.
  std::string ProxyUsername;
  std::string ProxyPassword;
};

// The client set-up for the settings: the user agent, redirects and cookies
// always; then by ProxyType: 0 no proxy (server and credentials cleared),
// 1 HTTP proxy, 2 SOCKS5, any other value leaves the proxy untouched.
THttpClientSetup SetupHttpProxy(const TMyProxySettings& settings);

}  // namespace forum
