// The table of URL schemes: which code serves read, write, dir? and load of
// a url!, looked up by the scheme named before "://".
#include <string>
#include <string_view>
#include <vector>
#include "core/context.h"
#include "core/series.h"
#include "core/symbols.h"
#include "ports/ftp.h"
#include "ports/http.h"
#include "ports/mail.h"
#include "ports/port.h"
#include "ports/socket.h"
#include "ports/sound.h"

namespace nv {

namespace {

// A function-local static, so the table exists on first use whatever order files are initialised
// in; entries stay in registration order and every lookup scans it linearly.
std::vector<UrlScheme>& schemes() {
  static std::vector<UrlScheme> table;
  return table;
}

// ASCII case-insensitive equality, so "HTTP" and "http" name one scheme; the unsigned char cast
// keeps tolower defined for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); k++)
    if (tolower((unsigned char)a[k]) != tolower((unsigned char)b[k])) return false;
  return true;
}

// read of an http or https URL: the body as a string.
bool web_read(std::string_view url, bool, bool, Value& out) {
  std::string body;
  if (!http_fetch(std::string(url), body)) return false;
  out = make_string(body);
  return true;
}

// These wrappers drop the two flags so the mail and dns readers fit the read slot's signature.
bool pop_read(std::string_view url, bool, bool, Value& out) { return pop_fetch(url, out); }
bool imap_read(std::string_view url, bool, bool, Value& out) { return imap_fetch(url, out); }
bool dns_read_url(std::string_view url, bool, bool, Value& out) { return dns_read(url, out); }

}  // namespace

// A name already present, in any case, has its entry replaced in place; a new name is appended.
void scheme_register(const UrlScheme& scheme) {
  for (UrlScheme& s : schemes())
    if (same_name(s.name, scheme.name)) {
      s = scheme;
      return;
    }
  schemes().push_back(scheme);
}

static const UrlScheme* scheme_named(std::string_view name) {
  for (const UrlScheme& s : schemes())
    if (same_name(s.name, name)) return &s;
  return nullptr;
}

const UrlScheme* url_scheme(std::string_view url) {
  size_t end = url.find("://");
  if (end == std::string_view::npos) return nullptr;
  return scheme_named(url.substr(0, end));
}

// A non-object, or a scheme field that is missing or not a word or lit-word, gives null.
const UrlScheme* port_scheme(const Value& port) {
  if (port.type != TypeId::Object || !port.obj) return nullptr;
  const Value* w = ctx_lookup(port.obj, intern("scheme"));
  if (!w || (w->type != TypeId::Word && w->type != TypeId::LitWord)) return nullptr;
  return scheme_named(spelling(w->word.sym));
}

void ports_init() {
  static bool done = false;
  // The static flag makes repeat calls do nothing, so entries replaced later by scheme_register
  // are not reset to these.
  if (done) return;
  done = true;
  //               name     read          write      dir      fetch
  scheme_register({"dns",   dns_read_url, nullptr,   nullptr, nullptr});
  scheme_register({"http",  web_read,     nullptr,   nullptr, http_fetch});
  scheme_register({"https", web_read,     nullptr,   nullptr, http_fetch});
  scheme_register({"ftp",   ftp_read,     ftp_store, ftp_dir, nullptr});
  scheme_register({"pop",   pop_read,     nullptr,   nullptr, nullptr});
  scheme_register({"imap",  imap_read,    nullptr,   nullptr, nullptr});
  //               name     read     write    dir      fetch    open        insert        close
  scheme_register({"sound", nullptr, nullptr, nullptr, nullptr, sound_open, sound_insert, sound_close});
}

}  // namespace nv
