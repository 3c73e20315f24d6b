// The program's proxy settings as options of an HTTP client, and the usage
// counter's one request over such a client.
// Pure functions; the fetch runs on the thread that calls it.
#pragma once

#include "app/Settings.h"
#include "app/UsageCounter.h"
#include "platform/HttpClient.h"

namespace app {

platform::HttpOptions HttpOptionsFor(const ProxySettings& proxy);

// One GET with the settings' proxy and a read time-out of 120 s; the answer is
// discarded; a stop request cancels the transfer.
TUpdater::Fetch CounterFetch(const Settings& settings);

}  // namespace app
