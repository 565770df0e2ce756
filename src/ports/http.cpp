// The web client over libcurl: one synchronous GET per call.
#include "ports/http.h"
#include <curl/curl.h>
#include <dlfcn.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include "core/context.h"
#include "core/error.h"
#include "core/symbols.h"
#include "core/os.h"
#include "eval/eval_internal.h"

namespace nv {

namespace {

constexpr long kLimitMs = 15000;
constexpr int64_t kDefaultMaxSize = int64_t(256) << 20;
constexpr int64_t kDefaultDeadlineMs = 60000;
constexpr long kMaxRedirects = 20;
constexpr size_t kMaxUrl = 2048;

struct Transfer {
  std::string* body;
  int64_t last_us;     // when bytes last arrived (or the request started)
  int64_t limit_us;    // the longest silence allowed once connected
  int64_t max_size;    // the most body bytes taken
  bool too_large = false;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  Transfer& t = *static_cast<Transfer*>(user);
  size_t len = size * n;
  if (int64_t(t.body->size()) + int64_t(len) > t.max_size) {
    t.too_large = true;
    return 0;   // aborts the transfer
  }
  try {
    t.body->append(data, len);
  } catch (const std::bad_alloc&) {   // never through libcurl's C frames
    t.too_large = true;
    return 0;
  }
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
  if (eval_interrupt_pending()) return 1;   // Ctrl-C: the fetch ends as a failure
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

// system/schemes/http/NAME, null when any step is missing.
const Value* scheme_setting(const char* name) {
  if (!g_root) return nullptr;   // no interpreter (the client used on its own)
  const Value* v = ctx_lookup(g_root, intern("system"));
  for (const char* step : {"schemes", "http", name}) {
    if (!v || v->type != TypeId::Object) return nullptr;
    v = ctx_lookup(v->obj, intern(step));
  }
  return v;
}

// A positive number of the variable, or 0.
double env_number(const char* name) {
  const char* e = getenv(name);
  if (!e || !*e) return 0;
  char* end;
  double v = strtod(e, &end);
  return (!*end && v > 0 && v < 9e15) ? v : 0;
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
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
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
    a.easy_getinfo = reinterpret_cast<CURLcode (*)(CURL*, CURLINFO, ...)>(dlsym(lib, "curl_easy_getinfo"));
    a.ok = a.global_init && a.easy_init && a.easy_setopt && a.easy_perform && a.easy_cleanup && a.easy_getinfo;
    if (a.ok) a.global_init(CURL_GLOBAL_DEFAULT);
    return a;
  }();
  return api;
}

}  // namespace

int64_t http_max_size() {
  const Value* v = scheme_setting("max-size");
  if (v && v->type == TypeId::Integer && v->i > 0) return v->i;
  if (v && v->type == TypeId::Decimal && v->d >= 1 && v->d < 9e15) return int64_t(v->d);
  double e = env_number("N2_HTTP_MAX_SIZE");
  return e >= 1 ? int64_t(e) : kDefaultMaxSize;
}

int64_t http_deadline_ms() {
  const Value* v = scheme_setting("deadline");
  double secs = 0;
  if (v && v->type == TypeId::Integer) secs = double(v->i);
  else if (v && v->type == TypeId::Decimal) secs = v->d;
  else if (v && v->type == TypeId::Time) secs = double(v->time.secs) + double(time_ns(*v)) / 1e9;
  if (!(secs > 0 && secs < 9e12)) secs = env_number("N2_HTTP_DEADLINE");
  int64_t ms = int64_t(secs * 1000);
  return ms >= 1 ? ms : kDefaultDeadlineMs;
}

bool http_fetch(const std::string& url, std::string& body) {
  bool secure = false;
  body.clear();
  if (!usable_url(url, secure)) return false;
  const CurlApi& api = curl_api();
  if (!api.ok) return false;
  CURL* c = api.easy_init();
  if (!c) return false;
  long ms = limit_ms();
  int64_t max_size = std::min<int64_t>(http_max_size(), os::kMaxReadBytes);
  int64_t deadline = http_deadline_ms();
  Transfer t{&body, os::now_us(), int64_t(ms) * 1000, max_size};
  const char* protocols = secure ? "https" : "http,https";
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  api.easy_setopt(c, CURLOPT_USERAGENT, "NUVIK2-clone/1.0");
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, long(std::min<int64_t>(deadline, LONG_MAX)));
  api.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(max_size));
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
  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  api.easy_cleanup(c);
  if (getenv("N2_PORT_DEBUG") && status > 0)
    write_diagnostic("[http] status=" + std::to_string(status) + " " + url + "\n");
  // An error page (status 400 and above) is a failure, not the content.
  if (rc != CURLE_OK || t.too_large || body.empty() || status >= 400) {
    body.clear();
    body.shrink_to_fit();
    return false;
  }
  return true;
}

}  // namespace nv
