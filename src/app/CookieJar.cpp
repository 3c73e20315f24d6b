/*
 * Stores cookies in a list and builds from it the "name=value; name=value" text that goes with a
 * request to a given URL. Set and Remove bring domain and path into the same form before looking
 * for a match, so both find the same entry. For splits the URL, filters by expiry, scheme, domain
 * and path, then sorts and joins what is left. Writers take the mutex exclusively, while lookups
 * share it.
 */
#include "app/CookieJar.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>

namespace app {
namespace {

struct UrlParts {
  bool https = false;
  bool web = false;
  std::string host;
  std::string path;
};

std::string Lower(std::string s) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Without "://" the result stays at its defaults, and For then returns nothing. After the scheme,
// "Host:8080/a/b?x=1" gives host "host" and path "/a/b".
UrlParts Split(const std::string& url) {
  UrlParts p;
  const std::size_t colon = url.find("://");
  if (colon == std::string::npos) return p;
  const std::string scheme = Lower(url.substr(0, colon));
  p.https = scheme == "https";
  p.web = p.https || scheme == "http";
  std::size_t hostStart = colon + 3;
  std::size_t hostEnd = url.find_first_of("/?#", hostStart);
  std::string authority =
      url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
  // User info goes before the port is looked for: in "u:p@host" the last colon belongs to the
  // password, and cutting there would lose the host.
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // A bracketed IPv6 address has colons of its own, so it is not cut.
  if (auto port = authority.rfind(':'); port != std::string::npos && authority.find(']') == std::string::npos)
    authority.erase(port);
  p.host = Lower(authority);
  if (hostEnd == std::string::npos || url[hostEnd] != '/') {
    p.path = "/";
  } else {
    std::size_t pathEnd = url.find_first_of("?#", hostEnd);
    p.path = url.substr(hostEnd, pathEnd == std::string::npos ? std::string::npos : pathEnd - hostEnd);
  }
  return p;
}

bool DomainMatches(const JarCookie& c, const std::string& host) {
  const std::string domain = Lower(c.domain);
  if (host == domain) return true;
  // The size check also keeps the subtractions below from wrapping around.
  if (c.hostOnly || host.size() <= domain.size()) return false;
  return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

bool PathMatches(const std::string& cookiePath, const std::string& path) {
  if (path.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  // Cookie path "/a" covers "/a" and "/a/b" but not "/ab". back() needs a non-empty cookie path,
  // which Set ensures by filling in "/".
  return path.size() == cookiePath.size() || cookiePath.back() == '/' || path[cookiePath.size()] == '/';
}

// Domains compare without regard to case, names and paths exactly.
bool SameSlot(const JarCookie& a, const std::string& name, const std::string& domain,
              const std::string& path) {
  return a.name == name && Lower(a.domain) == Lower(domain) && a.path == path;
}

}  // namespace

void CookieJar::Set(JarCookie cookie) {
  if (!cookie.domain.empty() && cookie.domain.front() == '.') cookie.domain.erase(0, 1);
  if (cookie.path.empty()) cookie.path = "/";
  std::unique_lock lock(mutex_);
  auto it = std::find_if(cookies_.begin(), cookies_.end(), [&](const JarCookie& c) {
    return SameSlot(c, cookie.name, cookie.domain, cookie.path);
  });
  // Replacing in place keeps the cookie's position, which decides its order among cookies with
  // paths of equal length.
  if (it != cookies_.end()) {
    *it = std::move(cookie);
  } else {
    cookies_.push_back(std::move(cookie));
  }
}

void CookieJar::Remove(const std::string& name, const std::string& domain, const std::string& path) {
  const std::string d = !domain.empty() && domain.front() == '.' ? domain.substr(1) : domain;
  const std::string p = path.empty() ? "/" : path;
  std::unique_lock lock(mutex_);
  std::erase_if(cookies_, [&](const JarCookie& c) { return SameSlot(c, name, d, p); });
}

void CookieJar::Clear() {
  std::unique_lock lock(mutex_);
  cookies_.clear();
}

std::string CookieJar::For(const std::string& url, std::int64_t nowUtc) const {
  const UrlParts u = Split(url);
  if (!u.web || u.host.empty()) return {};
  std::vector<const JarCookie*> hits;
  // Held until the header is built, because hits points into cookies_ and a writer could move or
  // erase the entries.
  std::shared_lock lock(mutex_);
  for (const JarCookie& c : cookies_) {
    // Zero means no expiry. A cookie that expires at 100 is already left out when the time is 100.
    if (c.expiresUtc != 0 && c.expiresUtc <= nowUtc) continue;
    if (c.secure && !u.https) continue;
    if (DomainMatches(c, u.host) && PathMatches(c.path, u.path)) hits.push_back(&c);
  }
  // Longer paths come first; the stable sort leaves equal lengths in stored order.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const JarCookie* a, const JarCookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const JarCookie* c : hits) {
    if (!header.empty()) header += "; ";
    header += c->name + "=" + c->value;
  }
  return header;
}

std::string CookieJar::For(const std::string& url) const {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Whole seconds since the epoch, the unit expiresUtc must therefore use.
  return For(url, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace app
