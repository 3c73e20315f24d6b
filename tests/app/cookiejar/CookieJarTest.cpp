/*
 * Checks a cookie jar, a referer slot and a usage counter without any network. Expiry is tested
 * against a time passed in by the test, so the clock plays no part. The counter is given its
 * request function and runs it on another thread, so the tests read what that function captured
 * only after the counter's block has ended and the thread is joined.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/CookieJar.h"
#include "app/RefererSlot.h"
#include "app/UsageCounter.h"

namespace {

// The argument order differs from JarCookie's: hostOnly comes before path here. An expiry of 0
// means the cookie does not expire.
app::JarCookie Cookie(std::string name, std::string value, std::string domain, bool hostOnly,
                      std::string path = "/", bool secure = false, std::int64_t expires = 0) {
  return {std::move(name), std::move(value), std::move(domain), std::move(path), hostOnly, secure, expires};
}

TEST(CookieJar, MatchesDomainPathSecureAndExpiry) {
  app::CookieJar jar;
  jar.Set(Cookie("sid", "1", ".bbs.test", false));
  jar.Set(Cookie("host", "2", "bbs.test", true));
  jar.Set(Cookie("deep", "3", "bbs.test", true, "/forum"));
  jar.Set(Cookie("sec", "4", "bbs.test", true, "/", true));
  jar.Set(Cookie("old", "5", "bbs.test", true, "/", false, 100));
  const std::int64_t now = 1000;
  // The longest path goes first, then the order of setting: deep=3 precedes sid=1. "otherbbs.test"
  // ends with the same letters but not after a dot, so it gets nothing.
  struct Case {
    const char* url;
    const char* header;
  } cases[] = {
      {"http://bbs.test/forum/viewthread.php?tid=1", "deep=3; sid=1; host=2"},
      {"https://bbs.test/", "sid=1; host=2; sec=4"},
      {"http://www.bbs.test/forumx", "sid=1"},  // subdomain: Domain cookies only; "/forumx" is not "/forum"
      {"http://BBS.TEST:8080/forum", "deep=3; sid=1; host=2"},
      {"http://otherbbs.test/", ""},
      {"ftp://bbs.test/", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(jar.For(c.url, now), c.header) << c.url;
}

TEST(CookieJar, ReplaceRemoveAndConcurrentReads) {
  app::CookieJar jar;
  jar.Set(Cookie("sid", "old", "bbs.test", true));
  jar.Set(Cookie("sid", "new", "bbs.test", true));
  EXPECT_EQ(jar.For("http://bbs.test/", 1), "sid=new");
  std::thread reader([&] {
    for (int i = 0; i < 2000; ++i) {
      const std::string h = jar.For("http://bbs.test/", 1);
      // Whatever the writer is doing, a header must begin with a whole cookie.
      ASSERT_TRUE(h.empty() || h.rfind("sid=", 0) == 0 || h.rfind("k", 0) == 0) << h;
    }
  });
  for (int i = 0; i < 2000; ++i) jar.Set(Cookie("k" + std::to_string(i % 7), "v", "bbs.test", true));
  reader.join();
  jar.Remove("sid", ".bbs.test", "/");
  jar.Clear();
  EXPECT_EQ(jar.For("http://bbs.test/", 1), "");
}

TEST(RefererSlot, HoldsTheLastValue) {
  app::RefererSlot slot;
  EXPECT_EQ(slot.Get(), "");
  slot.Set("http://bbs.test/thread-1-1-1.html");
  EXPECT_EQ(slot.Get(), "http://bbs.test/thread-1-1-1.html");
}

TEST(UsageCounter, SendsNothingWithoutEndpointAndOnceWithOne) {
  int calls = 0;
  {
    app::TUpdater none("", [&](const std::string&, std::stop_token) { ++calls; });
    none.StartCount();
    EXPECT_FALSE(none.Started());
  }
  EXPECT_EQ(calls, 0);
  std::string asked;
  {
    app::TUpdater counter("http://127.0.0.1:1/count.png", [&](const std::string& url, std::stop_token) {
      ++calls;
      asked = url;
      // An exception leaving a thread's function would end the process, so the counter has to
      // catch it.
      throw std::runtime_error("network down");  // silent
    });
    counter.StartCount();
    counter.StartCount();
    EXPECT_TRUE(counter.Started());
  }  // joined here
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(asked, "http://127.0.0.1:1/count.png");
}

TEST(UsageCounter, ExitStopsARequestStillRunning) {
  bool sawStop = false;
  {
    app::TUpdater counter("http://127.0.0.1:1/c.png", [&](const std::string&, std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      sawStop = true;
    });
    counter.StartCount();
  }
  EXPECT_TRUE(sawStop);
}

}  // namespace
