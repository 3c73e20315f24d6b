/*
 * Runs HttpClient against local fixture servers and checks both what it returns and what it sent.
 * Many tests fetch /echo, whose body starts with the request line and lists the headers received,
 * so a header's presence or absence is read from the body. Other fixture paths force one condition
 * through their query: a status, a size, a delay or a redirect. Cookie, referer, options and the
 * cancel flag stay on the client between requests, so the order of calls inside a test matters.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "FixtureForum.h"
#include "Socks5Server.h"
#include "platform/HttpClient.h"

namespace {

using platform::HttpClient;
using platform::HttpError;
using platform::HttpOptions;
using platform::HttpProxyKind;
using namespace std::chrono_literals;

// GoogleTest builds a new fixture object for each TEST_F, so no test works with the forum member
// of an earlier one.
class HttpClientTest : public ::testing::Test {
 protected:
  fixture::FixtureForum forum;

  // Baseline options that tests copy and then change field by field. The user agent is fixed
  // because the header test compares its exact line, and the short limits keep a stuck transfer
  // from holding up the run.
  static HttpOptions Fast() {
    HttpOptions o;
    o.userAgent = "QuellinTest/1.0";
    o.readTimeout = 3000ms;
    o.connectTimeout = 3000ms;
    return o;
  }
  // A local port that nothing listens on.
  static int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the zeroed address is 0, so the kernel picks a free one. getsockname must come
    // before close, as it is the only way to learn which port that was.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
  }
};

TEST_F(HttpClientTest, SendsUserAgentRefererAndCookieHeader) {
  HttpClient http(Fast());
  http.SetCookie("a=1; b=2");
  http.SetReferer("http://127.0.0.1/topic");
  auto r = http.Get(forum.Url("/echo"));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("User-Agent: QuellinTest/1.0\n"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Cookie: a=1; b=2\n"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Referer: http://127.0.0.1/topic\n"), std::string::npos) << r.body;

  // An empty string removes the header. The check below searches for the bare name, so a "Cookie:"
  // line with no value would fail too.
  http.SetCookie("");
  r = http.Get(forum.Url("/echo"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.body.find("Cookie:"), std::string::npos) << "a cleared cookie must not be sent again";
}

TEST_F(HttpClientTest, StatusOfFourHundredAndAboveFails) {
  struct Case {
    int code;
    bool ok;
  } cases[] = {{200, true}, {203, true}, {400, false}, {404, false}, {500, false}, {503, false}};
  HttpClient http(Fast());
  for (const auto& c : cases) {
    auto r = http.Get(forum.Url("/status?code=" + std::to_string(c.code)));
    EXPECT_EQ(r.ok(), c.ok) << c.code;
    EXPECT_EQ(r.status, c.code);
    if (!c.ok) {
      // A failed status still reports its code, so a caller can tell 404 from 503, but the error
      // page's body is not handed over.
      EXPECT_EQ(r.error, HttpError::kStatus);
      EXPECT_TRUE(r.body.empty());
    }
  }
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyToHttpAndHttps) {
  HttpClient http(Fast());
  auto r = http.Get(forum.Url("/redirect?to=/echo"));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.effectiveUrl, forum.Url("/echo"));
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(r.body.rfind("GET /echo", 0), 0u);

  // These schemes arrive through a redirect, after a valid first request. Only failure and an
  // empty body are required here, not a particular error.
  for (const char* target : {"file:///etc/passwd", "ftp://127.0.0.1/x", "dict://127.0.0.1:1/x"}) {
    r = http.Get(forum.Url(std::string("/redirect?to=") + target));
    EXPECT_FALSE(r.ok()) << target;
    EXPECT_TRUE(r.body.empty()) << target;
  }
  // Given directly, a URL of another scheme or an empty one is refused as kBadUrl.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "javascript:x", ""}) {
    r = http.Get(url);
    EXPECT_EQ(r.error, HttpError::kBadUrl) << url;
  }
}

TEST_F(HttpClientTest, CookieHeaderStaysWithTheHostAskedFor) {
  fixture::FixtureForum other;
  HttpClient http(Fast());
  http.SetCookie("secret=1");
  // The target is a second server, so the cookie set by hand must be dropped when the redirect is
  // followed. The prefix check proves that the echo was reached; without it, a missing cookie
  // would show nothing.
  auto r = http.Get(forum.Url("/redirect?to=" + other.Url("/echo")));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.body.rfind("GET /echo", 0), 0u);
  EXPECT_EQ(r.body.find("secret=1"), std::string::npos) << r.body;
}

TEST_F(HttpClientTest, KeepsCookiesTheServerSets) {
  HttpClient http(Fast());
  // No SetCookie here: the cookie comes from the response and must be returned by the same client
  // on its next request.
  ASSERT_TRUE(http.Get(forum.Url("/setcookie")).ok());
  auto r = http.Get(forum.Url("/echo"));
  EXPECT_NE(r.body.find("session=fromserver"), std::string::npos) << r.body;
}

TEST_F(HttpClientTest, BodySizeCapHoldsWithAndWithoutLength) {
  HttpOptions o = Fast();
  // The cap is inclusive: 1000 bytes pass and 1001 fail. In the chunked case each chunk carries
  // one byte, so 1500 of them cross the cap only while the body is arriving.
  o.maxBodyBytes = 1000;
  HttpClient http(o);
  EXPECT_TRUE(http.Get(forum.Url("/big?bytes=1000")).ok());
  auto r = http.Get(forum.Url("/big?bytes=1001"));
  EXPECT_EQ(r.error, HttpError::kTooLarge);
  EXPECT_TRUE(r.body.empty());
  r = http.Get(forum.Url("/trickle?chunks=1500&ms=0"));  // chunked: no length known in advance
  EXPECT_EQ(r.error, HttpError::kTooLarge);
}

TEST_F(HttpClientTest, ReadTimeOutIsSilenceNotTotalTime) {
  HttpOptions o = Fast();
  // A limit on total time would fail the trickle below, since 8 pieces at 150 ms take about 1200
  // ms, three times this value. /slow stays silent for 1500 ms and must fail.
  o.readTimeout = 400ms;
  HttpClient http(o);
  EXPECT_EQ(http.Get(forum.Url("/slow?ms=1500")).error, HttpError::kTimeout);
  // About a second in total, but never more than 150 ms without data.
  auto r = http.Get(forum.Url("/trickle?chunks=8&ms=150"));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.body, std::string(8, 'x'));
  // Also on the connection kept from the transfer before.
  ASSERT_TRUE(http.Get(forum.Url("/big?bytes=10")).ok());
  EXPECT_EQ(http.Get(forum.Url("/slow?ms=1500")).error, HttpError::kTimeout);
}

TEST_F(HttpClientTest, ConnectFailureIsReported) {
  HttpClient http(Fast());
  auto r = http.Get("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
  EXPECT_EQ(r.error, HttpError::kConnect) << r.message;
}

TEST_F(HttpClientTest, CancelAbortsTheRunningTransferAndLaterOnes) {
  HttpOptions o = Fast();
  // Longer than the server's 20 s delay, so the read timeout cannot end the transfer before the
  // cancel does.
  o.readTimeout = 30000ms;
  HttpClient http(o);
  // Waits until the server has counted the request, so that Cancel hits a transfer already under
  // way and not one still to start.
  std::thread canceller([&] {
    while (forum.CountRequests("/slow?ms=20000") == 0) std::this_thread::sleep_for(5ms);
    http.Cancel();
  });
  auto r = http.Get(forum.Url("/slow?ms=20000"));
  canceller.join();
  EXPECT_EQ(r.error, HttpError::kCancelled);
  // Cancelling is sticky: later requests fail as well until ResetCancel is called.
  EXPECT_EQ(http.Get(forum.Url("/echo")).error, HttpError::kCancelled);
  http.ResetCancel();
  EXPECT_TRUE(http.Get(forum.Url("/echo")).ok());
}

TEST_F(HttpClientTest, GetIntoStream) {
  HttpClient http(Fast());
  std::ostringstream out;
  auto r = http.GetTo(forum.Url("/big?bytes=70000"), out);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(out.str(), std::string(70000, 'b'));

  int pieces = 0;
  // The sink accepts the first piece (1 < 2) and refuses the second (2 < 2 is false), which must
  // stop the transfer with kSink. This needs a body large enough to arrive in more than one piece.
  r = http.GetTo(forum.Url("/big?bytes=70000"), [&](std::string_view) { return ++pieces < 2; });
  EXPECT_EQ(r.error, HttpError::kSink);
}

TEST_F(HttpClientTest, AnnouncedLengthIsToldBeforeTheBody) {
  HttpClient http(Fast());
  struct Case {
    std::string target;
    // A list and not a single number, so that a second call, or a length told for the redirect
    // itself, would show up.
    std::vector<std::size_t> told;  // what the hint hears
    std::size_t bytes;              // the body
  };
  const Case cases[] = {
      {"/big?bytes=70000", {70000}, 70000},
      {"/redirect?to=%2Fbig%3Fbytes%3D5000", {5000}, 5000},  // the final response's
      {"/trickle?chunks=3&ms=0", {}, 3},                     // chunked: no length announced
  };
  for (const Case& c : cases) {
    std::vector<std::size_t> told;
    // Starts at 1 so that 0 can only come from the hint running before any piece was received.
    std::size_t received = 0, receivedWhenTold = 1;
    auto r = http.GetTo(
        forum.Url(c.target),
        [&](std::string_view piece) {
          received += piece.size();
          return true;
        },
        [&](std::size_t bytes) {
          told.push_back(bytes);
          receivedWhenTold = received;
        });
    ASSERT_TRUE(r.ok()) << c.target << ": " << r.message;
    EXPECT_EQ(told, c.told) << c.target;
    if (!c.told.empty()) { EXPECT_EQ(receivedWhenTold, 0u) << c.target; }
    EXPECT_EQ(received, c.bytes) << c.target;
  }
  // A body read whole is given its room once, as long as announced.
  auto r = http.Get(forum.Url("/big?bytes=70000"));
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.body, std::string(70000, 'b'));
  // Holds when the room is reserved once at the announced size; growing piece by piece would
  // usually leave spare capacity.
  EXPECT_EQ(r.body.capacity(), r.body.size());
}

TEST_F(HttpClientTest, HttpProxyWithBasicAuthenticationOnlyWhenUserIsSet) {
  HttpOptions o = Fast();
  // The forum itself acts as the proxy. The name forum.invalid cannot resolve, so an answer proves
  // that the request went through it. The password has a colon of its own: the expected header
  // encodes "user:pa:ss".
  o.proxy = {HttpProxyKind::kHttp, "127.0.0.1", forum.Port(), "user", "pa:ss"};
  HttpClient http(o);
  auto r = http.Get("http://forum.invalid/board.php?fid=3");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_NE(r.body.find("GET http://forum.invalid/board.php?fid=3"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Proxy-Authorization: Basic dXNlcjpwYTpzcw==\n"), std::string::npos) << r.body;

  // The password stays set; an empty user alone must suppress the header.
  o.proxy.user.clear();
  http.SetOptions(o);
  r = http.Get("http://forum.invalid/x");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_NE(r.body.find("proxied"), std::string::npos);
  EXPECT_EQ(r.body.find("Proxy-Authorization"), std::string::npos) << r.body;
}

TEST_F(HttpClientTest, Socks5ProxyWithAndWithoutUserAndPassword) {
  fixture::Socks5Server socks;
  HttpOptions o = Fast();
  o.proxy = {HttpProxyKind::kSocks5, "127.0.0.1", socks.Port(), "user", "secret"};
  HttpClient http(o);
  // The proxy is given the host name to connect to; nothing is looked up here.
  auto r = http.Get("http://forum.invalid:8080/board.php?fid=3");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.body, "socks forum.invalid:8080 user=user:secret\nGET /board.php?fid=3 HTTP/1.1");

  o.proxy.user.clear();
  // A password without a user must not be sent, so the proxy reports both as empty ("user=:"). The
  // URL names no port, hence 80.
  o.proxy.password = "ignored";
  http.SetOptions(o);
  r = http.Get("http://forum.invalid/x");
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.body, "socks forum.invalid:80 user=:\nGET /x HTTP/1.1");
  // One connection per request: a SOCKS tunnel leads to a single destination, and the two requests
  // differ in port.
  EXPECT_EQ(socks.Connections(), 2);
}

TEST_F(HttpClientTest, EnvironmentProxyIsIgnored) {
  const std::string proxy = forum.Url("");
  // libcurl reads these variables by itself unless told otherwise. They are set before the client
  // is built, so reading them at construction or at transfer time would both be noticed.
  setenv("http_proxy", proxy.c_str(), 1);
  setenv("ALL_PROXY", proxy.c_str(), 1);
  HttpClient http(Fast());
  auto r = http.Get(forum.Url("/echo"));
  // Removed before the first ASSERT, which returns from the test on failure and would leave them
  // set for later tests.
  unsetenv("http_proxy");
  unsetenv("ALL_PROXY");
  // Through the environment's proxy the fixture would answer "proxied".
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(r.body.rfind("GET /echo", 0), 0u) << r.body;
}

}  // namespace
