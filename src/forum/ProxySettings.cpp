/*
 * Turns the user's proxy settings into a client set-up, where the proxy type decides which fields
 * are filled.
 */
#include "forum/ProxySettings.h"

namespace forum {

THttpClientSetup SetupHttpProxy(const TMyProxySettings& settings) {
  THttpClientSetup setup;
  setup.UserAgent = settings.UserAgent;
  switch (settings.ProxyType) {
    case 0:
      setup.ProxyKind = THttpProxyKind::hpkNone;
      break;
    case 1:
    case 2:
      setup.ProxyKind = settings.ProxyType == 1 ? THttpProxyKind::hpkHttp : THttpProxyKind::hpkSocks5;
      setup.ProxyServer = settings.ProxyServer;
      setup.ProxyPort = settings.ProxyPort;
      // A password without a user name is not passed on.
      if (!settings.ProxyUsername.empty()) {
        setup.ProxyUsername = settings.ProxyUsername;
        setup.ProxyPassword = settings.ProxyPassword;
      }
      break;
    default:
      // Any other type leaves the client's present proxy untouched, whereas type 0 sets it to
      // none.
      setup.SetProxy = false;
      break;
  }
  return setup;
}

}  // namespace forum
