// Downloading a forum page with retries, and turning its body into the
// program's UTF-8 text. Called on worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "forum/ProxySettings.h"
#include "platform/Encoding.h"
#include "platform/HttpClient.h"

namespace forum {

class TWorkerThread;

// How often a page is tried and how long the worker waits between tries.
// Network failures are tried 3 times, 3000 ms apart; tests shorten the pause.
struct TRetryPolicy {
  int Tries = 3;
  std::chrono::milliseconds Pause{3000};
};

// The read time-out of the page and board clients: no data for 5 s fails a try.
inline constexpr std::chrono::milliseconds kPageReadTimeout{5000};

// Applies a client set-up made from the user's proxy settings to a client:
// user agent, redirects, cookies and, unless the set-up leaves it alone, the proxy.
void ApplyHttpSetup(const THttpClientSetup& setup, platform::HttpClient& http);
// The same on a set of client options (for clients made elsewhere).
void ApplyHttpSetup(const THttpClientSetup& setup, platform::HttpOptions& options);

// The body as UTF-8 by the site's encoding: a site with encoding 1 serves
// UTF-8 (a byte that is not part of UTF-8 is read as windows-1252), any other site GBK.
std::string PageTextToUtf8(std::string_view body, int32_t encoding);
// The body as UTF-8 by the charset the page declares (its Content-Type header,
// else a <meta> in its head); by the site's encoding when it declares none, or
// one no converter knows. UTF-8 is read as the site's encoding 1 reads it.
std::string PageTextToUtf8(std::string_view body, std::string_view contentType, int32_t encoding);
// The same, with what the decoder knows of the text's validity.
platform::Utf8Text DecodePageText(std::string_view body, std::string_view contentType, int32_t encoding);

// A downloaded page: its text, or why there is none.
struct TDownload {
  std::optional<platform::Utf8Text> Text;
  std::string Error;  // "download failed: ..." when Text is empty
};

// Up to policy.Tries GETs of the URL; a failed try (no connection, time-out,
// status 400 and above) is followed by the pause, except the last. No text when
// every try failed or the worker was cancelled.
TDownload DownloadPage(platform::HttpClient& http, const std::string& url, int32_t encoding,
                       const TRetryPolicy& policy, TWorkerThread& worker);

}  // namespace forum
