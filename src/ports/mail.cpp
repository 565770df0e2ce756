// The mail clients over plain sockets: the SMTP mail port (open, insert,
// close on a block spec), the POP3 and IMAP fetches behind read, and the
// shared client pieces (URL record, reply reader, command sends).
#include "ports/mail.h"
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "core/base64.h"
#include "ports/port.h"
#include "ports/socket.h"

namespace nv {

namespace {

// True when s begins with p, ignoring ASCII case. A p longer than s never matches.
bool starts_ci(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); i++)
    if (tolower(uint8_t(s[i])) != tolower(uint8_t(p[i]))) return false;
  return true;
}

// The value of one hex digit in either case, or -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes each %XY with two hex digits: "a%20b" gives "a b". A '%' without two hex digits after it
// is kept as written, so "%zz" stays "%zz". A decoded byte can be CR, LF or NUL, so callers test
// the result with has_line_break.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int h = hex_digit(s[i + 1]);
      int l = hex_digit(s[i + 2]);
      if (h >= 0 && l >= 0) {
        out += char(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

}  // namespace

// The three-byte view includes the NUL byte, so NUL counts as a break alongside CR and LF.
bool has_line_break(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

bool parse_client_url(std::string_view text, ClientUrl& u) {
  u = ClientUrl{};
  size_t sep = text.find("://");
  // The scheme must be 1 to 15 characters before "://"; it is stored in lower case.
  if (sep == std::string_view::npos || sep < 1 || sep > 15) return false;
  for (size_t i = 0; i < sep; i++) u.scheme += char(tolower(uint8_t(text[i])));
  std::string_view rest = text.substr(sep + 3);
  // A part right after "://" that does not start with '/' is the authority, which runs to the next
  // '/'.
  if (!rest.empty() && rest[0] != '/') {
    size_t slash = rest.find('/');
    std::string_view auth = rest.substr(0, slash);
    // The last '@' in the authority ends the user info, and the user's first ':' splits user from
    // password. Either part may be empty, but credentials is still set.
    size_t at = auth.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view info = auth.substr(0, at);
      size_t colon = info.find(':');
      u.user = percent_decode(info.substr(0, colon));
      if (colon != std::string_view::npos) u.pass = percent_decode(info.substr(colon + 1));
      u.credentials = true;
      rest = rest.substr(at + 1);
    }
    size_t end;
    if (!rest.empty() && rest[0] == '[') {
      end = rest.find(']');
      if (end == std::string_view::npos) return false;
      u.host = std::string(rest.substr(1, end - 1));
      rest = rest.substr(end + 1);
    } else {
      end = rest.find_first_of(":/");
      u.host = std::string(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    if (!rest.empty() && rest[0] == ':') {
      size_t i = 1;
      int64_t port = 0;
      // Only decimal digits are read, and a value over 65535 fails at once. A ':' with no digits
      // leaves port 0, and callers treat 0 as the scheme's default port.
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
        port = port * 10 + (rest[i] - '0');
        if (port > 65535) return false;
        i++;
      }
      u.port = int(port);
      rest = rest.substr(i);
    }
  }
  size_t slash = rest.find('/');
  // The path keeps its leading '/' and is percent-decoded.
  if (slash != std::string_view::npos) u.path = percent_decode(rest.substr(slash));
  if (u.user.size() > 255 || u.pass.size() > 255 || u.host.size() > 255 || u.path.size() > 2047) return false;
  if (has_line_break(u.user) || has_line_break(u.pass) || has_line_break(u.path) || has_line_break(u.host))
    return false;
  return !u.host.empty();
}

// ---- replies -------------------------------------------------------------------

bool ReplyReader::fill() {
  // When every buffered byte has been consumed, the buffer restarts empty instead of growing.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  char chunk[16384];
  for (;;) {
    // Appends one receive's worth of bytes and returns as soon as any arrive; an interrupted
    // receive is retried.
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buf_.append(chunk, size_t(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;   // closed, reset, or the receive limit passed
  }
}

// Returns the next line without its LF and one CR before it. A line longer than max_line is
// consumed but answers false.
bool ReplyReader::line(std::string& out, size_t max_line) {
  out.clear();
  for (;;) {
    size_t lf = buf_.find('\n', pos_);
    size_t have = (lf == std::string::npos ? buf_.size() : lf) - pos_;
    if (lf != std::string::npos) {
      out.assign(buf_, pos_, have);
      pos_ = lf + 1;
      if (!out.empty() && out.back() == '\r') out.pop_back();
      return out.size() <= max_line;
    }
    // Without a newline yet, more than max_line+1 pending bytes already proves the line too long;
    // the +1 leaves room for a CR.
    if (have > max_line + 1) return false;   // an endless line
    if (!fill()) {
      // A last line cut off by the close still counts once it has begun.
      if (have == 0) return false;
      out.assign(buf_, pos_, have);
      pos_ = buf_.size();
      if (!out.empty() && out.back() == '\r') out.pop_back();
      return out.size() <= max_line;
    }
    // Consumed bytes are erased once they pass 64 KiB, so the buffer does not hold a long
    // conversation's history.
    if (pos_ > 65536) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
  }
}

// Yields exactly n bytes, across as many receives as needed; false when the peer closes first.
bool ReplyReader::bytes(size_t n, std::string& out) {
  out.clear();
  while (buf_.size() - pos_ < n) {
    // Move what is there out first, so the buffer never holds the whole message twice.
    out.append(buf_, pos_, std::string::npos);
    n -= buf_.size() - pos_;
    buf_.clear();
    pos_ = 0;
    if (!fill()) return false;
  }
  out.append(buf_, pos_, n);
  pos_ += n;
  return true;
}

int read_numbered(ReplyReader& r, bool ftp, std::string* text) {
  std::string l;
  if (!r.line(l)) return -1;
  // The reply code is the first three digits of the first line; any other start answers -1.
  if (l.size() < 3 || !isdigit(uint8_t(l[0])) || !isdigit(uint8_t(l[1])) || !isdigit(uint8_t(l[2]))) return -1;
  int code = (l[0] - '0') * 100 + (l[1] - '0') * 10 + (l[2] - '0');
  std::string first = l.substr(0, 3);
  // Continuation lines are bounded: a peer that never ends a reply fails it.
  for (int lines = 0; l.size() >= 4 && l[3] == '-'; lines++) {
    if (lines > 10000) return -1;
    for (;;) {
      if (!r.line(l)) return -1;
      if (!ftp) break;
      if (l.size() > 3 && l.compare(0, 3, first) == 0 && l[3] == ' ') break;
      if (++lines > 10000) return -1;
    }
    if (ftp) break;
  }
  // The text is the reply's last line; the code always comes from the first.
  if (text) *text = l;
  return code;
}

// Appends CR LF and succeeds only when every byte was sent.
bool send_line(int fd, std::string_view command) {
  std::string s(command);
  s += "\r\n";
  return send_all(fd, s.data(), int64_t(s.size())) == int64_t(s.size());
}

namespace {

// ---- POP3 ------------------------------------------------------------------------

// Messages and the whole answer are bounded so an endless peer fails.
constexpr size_t kMaxMessage = 33554431;
// The bound on all messages of one POP3 or IMAP fetch together: 1 GiB.
constexpr size_t kMaxAnswer = size_t(1) << 30;

// A positive reply starts with "+OK". The line is passed back even when it does not.
bool pop_ok(ReplyReader& r, std::string* line = nullptr) {
  std::string l;
  if (!r.line(l)) return false;
  if (line) *line = l;
  return l.compare(0, 3, "+OK") == 0;
}

bool pop_command(int fd, ReplyReader& r, const std::string& cmd, std::string* line = nullptr) {
  return send_line(fd, cmd) && pop_ok(r, line);
}

// ---- IMAP ------------------------------------------------------------------------

std::string imap_quote(const std::string& s) {
  // Wraps the text in double quotes and puts a backslash before each '"' and '\': a"b becomes
  // "a\"b".
  std::string q = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

// The tagged line ends the command: the tag (any case) then a space or the end.
bool is_tagged(const std::string& l, const char* tag) {
  // With tag "a1", the lines "a1 OK" and "A1" match, but "a10 OK" does not, because its next
  // character is not a space.
  size_t n = strlen(tag);
  return starts_ci(l, tag) && (l.size() == n || l[n] == ' ');
}

// Reads until the tagged line; done only when the word after the tag is OK.
bool imap_simple(int fd, ReplyReader& r, const char* tag, const std::string& cmd) {
  // Untagged lines are read and skipped, and their total size is bounded by kMaxMessage. Only the
  // tag followed by "OK" and then a space or the end succeeds: "a1 OKAY" and "a1 NO" fail.
  if (!send_line(fd, std::string(tag) + " " + cmd)) return false;
  std::string l;
  for (size_t total = 0; total < kMaxMessage;) {
    if (!r.line(l)) return false;
    total += l.size() + 1;
    if (is_tagged(l, tag)) {
      size_t n = strlen(tag);
      return l.size() >= n + 3 && l.compare(n + 1, 2, "OK") == 0 && (l.size() == n + 3 || l[n + 3] == ' ');
    }
  }
  return false;
}

// ---- SMTP mail port ----------------------------------------------------------------

// Sockets the mail ports opened. `__sock` is a script-visible integer, so a
// value is used only when it names one of these.
std::set<int>& mail_sockets() {
  // The function-local static creates the set on first use; it lists every socket the mail ports
  // opened and have not dropped.
  static std::set<int> s;
  return s;
}

constexpr size_t kMaxAddress = 4000;   // a command buffer of 4096 with room for its frame

// Text values give their text, and words give their spelling. Any other type answers false and
// leaves out unchanged.
bool word_or_text(const Value& v, std::string& out) {
  if (is_text(v.type)) {
    out = std::string(text_of(v));
    return true;
  }
  if (v.type == TypeId::Word || v.type == TypeId::LitWord) {
    out = std::string(spelling(v.word.sym));
    return true;
  }
  return false;
}

// The value after `name:` in the spec block, taken literally; null when absent.
const Value* spec_entry(const Value& spec, const char* name) {
  Series* s = spec.ser.s;
  // Scans from the block's current index for a set-word followed by a value. A set-word in the
  // last position yields nothing, since it has no value after it.
  for (int64_t i = clamped_index(spec); i + 1 < s->length; i++) {
    const Value& w = s->values[i];
    if (w.type == TypeId::SetWord && canon(w.word.sym) == canon(intern(name))) return &s->values[i + 1];
  }
  return nullptr;
}

// system/PATH..., null when any step is missing.
const Value* system_field(std::initializer_list<const char*> path) {
  // Walks down from the system object, one step per name; null when a step is missing or is not an
  // object.
  Value* v = ctx_lookup(g_root, intern("system"));
  for (const char* step : path) {
    if (!v || v->type != TypeId::Object) return nullptr;
    v = ctx_lookup(v->obj, intern(step));
  }
  return v;
}

// An empty text becomes none in the port object, not an empty string.
Value text_field(const std::string& s) { return s.empty() ? make_none() : make_string(s); }

std::string field_text(const Value& port, const char* name) {
  // Empty when port is not an object, or the field is missing or is neither text nor a word.
  Value* v = port.type == TypeId::Object ? ctx_lookup(port.obj, intern(name)) : nullptr;
  std::string s;
  if (v) word_or_text(*v, s);
  return s;
}

bool is_mail_port(const Value& v) {
  // Only port objects whose __smtp field is a true logic! count as mail ports.
  if (!is_port_object(v)) return false;
  Value* m = ctx_lookup(v.obj, intern("__smtp"));
  return m && m->type == TypeId::Logic && m->flag;
}

int port_socket(const Value& port) {
  Value* s = ctx_lookup(port.obj, intern("__sock"));
  // The value is range-checked before the int cast, and then accepted only when the set holds it.
  if (!s || s->type != TypeId::Integer || s->i < 0 || s->i > 1 << 30) return -1;
  return mail_sockets().count(int(s->i)) ? int(s->i) : -1;
}

void drop_socket(const Value& port, int fd) {
  // The socket leaves the set before it is closed. __sock is reset to -1 even when there was no
  // socket.
  if (fd >= 0) {
    mail_sockets().erase(fd);
    close(fd);
  }
  port_set_field(port, "__sock", make_integer(-1));
}

std::string local_host_name() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) return "localhost";
  // The name is terminated by hand, because a truncated name need not be. An empty name or one
  // holding a line break becomes "localhost".
  name[255] = '\0';
  std::string s(name);
  return s.empty() || has_line_break(s) ? "localhost" : s;
}

// Greeting, EHLO/HELO and authentication; the socket or -1.
int smtp_connect(const std::string& host, int64_t port, const std::string& user, const std::string& pass) {
  // The host, port and credentials are checked before connecting; a line break in the user or
  // password would split an SMTP command.
  if (host.empty() || port <= 0 || port > 65535) return -1;
  if (has_line_break(user) || has_line_break(pass) || user.size() > 255 || pass.size() > 255) return -1;
  int fd = plain_connect(host, int(port));
  if (fd < 0) return -1;
  ReplyReader r(fd);
  bool ok = read_numbered(r, false) == 220;
  std::string me = local_host_name();
  // HELO is tried only when EHLO is refused. Either one needs a 250 reply.
  if (ok && !(send_line(fd, "EHLO " + me) && read_numbered(r, false) == 250))
    ok = send_line(fd, "HELO " + me) && read_numbered(r, false) == 250;
  // Authentication happens only when a user is set. AUTH PLAIN sends base64 of NUL, user, NUL,
  // password and needs 235. When it fails, AUTH LOGIN sends the user and password in turn: 334,
  // 334, then 235.
  if (ok && !user.empty()) {
    std::string plain;
    plain += '\0';
    plain += user;
    plain += '\0';
    plain += pass;
    if (!(send_line(fd, "AUTH PLAIN " + base64_encode(plain)) && read_numbered(r, false) == 235)) {
      ok = send_line(fd, "AUTH LOGIN") && read_numbered(r, false) == 334 &&
           send_line(fd, base64_encode(user)) && read_numbered(r, false) == 334 &&
           send_line(fd, base64_encode(pass)) && read_numbered(r, false) == 235;
    }
  }
  // A failed socket is closed here, so the caller only ever receives a working one.
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

// The message body as sent after DATA: every line break (CR LF, bare CR or
// bare LF) becomes CR LF, then lines starting with "." get one more.
std::string smtp_body(std::string_view msg) {
  std::string out;
  // An empty message still sends one empty line.
  if (msg.empty()) return "\r\n";
  size_t i = 0;
  while (i < msg.size()) {
    size_t e = msg.find_first_of("\r\n", i);
    std::string_view line = msg.substr(i, e == std::string_view::npos ? std::string_view::npos : e - i);
    // A line starting with '.' gets an extra dot, so the server does not take it as the end of the
    // data. "a\n.b\r\nc" becomes "a\r\n..b\r\nc\r\n".
    if (!line.empty() && line[0] == '.') out += '.';
    out.append(line);
    out += "\r\n";
    if (e == std::string_view::npos) break;
    i = e + 1;
    // A CR directly followed by LF counts as one break. A final break adds no empty line, so "a\n"
    // gives "a\r\n".
    if (msg[e] == '\r' && i < msg.size() && msg[i] == '\n') i++;
  }
  return out;
}

bool smtp_send(int fd, const std::string& from, const std::vector<std::string>& to, std::string_view msg) {
  ReplyReader r(fd);
  // The sender must be non-empty, at most kMaxAddress bytes and free of line breaks; MAIL FROM and
  // each RCPT TO accept 250 or 251.
  if (from.empty() || from.size() > kMaxAddress || has_line_break(from)) return false;
  int c;
  if (!send_line(fd, "MAIL FROM:<" + from + ">") || ((c = read_numbered(r, false)) != 250 && c != 251)) return false;
  for (const std::string& t : to) {
    // Empty recipients are skipped, but an oversized recipient or one holding a line break fails
    // the whole send.
    if (t.empty()) continue;
    if (t.size() > kMaxAddress || has_line_break(t)) return false;
    if (!send_line(fd, "RCPT TO:<" + t + ">") || ((c = read_numbered(r, false)) != 250 && c != 251)) return false;
  }
  if (!send_line(fd, "DATA") || read_numbered(r, false) != 354) return false;
  std::string body = smtp_body(msg);
  // The lone ".\r\n" ends the data, and 250 confirms the message was accepted.
  body += ".\r\n";
  if (send_all(fd, body.data(), int64_t(body.size())) != int64_t(body.size())) return false;
  return read_numbered(r, false) == 250;
}

}  // namespace

bool mail_open(const Value& spec, Value& out) {
  if (spec.type != TypeId::Block) return false;
  const Value* scheme = spec_entry(spec, "scheme");
  if (!scheme || !(scheme->type == TypeId::Word || scheme->type == TypeId::LitWord)) return false;
  std::string sch(spelling(scheme->word.sym));
  // The scheme word must begin with "smtp" or "esmtp" and be four or five letters long.
  if (!starts_ci(sch, "smtp") && !starts_ci(sch, "esmtp")) return false;
  if (sch.size() != 4 && sch.size() != 5) return false;

  auto host_of = [](const Value* v, std::string& s) {
    if (!v) return false;
    if (v->type == TypeId::String || v->type == TypeId::File || v->type == TypeId::Url || v->type == TypeId::Email ||
        v->type == TypeId::Issue || v->type == TypeId::Tag || v->type == TypeId::Word || v->type == TypeId::LitWord)
      return word_or_text(*v, s);
    return false;
  };
  std::string host, user, pass;
  // The host comes from the spec, else from system/schemes/default/host. When that field exists
  // and is not none it is the only fallback, even if it holds no usable text. Otherwise
  // system/network/smtp is used.
  if (!host_of(spec_entry(spec, "host"), host)) {
    const Value* d = system_field({"schemes", "default", "host"});
    if (d && d->type != TypeId::None) host_of(d, host);
    else host_of(system_field({"network", "smtp"}), host);
  }
  // The port is 25 unless the spec's port-id, or else system/schemes/esmtp/port-id, is an integer.
  int64_t port_id = 25;
  const Value* p = spec_entry(spec, "port-id");
  const Value* dp = system_field({"schemes", "esmtp", "port-id"});
  if (p && p->type == TypeId::Integer) port_id = p->i;
  else if (dp && dp->type == TypeId::Integer) port_id = dp->i;
  if (!host_of(spec_entry(spec, "user"), user)) host_of(system_field({"schemes", "esmtp", "user"}), user);
  if (!host_of(spec_entry(spec, "pass"), pass)) host_of(system_field({"schemes", "esmtp", "pass"}), pass);

  // A new port object with no connection yet: __sock is -1 until the first insert connects.
  Value port = make_object(ctx_new(g_root));
  Context* c = port.obj;
  ctx_append(c, intern("scheme"), make_word(TypeId::Word, sch));
  ctx_append(c, intern("host"), text_field(host));
  ctx_append(c, intern("port-id"), make_integer(port_id));
  ctx_append(c, intern("user"), text_field(user));
  ctx_append(c, intern("pass"), text_field(pass));
  ctx_append(c, intern("data"), make_none());
  ctx_append(c, intern("state"), make_none());
  ctx_append(c, intern("__port"), make_logic(true));
  ctx_append(c, intern("__smtp"), make_logic(true));
  ctx_append(c, intern("__sock"), make_integer(-1));
  out = port;
  return true;
}

bool mail_insert(const Value& port, const Value& msg, Value& out) {
  if (!is_mail_port(port)) return false;
  // The message block needs at least three items: sender, recipients, body.
  if (msg.type != TypeId::Block || remaining(msg) < 3) raise_error(ErrorId::InvalidArg, "smtp message");
  std::string host = field_text(port, "host");
  Value* pid = ctx_lookup(port.obj, intern("port-id"));
  int64_t port_id = pid && pid->type == TypeId::Integer ? pid->i : 0;
  int fd = port_socket(port);
  // The first insert connects and records the socket in both the set and the port; later inserts
  // reuse it.
  if (fd < 0) {
    fd = smtp_connect(host, port_id, field_text(port, "user"), field_text(port, "pass"));
    if (fd < 0) raise_error(ErrorId::CannotOpen, host);
    mail_sockets().insert(fd);
    port_set_field(port, "__sock", make_integer(fd));
  }
  const Value* items = value_at(msg);
  std::string from, body;
  word_or_text(items[0], from);
  std::vector<std::string> to;
  // A block of recipients keeps only string, file, url and email values; a single email or string
  // is one recipient; any other value gives none.
  const Value& rc = items[1];
  if (rc.type == TypeId::Block) {
    Series* s = rc.ser.s;
    for (int64_t i = clamped_index(rc); i < s->length; i++) {
      const Value& v = s->values[i];
      if (v.type == TypeId::String || v.type == TypeId::File || v.type == TypeId::Url || v.type == TypeId::Email)
        to.emplace_back(text_of(v));
    }
  } else if (rc.type == TypeId::Email || rc.type == TypeId::String) {
    to.emplace_back(text_of(rc));
  }
  // The body is text or a word's spelling; any other value sends an empty body.
  if (is_text(items[2].type)) body = std::string(text_of(items[2]));
  else if (items[2].type == TypeId::Word || items[2].type == TypeId::LitWord) body = std::string(spelling(items[2].word.sym));
  // On failure QUIT is sent and the socket is dropped, so the next insert starts a new connection.
  if (!smtp_send(fd, from, to, body)) {
    send_line(fd, "QUIT");
    drop_socket(port, fd);
    raise_error(ErrorId::CannotOpen, host);
  }
  out = msg;
  return true;
}

bool mail_close(const Value& port) {
  if (!is_mail_port(port)) return false;
  int fd = port_socket(port);
  // QUIT's reply is read and ignored. The socket is dropped, and true returned, for any mail port,
  // connected or not.
  if (fd >= 0 && send_line(fd, "QUIT")) {
    ReplyReader r(fd);
    read_numbered(r, false);
  }
  drop_socket(port, fd);
  return true;
}

bool pop_fetch(std::string_view url, Value& out) {
  ClientUrl u;
  // POP3 needs a user in the URL. The port is 110 unless the URL gives one.
  if (!parse_client_url(url, u) || !u.credentials || u.user.empty()) return false;
  int fd = plain_connect(u.host, u.port ? u.port : 110);
  if (fd < 0) return false;
  ReplyReader r(fd);
  std::string l;
  if (!pop_ok(r) || !pop_command(fd, r, "USER " + u.user) || !pop_command(fd, r, "PASS " + u.pass)) {
    close(fd);
    return false;
  }
  Value block = make_block();
  long count = 0;
  // The count follows "+OK": "+OK 3 1200" gives 3. It is capped at 2000, and a failed STAT leaves
  // 0, which answers an empty block.
  if (pop_command(fd, r, "STAT", &l)) count = std::min(strtol(l.c_str() + 3, nullptr, 10), 2000L);
  size_t total = 0;
  bool broken = false;
  for (long k = 1; k <= count && !broken; k++) {
    // A message RETR refuses is skipped, not treated as a failure.
    if (!pop_command(fd, r, "RETR " + std::to_string(k))) continue;
    std::string msg;
    bool first = true;
    for (;;) {
      if (!r.line(l, kMaxMessage)) {
        broken = true;
        break;
      }
      // A lone "." ends the message. Lines are joined by LF with none after the last.
      if (l == ".") break;
      if (!first) msg += '\n';
      first = false;
      // A leading dot is removed, undoing the server's stuffing: "..x" gives ".x".
      msg.append(l, l.size() && l[0] == '.' ? 1 : 0, std::string::npos);
      // Each message and the running total are bounded; passing either ends the fetch as a
      // failure.
      if (msg.size() > kMaxMessage || total + msg.size() > kMaxAnswer) {
        broken = true;
        break;
      }
    }
    if (broken) break;
    total += msg.size();
    series_append_value(block.ser.s, make_string(msg));
  }
  if (broken) {
    // A message cut off or without end: the conversation cannot go on.
    close(fd);
    return false;
  }
  // QUIT's reply is read but not checked, and the socket is closed either way.
  if (send_line(fd, "QUIT")) pop_ok(r);
  close(fd);
  out = block;
  return true;
}

bool imap_fetch(std::string_view url, Value& out) {
  ClientUrl u;
  if (!parse_client_url(url, u) || !u.credentials || u.user.empty()) return false;
  // The mailbox is the path without its leading slashes; an empty one becomes INBOX.
  size_t lead = u.path.find_first_not_of('/');
  std::string box = lead == std::string::npos ? "" : u.path.substr(lead);
  if (box.empty()) box = "INBOX";
  std::string qu = imap_quote(u.user), qp = imap_quote(u.pass), qb = imap_quote(box);
  // Quoted fields over these sizes fail before connecting. The port is 143 unless the URL gives
  // one.
  if (qu.size() > 600 || qp.size() > 600 || qb.size() > 1200) return false;
  int fd = plain_connect(u.host, u.port ? u.port : 143);
  if (fd < 0) return false;
  ReplyReader r(fd);
  std::string l;
  // The greeting only has to contain "OK". LOGIN, SELECT and FETCH use tags a1, a2 and a3, and
  // FETCH asks for every message's full text.
  if (!r.line(l) || l.find("OK") == std::string::npos || !imap_simple(fd, r, "a1", "LOGIN " + qu + " " + qp) ||
      !imap_simple(fd, r, "a2", "SELECT " + qb) || !send_line(fd, "a3 FETCH 1:* BODY.PEEK[]")) {
    close(fd);
    return false;
  }
  Value block = make_block();
  size_t total = 0, chatter = 0;
  bool ok = true;
  for (;;) {
    if (!r.line(l)) {
      ok = false;
      break;
    }
    // The tagged a3 line ends the fetch, whatever status it carries.
    if (is_tagged(l, "a3")) break;
    chatter += l.size() + 1;
    // A FETCH line ending in a literal "{342}" is followed by exactly 342 raw bytes, read with
    // bytes(); the rest of that response, such as ")", is then read as a line and dropped.
    size_t brace = l.rfind('{');
    if (l.find("FETCH") != std::string::npos && brace != std::string::npos) {
      char* end = nullptr;
      unsigned long long n = strtoull(l.c_str() + brace + 1, &end, 10);
      // A count of 0 or over kMaxMessage is not read as a literal, and the line counts only as
      // chatter.
      if (n >= 1 && n <= kMaxMessage) {
        std::string msg;
        if (total + n > kMaxAnswer || !r.bytes(size_t(n), msg)) {
          ok = false;
          break;
        }
        total += n;
        series_append_value(block.ser.s, make_string(msg));
        if (!r.line(l)) {
          ok = false;
          break;
        }
      }
    }
    // Lines outside literals are bounded too, so a peer that never sends the tagged line fails.
    if (chatter > kMaxMessage) {
      ok = false;
      break;
    }
  }
  // LOGOUT is sent only after a complete fetch, and its reply is not read.
  if (ok) send_line(fd, "a4 LOGOUT");
  close(fd);
  if (!ok) return false;
  out = block;
  return true;
}

}  // namespace nv
