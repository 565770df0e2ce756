// The web client over libcurl: one synchronous GET per call.
#include "ports/http.h"
#include <curl/curl.h>
#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
#include "core/os.h"

namespace nv {

namespace {

constexpr long kLimitMs = 15000;
constexpr long kMaxRedirects = 20;
constexpr size_t kMaxUrl = 2048;

struct Transfer {
  std::string* body;
  int64_t last_us;     // when bytes last arrived (or the request started)
  int64_t limit_us;    // the longest silence allowed once connected
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  if (int64_t(t.body->size()) + int64_t(len) > os::kMaxReadBytes) {
    t.too_large = true;
    return 0;   // aborts the transfer
  }
  t.body->append(data, len);
  t.last_us = os::now_us();
  return len;
}

// Header lines count as arriving bytes for the receive limit.
size_t on_header(char*, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->last_us = os::now_us();
  return size * n;
}

// The receive limit: a transfer that receives nothing for the limit is cut.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const Transfer& t = *static_cast<const Transfer*>(user);
  return os::now_us() - t.last_us > t.limit_us ? 1 : 0;
}

// Only http and https URLs of at most 2048 bytes without control characters
// or spaces are fetched.
bool usable_url(const std::string& url, bool& secure) {
  auto starts = [&](const char* p) {
    size_t n = strlen(p);
    if (url.size() < n) return false;
    for (size_t k = 0; k < n; k++)
      if (tolower((unsigned char)url[k]) != p[k]) return false;
    return true;
  };
  if (url.size() > kMaxUrl) return false;   // too long to send: never cut
  secure = starts("https://");
  if (!secure && !starts("http://")) return false;
  for (unsigned char c : url)
    if (c <= ' ' || c == 0x7f) return false;
  return true;
}

long limit_ms() {
  const char* e = getenv("NUVIK_HTTP_TIMEOUT_MS");
  if (!e) return kLimitMs;
  char* end;
  long v = strtol(e, &end, 10);
  return (*e && !*end && v > 0 && v < 24L * 3600 * 1000) ? v : kLimitMs;
}

// libcurl and the TLS, HTTP/2, IDN and Kerberos libraries it pulls in are
// loaded on the first fetch, not at process start: linking them directly
// costs every run of the interpreter several milliseconds of loading.
struct CurlApi {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  bool ok = false;
};

const CurlApi& curl_api() {
  static const CurlApi api = [] {
    CurlApi a;
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return a;
    a.global_init = reinterpret_cast<CURLcode (*)(long)>(dlsym(lib, "curl_global_init"));
    a.easy_init = reinterpret_cast<CURL* (*)()>(dlsym(lib, "curl_easy_init"));
    a.easy_setopt = reinterpret_cast<CURLcode (*)(CURL*, CURLoption, ...)>(dlsym(lib, "curl_easy_setopt"));
    a.easy_perform = reinterpret_cast<CURLcode (*)(CURL*)>(dlsym(lib, "curl_easy_perform"));
    a.easy_cleanup = reinterpret_cast<void (*)(CURL*)>(dlsym(lib, "curl_easy_cleanup"));
    a.ok = a.global_init && a.easy_init && a.easy_setopt && a.easy_perform && a.easy_cleanup;
    if (a.ok) a.global_init(CURL_GLOBAL_DEFAULT);
    return a;
  }();
  return api;
}

}  // namespace

bool http_fetch(const std::string& url, std::string& body) {
  bool secure = false;
  body.clear();
  if (!usable_url(url, secure)) return false;
  const CurlApi& api = curl_api();
  if (!api.ok) return false;
  CURL* c = api.easy_init();
  if (!c) return false;
  long ms = limit_ms();
  Transfer t{&body, os::now_us(), int64_t(ms) * 1000};
  const char* protocols = secure ? "https" : "http,https";
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  api.easy_setopt(c, CURLOPT_USERAGENT, "NUVIK2-clone/1.0");
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  api.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const char* ca = getenv("NUVIK_CA_FILE"); ca && *ca) api.easy_setopt(c, CURLOPT_CAINFO, ca);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  api.easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = api.easy_perform(c);
  api.easy_cleanup(c);
  if (rc != CURLE_OK || t.too_large || body.empty()) {
    body.clear();
    body.shrink_to_fit();
    return false;
  }
  return true;
}

}  // namespace nv
