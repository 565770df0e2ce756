// Ports: the port object, open, close, read-io, write-io, query, port? and wait,
// plus the port read and write that read, write, copy and insert reach.
#include "ports/port.h"
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>
#include <unistd.h>
#include "core/series.h"
#include "core/stack.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "eval/native.h"
#include "core/filepath.h"
#include "ports/mail.h"
#include "ports/socket.h"
#include "syntax/mold.h"

namespace nv {

// Hooks the window layer installs; each may be left empty, and every use below checks it before
// calling.
WaitDuties g_wait_duties;

void set_wait_duties(const WaitDuties& duties) { g_wait_duties = duties; }

namespace {

// The handle table, keyed by the number in __sys. Each handle notes the port
// objects (contexts) that named it; after marking, a collection frees every
// handle none of whose objects is still reachable, closing what it holds.
struct HandleSlot {
  std::unique_ptr<PortHandle> handle;
  std::vector<Context*> owners;   // the port object, and copies of it once used
};
// The table is built on first call, so it exists before any port needs it whatever order statics
// are set up in.
std::unordered_map<int64_t, HandleSlot>& handles() {
  static std::unordered_map<int64_t, HandleSlot> table;
  return table;
}
// Handle numbers start at 1 and only increase, so a __sys left over from a freed handle finds no
// slot rather than some other port's handle.
int64_t g_next_sys = 1;

// Open files and sockets are a scarcer resource than memory: when the handles
// not yet closed reach the limit, the next safe point collects. The limit is
// twice what stayed open after the last collection (at least 256), so a loop
// that drops ports unclosed keeps few descriptors, and one that closes them
// adds no collections.
constexpr int64_t kMinOpenLimit = 256;
int64_t g_open_handles = 0;
int64_t g_open_limit = kMinOpenLimit;

// The counted flag makes the decrement happen at most once, so a close followed later by a sweep's
// release_handle counts the handle closed only once.
void count_closed(PortHandle& h) {
  if (h.counted) g_open_handles--;
  h.counted = false;
}

// A /new file port's pending replacement is made now, unless a write failed.
void finish_replacement(PortHandle& h) {
  // The file's descriptor is handed over to the commit. Clearing the temporary name makes any
  // later call a no-op, so a port closed by hand is not committed again at exit.
  if (h.replace_temp.empty()) return;
  os::replace_commit(h.file.release(), h.replace_temp, !h.write_failed);
  h.replace_temp.clear();
}

// What close releases, for a handle whose port object is gone.
void release_handle(PortHandle& h) {
  // The replacement is finished before the file is closed, because the commit takes the file's
  // descriptor over itself.
  count_closed(h);
  finish_replacement(h);
  h.file.close();
  if (h.socket >= 0) ::close(h.socket);
  h.socket = -1;
}

// Runs as the collector's weak hook after marking: owners whose contexts were not marked are
// dropped, and a slot left with no owner is released and erased, whether or not the port was
// closed before.
void sweep_handles() {
  auto& t = handles();
  for (auto it = t.begin(); it != t.end();) {
    auto& owners = it->second.owners;
    owners.erase(std::remove_if(owners.begin(), owners.end(), [](Context* c) { return !c->gc_mark; }),
                 owners.end());
    if (owners.empty()) {
      release_handle(*it->second.handle);
      it = t.erase(it);
    } else {
      ++it;
    }
  }
  // The limit follows what is still open, e.g. 300 open handles give a limit of 600, while 10 open
  // give the floor of 256.
  g_open_limit = std::max(kMinOpenLimit, 2 * g_open_handles);
}

// Replacements still pending when the process ends are made then.
void finish_all_replacements() {
  for (auto& [sys, slot] : handles()) finish_replacement(*slot.handle);
}

int64_t g_state_counter = 0;

// Longest console line, in bytes, that read and read-io take in one call.
constexpr int64_t kConsoleLineMax = 4095;

// These words fill the scheme and __kind fields; port_handle accepts exactly the first four back,
// in any case, and never "none".
const char* kind_word(PortKind k) {
  switch (k) {
    case PortKind::Tcp: return "tcp";
    case PortKind::Udp: return "udp";
    case PortKind::File: return "file";
    case PortKind::Console: return "console";
    default: return "none";
  }
}

// Null for a value that is not an object and for a field the object lacks.
Value* object_field(const Value& obj, const char* name) {
  if (obj.type != TypeId::Object || !obj.obj) return nullptr;
  return ctx_lookup(obj.obj, intern(name));
}

// ASCII case-insensitive equality; each byte goes through uint8_t so tolower never sees a negative
// char.
bool same_text_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); k++)
    if (tolower(uint8_t(a[k])) != tolower(uint8_t(b[k]))) return false;
  return true;
}

// The state object of a new native port.
Value make_state(PortKind kind, int64_t flags, int64_t func, const char* with, int64_t num) {
  Value st = make_object(ctx_new(g_root));
  Context* c = st.obj;
  Value misc = make_block(4);
  // This cell grows by 4 with each state made: the first state gets 172, the next 176.
  series_append_value(misc.ser.s, make_integer(4 * g_state_counter++ + 172));
  series_append_value(misc.ser.s, make_block());
  series_append_value(misc.ser.s, make_integer(0));
  ctx_append(c, intern("flags"), make_integer(flags));
  ctx_append(c, intern("misc"), misc);
  ctx_append(c, intern("tail"), make_integer(0));
  ctx_append(c, intern("num"), make_integer(num));
  ctx_append(c, intern("with"), make_string(with));
  ctx_append(c, intern("custom"), make_none());
  ctx_append(c, intern("index"), make_integer(0));
  ctx_append(c, intern("func"), make_integer(func));
  ctx_append(c, intern("fpos"), make_integer(0));
  ctx_append(c, intern("inBuffer"), make_none());
  ctx_append(c, intern("outBuffer"), make_none());
  (void)kind;
  return st;
}

}  // namespace

// Answers are built from bytes by one rule: lines, else binary, else string.
Value bytes_answer(const std::string& bytes, bool lines, bool binary) {
  if (lines) {
    Value blk = make_block(8);
    size_t i = 0;
    while (i < bytes.size()) {
      size_t j = bytes.find('\n', i);
      if (j == std::string::npos) {
        series_append_value(blk.ser.s, make_string(std::string_view(bytes).substr(i)));
        break;
      }
      size_t end = j;
      // The end > i test keeps an empty piece from looking at the byte before it, which for the
      // first piece would lie outside the buffer.
      if (end > i && bytes[end - 1] == '\r') end--;
      series_append_value(blk.ser.s, make_string(std::string_view(bytes).substr(i, end - i)));
      i = j + 1;
    }
    return blk;
  }
  if (binary) return make_binary(bytes.data(), bytes.size());
  return make_string(bytes);
}

namespace {

// The port's timeout field read into the handle, in milliseconds.
void read_timeout(const Value& port, PortHandle& h) {
  // Integers and decimals are seconds and times are split into seconds and nanoseconds, so 1.5
  // gives 1500 ms. A missing field, another type, or a result below 0 or from 2e9 ms up leaves the
  // previous timeout.
  Value* t = object_field(port, "timeout");
  if (!t) return;
  double ms = -1;
  if (t->type == TypeId::Decimal) ms = t->d * 1000;
  else if (t->type == TypeId::Integer) ms = double(t->i) * 1000;
  else if (t->type == TypeId::Time) ms = double(t->time.secs) * 1000 + double(time_ns(*t) / 1000000);
  if (ms >= 0 && ms < 2e9) h.timeout_ms = int(ms);
}

// ---- specs ---------------------------------------------------------------------

void parse_url(std::string_view text, PortSpec& ps) {
  // A scheme is taken only when "://" starts within the first 16 characters; otherwise the whole
  // text is authority and path.
  size_t sep = text.find("://");
  std::string_view rest = text;
  if (sep != std::string_view::npos && sep < 16) {
    ps.scheme = std::string(text.substr(0, sep));
    rest = text.substr(sep + 3);
  }
  size_t slash = rest.find('/');
  std::string_view auth = rest.substr(0, slash);
  if (slash != std::string_view::npos) ps.path = std::string(rest.substr(slash));
  // The last '@' before the first '/' ends the user part; the password starts after the first ':'
  // in it.
  size_t at = auth.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view ui = auth.substr(0, at);
    size_t colon = ui.find(':');
    ps.user = std::string(ui.substr(0, colon));
    if (colon != std::string_view::npos) ps.pass = std::string(ui.substr(colon + 1));
    auth = auth.substr(at + 1);
  }
  size_t colon = auth.find(':');
  ps.host = std::string(auth.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string port(auth.substr(colon + 1));
    // A port that is not a number parses as 0, and port_given below stays false for 0 and
    // negatives.
    ps.port_id = strtoll(port.c_str(), nullptr, 10);
  }
  ps.host_given = !ps.host.empty();
  ps.port_given = ps.port_id > 0;
}

bool text_like(const Value& v) { return v.type == TypeId::String || v.type == TypeId::File; }

// Stores one named spec entry by the block rules.
void store_entry(PortSpec& ps, std::string_view name, const Value& v) {
  // Names match in any case; a value of the wrong type for its name, and any unknown name, is
  // ignored. The port number is stored even when it is not positive, but is marked given only
  // above 0.
  auto word_text = [](const Value& w) { return std::string(spelling(w.word.sym)); };
  bool wordish = v.type == TypeId::Word || v.type == TypeId::LitWord;
  if (same_text_ci(name, "scheme")) {
    if (wordish) ps.scheme = word_text(v);
  } else if (same_text_ci(name, "host")) {
    if (text_like(v)) ps.host = std::string(text_of(v)), ps.host_given = true;
    else if (wordish) ps.host = word_text(v), ps.host_given = true;
  } else if (same_text_ci(name, "port-id")) {
    if (v.type == TypeId::Integer) ps.port_id = v.i, ps.port_given = v.i > 0;
  } else if (text_like(v)) {
    std::string t(text_of(v));
    if (same_text_ci(name, "user")) ps.user = t;
    else if (same_text_ci(name, "pass")) ps.pass = t;
    else if (same_text_ci(name, "path")) ps.path = t;
    else if (same_text_ci(name, "target")) {
      ps.target = t;
      // A target with no scheme so far marks the spec as a file spec; a scheme given later still
      // overrides it.
      if (ps.scheme.empty()) ps.scheme = "file";
    }
  }
}

void spec_debug(const PortSpec& ps) {
  // Prints the parsed spec only when N2_SPEC_DEBUG is set in the environment; stdout is flushed
  // first so earlier output appears before the line.
  if (!getenv("N2_SPEC_DEBUG")) return;
  fflush(stdout);
  fprintf(stderr, "[port] scheme=%s host=%s port=%d path='%s' target='%s'\n", ps.scheme.c_str(), ps.host.c_str(),
          int(ps.port_id), ps.path.c_str(), ps.target.c_str());
}

// ---- file ports ------------------------------------------------------------------

Value open_file_port(const Value& name, const OpenFlags& f) {
  std::string resolved = resolve_port_path(name);
  std::string full = resolved;
  // A relative name is made absolute from the current directory (or "." when that is unknown),
  // e.g. "a.txt" under "/work" gives "/work/a.txt"; the file itself is still opened by the
  // resolved name.
  if (resolved.empty() || resolved[0] != '/') {
    std::string cwd;
    if (!os::current_dir(cwd)) cwd = ".";
    full = cwd + "/" + resolved;
  }
  os::FileStatus st;
  bool exists = os::status(resolved, st);
  bool read_only = f.read && !f.write;
  os::File file;
  bool opened;
  std::string replace_temp;
  if (f.fresh && exists) {
    // An existing file opened anew is replaced the way write replaces it: the
    // port writes a temporary file that becomes the file when it is closed.
    int fd = os::replace_temp(resolved, replace_temp);
    if (fd >= 0) file.adopt(fd);
    // When no temporary file can be made, the port opens the file itself instead.
    opened = fd >= 0 || file.open(resolved, os::File::Mode::CreateReadWrite);
  } else if (f.fresh || !exists) {
    // A missing file is created, except for a port that only reads.
    opened = !(read_only && !exists && !f.fresh) && file.open(resolved, os::File::Mode::CreateReadWrite);
  } else {
    opened = file.open(resolved, read_only ? os::File::Mode::Read : os::File::Mode::ReadWrite);
  }
  if (!opened) raise_error(ErrorId::CannotOpen, resolved);

  Value port = port_make(PortKind::File);
  PortHandle& ph = *port_handle(port);
  // The opened file moves into the handle by swapping with its empty one.
  ph.file.swap(file);
  ph.replace_temp = std::move(replace_temp);
  // /seek implies both binary answers and reads at a position.
  ph.binary = f.binary || f.seek;
  ph.direct = f.direct || f.seek;
  ph.seek = f.seek;
  ph.lines = f.lines;
  ph.resolved = resolved;
  int64_t size = ph.file.size();
  ph.size = size < 0 ? 0 : size;

  // The path field gets the directory part of the absolute name, in script form and always ending
  // in a slash.
  std::string dir = "./";
  size_t cut = full.rfind('/');
  if (cut != std::string::npos) {
    dir = script_form_path(full.substr(0, cut + 1));
    if (dir.empty() || dir.back() != '/') dir += '/';
  }
  port_set_field(port, "target", make_string(script_form_path(resolved), TypeId::File));
  port_set_field(port, "path", make_string(dir, TypeId::File));
  port_set_field(port, "status", make_word(TypeId::Word, "file"));
  port_set_field(port, "size", make_integer(ph.size));
  port_set_field(port, "date", make_none());

  // /read alone adds the read flag and /write alone the write flag; both or neither add both.
  int64_t flags = kStateFileBase + ((f.read && !f.write)   ? kStateFileRead
                                    : (f.write && !f.read) ? kStateFileWrite
                                                           : kStateFileRead + kStateFileWrite);
  if (f.fresh) flags += kStateFileNew;
  if (f.seek || f.direct) flags += kStateFileSeek;
  Value state = make_state(PortKind::File, flags, kStateFuncLocal, "\r\n", 2048);
  Value* misc = object_field(state, "misc");
  // Cell 1 takes the low four bits of the flags, cell 2 the absolute name.
  series_set_cell(misc->ser.s, &misc->ser.s->values[1], make_integer(flags & 15));
  series_set_cell(misc->ser.s, &misc->ser.s->values[2], make_string(full));
  port_set_field(state, "inBuffer", make_string(""));
  port_set_field(port, "state", state);

  // The whole content is read at open for a reading port not opened /new and for every /seek port;
  // a plain read port starts at the end, a seek port at 0.
  if ((f.read && !f.fresh) || f.seek) {
    // A file too large to hold is refused before anything is read.
    if (ph.size > os::kMaxReadBytes) {
      ph.file.close();
      ph.finished = true;
      raise_error(ErrorId::OutOfRange, resolved);
    }
    std::string data;
    int64_t got = ph.file.read_at(0, INT64_MAX, data);
    if (got > os::kMaxReadBytes) {
      ph.file.close();
      ph.finished = true;
      raise_error(ErrorId::OutOfRange, resolved);
    }
    // A failed read leaves the port unbuffered, so port_read answers an empty string unless the
    // port reads directly.
    if (got >= 0) {
      ph.buffer = std::move(data);
      ph.buffered = true;
      ph.size = int64_t(ph.buffer.size());
      ph.position = f.seek ? 0 : ph.size;
      port_set_field(port, "size", make_integer(ph.size));
      port_set_field(state, "inBuffer", make_string(ph.buffer));
      // num and tail become 1 only when there is content.
      if (!ph.buffer.empty()) {
        port_set_field(state, "num", make_integer(1));
        port_set_field(state, "tail", make_integer(1));
      }
    }
  }
  return port;
}

// What open answers for a spec it cannot open: an object with four none fields and no __sys, so
// port_handle finds no handle for it.
Value plain_open_object() {
  Value o = make_object(ctx_new(g_root));
  for (const char* n : {"feel", "spec", "state", "data"}) ctx_append(o.obj, intern(n), make_none());
  return o;
}

// Integers pass as they are; decimals truncate toward zero and clamp, so 3.9 gives 3. NaN fails
// v.d == v.d and, like every other type, gives -1, which port_read takes as a part of no bytes and
// read-io and write-io as nothing to do.
int64_t part_length(const Value& v) {
  if (v.type == TypeId::Integer) return v.i;
  // Magnitudes from 9e18 up (int64_t holds up to about 9.22e18) clamp.
  constexpr double kClamp = 9e18;
  if (v.type == TypeId::Decimal && v.d == v.d) return v.d > kClamp ? INT64_MAX : v.d < -kClamp ? INT64_MIN : int64_t(v.d);
  return -1;
}

// Calls the port's awake handler, when it holds a function, with the port.
void call_awake(const Value& port) {
  Value* aw = object_field(port, "awake");
  if (!aw || !is_function(aw->type)) return;
  StackMark mark;
  Value fn = *aw;
  // The frame holds the function in slot 0 and its slot count (at least one) after it, with the
  // port in the first argument slot; the StackMark gives the slots back on return and the result
  // is dropped.
  int n = fn.fn->nslots > 0 ? fn.fn->nslots : 1;
  Value* slots = stack_push(n + 1);
  slots[0] = fn;
  slots[1] = port;
  Value ignored;
  call_value(ignored, slots[0], slots + 1, n);
}

}  // namespace

// ---- the port object ---------------------------------------------------------------

PortHandle* port_handle(const Value& v) {
  // Both hidden fields must be there with the right types and __kind must spell one of the four
  // native kinds, so a mail port or a plain open object answers null.
  if (!is_port_object(v)) return nullptr;
  Value* kind = ctx_lookup(v.obj, intern("__kind"));
  Value* sys = ctx_lookup(v.obj, intern("__sys"));
  if (!kind || !is_any_word(kind->type) || !sys || sys->type != TypeId::Integer) return nullptr;
  std::string_view k = spelling(kind->word.sym);
  if (!same_text_ci(k, "tcp") && !same_text_ci(k, "udp") && !same_text_ci(k, "file") && !same_text_ci(k, "console"))
    return nullptr;
  auto& t = handles();
  auto it = t.find(sys->i);
  if (it == t.end()) return nullptr;
  // A copy of the port object (made from it as a prototype) keeps the handle
  // alive too, from its first use on.
  auto& owners = it->second.owners;
  // owners is never empty here: port_make adds the first owner, and a sweep erases a slot as soon
  // as its owners run out.
  if (owners.front() != v.obj && std::find(owners.begin(), owners.end(), v.obj) == owners.end())
    owners.push_back(v.obj);
  return it->second.handle.get();
}

void port_set_field(const Value& port, const char* name, const Value& v) {
  // ctx_define adds the field or replaces its value; a non-object target is ignored.
  if (port.type == TypeId::Object && port.obj) ctx_define(port.obj, intern(name), v);
}

Value port_make(PortKind kind) {
  // Runs once, on the first port made: the table is built before atexit registers the handler, so
  // it is destroyed after that handler runs.
  static const bool hooked = [] {
    handles();   // made first, so that it is still there when the exit handler runs
    gc_register_weak_hook(sweep_handles);
    atexit(finish_all_replacements);
    return true;
  }();
  (void)hooked;
  int64_t sys = g_next_sys++;
  Value port = make_object(ctx_new(g_root));
  Context* c = port.obj;
  HandleSlot& slot = handles()[sys];
  slot.handle = std::make_unique<PortHandle>();
  slot.handle->kind = kind;
  slot.owners.push_back(c);
  // The handle and the port object's 48 fields, its index and its state
  // object, which the contexts themselves do not count.
  gc_account(sizeof(PortHandle) + 3072);
  slot.handle->counted = true;
  // With the floor of 256, the 256th handle left open requests a collection at the next safe
  // point.
  if (++g_open_handles >= g_open_limit) gc_request();
  // Standard fields start as none; scheme and rts-cts are then replaced, and the hidden fields
  // come after all of them.
  for (const char* n : kPortStandardFields) ctx_append(c, intern(n), make_none());
  ctx_define(c, intern("scheme"), make_word(TypeId::Word, kind_word(kind)));
  ctx_define(c, intern("rts-cts"), make_logic(true));
  ctx_append(c, intern("__port"), make_logic(true));
  ctx_append(c, intern("__kind"), make_word(TypeId::Word, kind_word(kind)));
  ctx_append(c, intern("__sys"), make_integer(sys));
  switch (kind) {
    case PortKind::Console: port_set_field(port, "state", make_state(kind, kStateFlagsEndpoint, kStateFuncLocal, "\r\n", 0)); break;
    case PortKind::Udp: port_set_field(port, "state", make_state(kind, kStateFlagsEndpoint, kStateFuncUdp, "\n", 0)); break;
    case PortKind::Tcp: port_set_field(port, "state", make_state(kind, kStateFlagsConnection, kStateFuncConnection, "\r\n", 0)); break;
    default: break;   // file ports build theirs once the open flags are known
  }
  return port;
}

// ---- specs -----------------------------------------------------------------------

bool parse_port_spec(const Value& spec, PortSpec& ps) {
  // The spec is reset first, so fields a block or object leaves out keep their defaults.
  ps = PortSpec();
  if (spec.type == TypeId::Url) {
    parse_url(text_of(spec), ps);
    return true;
  }
  if (spec.type == TypeId::Block) {
    Value blk = spec;
    for (int64_t i = clamped_index(blk); i < blk.ser.s->length;) {
      Value w = blk.ser.s->values[i++];
      // Items that are not set-words, and a set-word in last place, are skipped; each other
      // set-word takes the value of the expression that follows it.
      if (w.type != TypeId::SetWord || i >= blk.ser.s->length) continue;
      Value v;
      eval_expression(v, blk, i);
      store_entry(ps, spelling(w.word.sym), v);
    }
    return true;
  }
  if (spec.type == TypeId::Object) {
    // Only these seven fields are read from an object; any other field is ignored.
    for (const char* n : {"scheme", "host", "port-id", "user", "pass", "path", "target"}) {
      Value* f = object_field(spec, n);
      if (!f) continue;
      // Objects carry a host as a string and the scheme as a word.
      if (!strcmp(n, "host") && f->type != TypeId::String) continue;
      if (!strcmp(n, "scheme") && f->type != TypeId::Word && f->type != TypeId::LitWord) continue;
      store_entry(ps, n, *f);
    }
    return true;
  }
  return false;
}

bool spec_to_target(const PortSpec& ps, Value& out) {
  const std::string& s = ps.scheme;
  if (same_text_ci(s, "tcp") || same_text_ci(s, "udp") || same_text_ci(s, "console")) return false;
  if (!s.empty() && !same_text_ci(s, "file")) {
    std::string path;
    if (!ps.target.empty() && ps.target[0] == '/') path = ps.target;
    else if (!ps.path.empty()) path = (ps.path[0] == '/' ? "" : "/") + ps.path + ps.target;
    else path = "/" + ps.target;
    std::string user;
    if (!ps.user.empty()) user = ps.pass.empty() ? ps.user + "@" : ps.user + ":" + ps.pass + "@";
    std::string url = s + "://" + user + ps.host;
    if (ps.port_given) url += ":" + std::to_string(ps.port_id);
    url += path;
    out = make_string(url, TypeId::Url);
    return true;
  }
  std::string name = ps.path.empty() ? ps.target : ps.path + ps.target;
  if (name.empty()) return false;
  out = make_string(name, TypeId::File);
  return true;
}

bool open_port_from_spec(const PortSpec& given, const OpenFlags& flags, bool from_url, const std::string& url_text,
                         Value& out) {
  PortSpec ps = given;
  // A spec without a scheme is a TCP spec when it names a host or port, else a file spec.
  if (ps.scheme.empty()) ps.scheme = (ps.host_given || ps.port_given) ? "tcp" : "file";
  spec_debug(ps);
  if (same_text_ci(ps.scheme, "file")) {
    std::string name;
    // A relative target is joined to the path; an absolute target, or one with no path, stands
    // alone.
    if (ps.target.empty()) name = ps.path;
    else if (!ps.path.empty() && ps.target[0] != '/') name = ps.path + ps.target;
    else name = ps.target;
    // When a file URL names nothing, its whole text is tried as the file name.
    if (name.empty() && from_url) name = url_text;
    out = open_file_port(make_string(name, TypeId::File), flags);
    return true;
  }
  if (same_text_ci(ps.scheme, "console")) {
    out = port_make(PortKind::Console);
    // The handle always exists here, because the port was just made.
    PortHandle& h = *port_handle(out);
    h.binary = flags.binary;
    h.lines = flags.lines;
    return true;
  }
  if (same_text_ci(ps.scheme, "tcp") || same_text_ci(ps.scheme, "udp")) {
    return socket_open(ps, flags, out);
  }
  return false;
}

bool open_native_port(const Value& spec, const OpenFlags& flags, Value& out) {
  // A port that already has a handle is answered as it is, without reopening.
  if (port_handle(spec)) {
    out = spec;
    return true;
  }
  if (spec.type == TypeId::File || spec.type == TypeId::String) {
    out = open_file_port(spec, flags);
    return true;
  }
  PortSpec ps;
  // A port object without a handle, such as a mail port, is not opened again and gives false.
  if (spec.type == TypeId::Object && is_port_object(spec)) return false;
  if (!parse_port_spec(spec, ps)) return false;
  std::string url = spec.type == TypeId::Url ? std::string(text_of(spec)) : std::string();
  return open_port_from_spec(ps, flags, spec.type == TypeId::Url, url, out);
}

// ---- read and write -----------------------------------------------------------------

Value port_read(const Value& port, bool part, int64_t part_len) {
  PortHandle* h = port_handle(port);
  // A closed port or one without a handle reads none.
  if (!h || h->finished) return make_none();
  read_timeout(port, *h);
  switch (h->kind) {
    case PortKind::File: {
      if (!h->buffer.empty()) {
        int64_t n = int64_t(h->buffer.size());
        if (h->seek) {
          // A seek port's whole read answers the full content without moving; a part read takes
          // from the position, clamped to the content, and moves past what it took, e.g. 10 bytes
          // at position 7 with part 5 take 3 and end at 10.
          if (!part) return bytes_answer(h->buffer, h->lines, true);
          int64_t pos = h->position < 0 ? 0 : (h->position > n ? n : h->position);
          int64_t take = part_len < 0 ? 0 : (part_len > n - pos ? n - pos : part_len);
          h->position = pos + take;
          return bytes_answer(h->buffer.substr(size_t(pos), size_t(take)), h->lines, true);
        }
        // A buffered port without /seek reads from the start every time and never moves.
        int64_t take = n;
        if (part) take = part_len < 0 ? 0 : (part_len < n ? part_len : n);
        return bytes_answer(h->buffer.substr(0, size_t(take)), h->lines, h->binary);
      }
      if (h->direct && h->file.is_open()) {
        if (h->position < 0) h->position = 0;
        int64_t want = INT64_MAX;   // to the real end of the file
        if (part && part_len > 0) want = part_len;
        else if (h->file.size() - h->position > os::kMaxReadBytes) raise_error(ErrorId::OutOfRange, h->resolved);
        std::string data;
        int64_t got = h->file.read_at(h->position, want, data);
        if (got > os::kMaxReadBytes) raise_error(ErrorId::OutOfRange, h->resolved);
        // An error and the end of file both read as an empty string.
        if (got <= 0) return make_string("");
        h->position += got;
        return bytes_answer(data, h->lines, h->binary);
      }
      return make_string("");
    }
    case PortKind::Console: {
      std::string line;
      // A failed console read answers none.
      if (!console_read_line(line, kConsoleLineMax)) return make_none();
      return bytes_answer(line, h->lines, h->binary);
    }
    case PortKind::Tcp:
    case PortKind::Udp: {
      Value out = make_none();
      socket_read(port, *h, part, part_len, out);
      return out;
    }
    default: return make_none();
  }
}

std::string port_bytes_of(const Value& v) {
  switch (v.type) {
    // A char gives one byte, its code truncated to 8 bits; series types give their content from
    // their index; any other value is written as its molded text.
    case TypeId::Char: return std::string(1, char(v.i));
    case TypeId::String: case TypeId::File: case TypeId::Url: case TypeId::Email: case TypeId::Issue:
    case TypeId::Tag: case TypeId::Binary:
      return std::string(v.ser.s->view(clamped_index(v)));
    default: return mold_text(v);
  }
}

// Writes bytes at the handle's position, keeping a buffered copy of the content
// in step so that reads after writes answer what the file now holds.
static bool file_write_bytes(const Value& port, PortHandle& h, const std::string& bytes) {
  if (!h.file.is_open()) return false;
  if (h.position < 0) h.position = 0;
  // A failed write or flush marks the port, which later stops the pending replacement from being
  // made, and changes neither position nor buffer.
  if (!h.file.write_at_or_restore(h.position, bytes.data(), int64_t(bytes.size())) || !h.file.flush()) {
    h.write_failed = true;
    return false;
  }
  // The buffered copy is padded with zero bytes up to the position, then overwritten and extended:
  // "abcdef" with "XYZ" at 4 becomes "abcdXYZ".
  if (h.buffered) {
    size_t pos = size_t(h.position);
    if (h.buffer.size() < pos) h.buffer.resize(pos, '\0');
    h.buffer.replace(pos, std::min(bytes.size(), h.buffer.size() - pos), bytes);
  }
  h.position += int64_t(bytes.size());
  if (h.position > h.size) h.size = h.position;
  port_set_field(port, "size", make_integer(h.size));
  return true;
}

bool port_write(const Value& port, const Value& value) {
  PortHandle* h = port_handle(port);
  if (!h) return false;
  if (h->finished) return true;   // a closed port takes nothing, and that is no failure
  std::string bytes = port_bytes_of(value);
  // With lines, CR LF is added unless the bytes already end in LF, so an empty value writes a bare
  // CR LF.
  if (h->lines && (bytes.empty() || bytes.back() != '\n')) bytes += "\r\n";
  switch (h->kind) {
    case PortKind::File: return file_write_bytes(port, *h, bytes);
    case PortKind::Console: return console_write(bytes);
    case PortKind::Tcp:
    case PortKind::Udp: return socket_write(port, *h, bytes);
    default: return false;
  }
}

void port_close(const Value& port) {
  PortHandle* h = port_handle(port);
  // A port object without a handle is closed by its scheme's close when it has one, else as a mail
  // port.
  if (!h) {
    if (!is_port_object(port)) return;
    const UrlScheme* s = port_scheme(port);
    if (s && s->close) s->close(port);
    else mail_close(port);
    return;
  }
  if (h->kind == PortKind::Tcp || h->kind == PortKind::Udp) {
    socket_close(*h);
    h->socket = -1;
    h->listening = h->connected = false;
  }
  if (h->kind == PortKind::File) {
    // The file is flushed and its replacement made before closing, and the size is then read back
    // from the name on disk; a second close finds the file shut and keeps the size it has.
    if (h->file.is_open()) {
      h->file.flush();
      finish_replacement(*h);
      h->file.close();
      os::FileStatus st;
      if (os::status(h->resolved, st)) h->size = st.size;
    }
    port_set_field(port, "size", make_integer(h->size));
  }
  count_closed(*h);
  h->finished = true;
  h->buffer.clear();
  h->buffer.shrink_to_fit();
  h->buffered = false;
  Value* state = object_field(port, "state");
  // The state's flags show the port closed; the handle itself stays until a sweep finds no owner.
  if (state && state->type == TypeId::Object) port_set_field(*state, "flags", make_integer(kStateFlagsClosed));
}

int64_t port_length(const Value& port) {
  PortHandle* h = port_handle(port);
  // Sockets, consoles and direct ports without /seek, which hold no content, have length 0.
  if (!h || h->kind != PortKind::File) return 0;
  if (h->direct && !h->seek) return 0;
  return h->size;
}

bool port_series_action(const char* action, Value* args, int nargs, Value& out, const Value* part) {
  // False means the action was not handled: the first argument is no port object or the action is
  // not one of the four below.
  if (nargs < 1 || !is_port_object(args[0])) return false;
  const Value& port = args[0];
  if (!strcmp(action, "copy")) {
    out = port_read(port, part != nullptr, part ? part_length(*part) : -1);
  } else if (!strcmp(action, "insert")) {
    // A port without a handle passes insert to its scheme, else to the mail port; out starts as
    // the port, so it is the answer unless the insert sets another.
    if (!port_handle(port)) {
      out = port;
      const UrlScheme* s = port_scheme(port);
      if (s && s->insert) s->insert(port, arg(args, nargs, 1), out);
      else mail_insert(port, arg(args, nargs, 1), out);
    } else {
      // A native port answers itself for a write that succeeds and none otherwise.
      out = port_write(port, arg(args, nargs, 1)) ? port : make_none();
    }
  } else if (!strcmp(action, "length?")) {
    out = make_integer(port_length(port));
  } else if (!strcmp(action, "first")) {
    // Only a listening TCP port has a first value: the next connection.
    PortHandle* h = port_handle(port);
    if (!h || h->kind != PortKind::Tcp || !h->listening || h->socket < 0)
      raise_error(ErrorId::InvalidAction, "first");
    out = make_none();
    socket_accept(port, *h, out);
  } else {
    return false;
  }
  return true;
}

// ---- waiting ------------------------------------------------------------------------

namespace {

// Deadlines are kept in microseconds; the milliseconds left are rounded up,
// so a wait never ends sooner than asked.
int64_t deadline(int64_t ms) {
  // Milliseconds above INT64_MAX / 2000 give a far deadline instead of overflowing when turned to
  // microseconds.
  return ms > INT64_MAX / 2000 ? INT64_MAX / 2 : os::now_us() + ms * 1000;
}
int64_t ms_left(int64_t end) {
  int64_t us = end - os::now_us();
  // The remainder rounds up, e.g. 1500 microseconds left give 2 ms.
  return us <= 0 ? 0 : (us + 999) / 1000;
}

// No window layer installed, or no open window, counts as none open.
bool windows_open() { return g_wait_duties.any_window_open && g_wait_duties.any_window_open(); }
void pump_pending() {
  if (g_wait_duties.pump_pending) g_wait_duties.pump_pending();
}

// Keeps dispatching window messages for ms milliseconds (sleeping between
// rounds). A signal (Ctrl-C) cuts the wait short; the evaluator then stops at
// its next safe point.
void pump_for(int64_t ms) {
  if (ms == 0) {
    // A wait of no time still handles what is queued, once.
    if (windows_open()) pump_pending();
    return;
  }
  int64_t end = deadline(ms);
  for (;;) {
    int64_t left = ms_left(end);
    if (left <= 0) return;
    bool win = windows_open();
    if (win) pump_pending();
    // Rounds last at most 10 ms while windows are open, so messages are handled promptly, and at
    // most 200 ms otherwise.
    int slice = int(std::min<int64_t>(left, win ? 10 : 200));
    if (!os::sleep_ms(slice) && g_attention) return;
    if (eval_interrupt_pending()) return;
  }
}

// Readiness of a list of ports: files, the console, sockets with buffered data
// or without a socket, and ports without a handle are ready at once; other
// sockets are polled together up to `ms`. Answers the ready flags.
std::vector<bool> readiness(const std::vector<Value>& ports, int ms, bool& interrupted) {
  // ready lines up with ports; which maps each polled descriptor back to its port's place.
  std::vector<bool> ready(ports.size(), false);
  std::vector<int> fds;
  std::vector<size_t> which;
  bool any = false;
  for (size_t k = 0; k < ports.size(); k++) {
    PortHandle* h = port_handle(ports[k]);
    if (!h || h->kind == PortKind::File || h->kind == PortKind::Console || !h->buffer.empty() || h->socket < 0) {
      ready[k] = any = true;
      continue;
    }
    fds.push_back(h->socket);
    which.push_back(k);
  }
  interrupted = false;
  // When any port is ready at once no poll is made, so the answer covers only those ports.
  if (any || fds.empty()) return ready;
  std::vector<bool> r;
  int n = os::poll_readable(fds, ms, r);
  // A failed poll answers what was already ready and reports an interruption only when the
  // attention flag is set.
  if (n < 0) {
    interrupted = g_attention;
    return ready;
  }
  for (size_t k = 0; k < which.size(); k++) ready[which[k]] = r[k];
  return ready;
}

bool any_true(const std::vector<bool>& v) {
  for (bool b : v)
    if (b) return true;
  return false;
}

// Whole milliseconds of a time; nanoseconds below a millisecond are dropped.
int64_t time_ms(const Value& t) { return t.time.secs * 1000 + int64_t(time_ns(t) / 1000000); }

}  // namespace

// ---- natives --------------------------------------------------------------------------

constexpr RefNames kOpenRefs{"binary", "direct", "seek", "new", "read", "write", "lines"};
// A URL whose scheme has its own open is tried first; when that open fails, the URL falls through
// to the native ports.
static NV_NATIVE(ports_open) {
  const Value& spec = arg(args, nargs, 0);
  if (spec.type == TypeId::Url) {
    const UrlScheme* s = url_scheme(text_of(spec));
    if (s && s->open && s->open(spec, out)) return;
  }
  if (spec.type == TypeId::Block) {
    // A mail spec is recognised by its scheme entry alone, before any evaluation.
    Series* s = spec.ser.s;
    // Only a scheme set-word directly followed by the word smtp or esmtp, in any case, makes a
    // mail spec.
    for (int64_t i = clamped_index(spec); i + 1 < s->length; i++) {
      const Value& w = s->values[i];
      const Value& v = s->values[i + 1];
      if (w.type == TypeId::SetWord && same_text_ci(spelling(w.word.sym), "scheme") &&
          (v.type == TypeId::Word || v.type == TypeId::LitWord) &&
          (same_text_ci(spelling(v.word.sym), "smtp") || same_text_ci(spelling(v.word.sym), "esmtp"))) {
        if (!mail_open(spec, out)) out = plain_open_object();
        return;
      }
    }
  }
  OpenFlags f;
  Refs ref(args, nargs);
  f.binary = ref.given(kOpenRefs["binary"]);
  f.direct = ref.given(kOpenRefs["direct"]);
  f.seek = ref.given(kOpenRefs["seek"]);
  f.fresh = ref.given(kOpenRefs["new"]);
  f.read = ref.given(kOpenRefs["read"]);
  f.write = ref.given(kOpenRefs["write"]);
  f.lines = ref.given(kOpenRefs["lines"]);
  bool usable = spec.type == TypeId::String || spec.type == TypeId::Block || spec.type == TypeId::File ||
                spec.type == TypeId::Url || spec.type == TypeId::Object;
  // Any other spec type, or one no native port can open, answers the plain open object.
  if (!usable || !open_native_port(spec, f, out)) out = plain_open_object();
}

static NV_NATIVE(ports_close) {
  port_close(arg(args, nargs, 0));
  out = make_none();
}

static NV_NATIVE(ports_query) {
  PortHandle* h = port_handle(arg(args, nargs, 0));
  // TCP and UDP ports answer false, every other value none.
  out = (h && (h->kind == PortKind::Tcp || h->kind == PortKind::Udp)) ? make_logic(false) : make_none();
}

static NV_NATIVE(ports_port_q) { out = make_logic(is_port_object(arg(args, nargs, 0))); }

// Appends at most length bytes to the buffer and answers how many it appended; a closed port, a
// length of zero or less, a buffer that is no string or binary, and any failed read all answer 0.
static NV_NATIVE(ports_read_io) {
  const Value& port = arg(args, nargs, 0);
  const Value& buf = arg(args, nargs, 1);
  int64_t len = part_length(arg(args, nargs, 2));
  out = make_integer(0);
  PortHandle* h = port_handle(port);
  if (!h || h->finished || len <= 0 || (buf.type != TypeId::String && buf.type != TypeId::Binary)) return;
  std::string data;
  switch (h->kind) {
    case PortKind::Console: {
      if (!console_read_line(data, kConsoleLineMax)) return;
      // A console line longer than the length is cut to it.
      if (int64_t(data.size()) > len) data.resize(size_t(len));
      break;
    }
    case PortKind::File: {
      if (!h->file.is_open()) return;
      if (h->position < 0) h->position = 0;
      // File ports read directly at their position, never from the buffered copy, at most the read
      // limit per call.
      int64_t got = h->file.read_at(h->position, std::min(len, os::kMaxReadBytes), data);
      if (got <= 0) return;
      h->position += got;
      break;
    }
    case PortKind::Tcp:
    case PortKind::Udp: {
      Value got = make_none();
      if (!socket_read(port, *h, true, len, got)) return;
      if (got.type != TypeId::String && got.type != TypeId::Binary) return;
      data = std::string(text_of(got));
      break;
    }
    default: return;
  }
  series_append_bytes(buf.ser.s, data.data(), int64_t(data.size()));
  out = make_integer(int64_t(data.size()));
}

// The value's bytes are cut to the length and, unlike port_write, no line ending is added; the
// answer is the count written, or 0 when nothing was written.
static NV_NATIVE(ports_write_io) {
  const Value& port = arg(args, nargs, 0);
  int64_t len = part_length(arg(args, nargs, 2));
  out = make_integer(0);
  PortHandle* h = port_handle(port);
  if (!h || h->finished || len <= 0) return;
  std::string bytes = port_bytes_of(arg(args, nargs, 1));
  if (int64_t(bytes.size()) > len) bytes.resize(size_t(len));
  bool ok = false;
  switch (h->kind) {
    case PortKind::File: ok = file_write_bytes(port, *h, bytes); break;
    case PortKind::Console: ok = console_write(bytes); break;
    case PortKind::Tcp:
    case PortKind::Udp: ok = socket_write(port, *h, bytes); break;
    default: break;
  }
  if (ok) out = make_integer(int64_t(bytes.size()));
}

constexpr RefNames kWaitRefs{"all"};
static void wait_for(Value& out, Value* args, int nargs);

// A wait that Ctrl-C ended raises the interrupt.
static NV_NATIVE(ports_wait) {
  wait_for(out, args, nargs);
  if (eval_interrupt_pending()) interrupt_point_slow();
}

static void wait_for(Value& out, Value* args, int nargs) {
  const Value& v = arg(args, nargs, 0);
  bool all = Refs(args, nargs).given(kWaitRefs["all"]);
  out = make_none();
  if (port_handle(v)) {
    // A single port is polled in 200 ms rounds with no end of its own until it is ready or an
    // interrupt arrives, with windows served between rounds.
    for (;;) {
      bool interrupted;
      if (any_true(readiness({v}, 200, interrupted))) break;
      if (interrupted || eval_interrupt_pending()) return;
      if (windows_open()) pump_pending();
    }
    call_awake(v);
    out = v;
    return;
  }
  if (is_port_object(v)) {
    Value* st = object_field(v, "state");
    // A port object without a handle waits for an integer state, taken as milliseconds; any other
    // state returns at once.
    if (st && st->type == TypeId::Integer && st->i > 0) pump_for(st->i);
    return;
  }
  switch (v.type) {
    case TypeId::Block: {
      // An empty block waits on the popup layer, or else runs until the windows close.
      if (remaining(v) == 0) {
        bool waited = g_wait_duties.popup_wait && g_wait_duties.popup_wait();
        if (!waited && g_wait_duties.run_until_closed) g_wait_duties.run_until_closed();
        return;
      }
      Rooted reduced(make_none());
      reduce_value(reduced.v, v);
      std::vector<Value> ports;
      double secs = 0;
      bool has_time = false;
      if (reduced.v.type == TypeId::Block) {
        Series* s = reduced.v.ser.s;
        for (int64_t k = 0; k < s->length; k++) {
          const Value& e = s->values[k];
          if (port_handle(e)) {
            // At most 64 ports are watched; further ports in the block are ignored.
            if (ports.size() < 64) ports.push_back(e);
          } else if (e.type == TypeId::Integer) {
            // Numbers and times add up as seconds, so [port 1 0.5] waits up to 1500 ms.
            secs += double(e.i), has_time = true;
          } else if (e.type == TypeId::Decimal) {
            secs += e.d, has_time = true;
          } else if (e.type == TypeId::Time) {
            secs += double(e.time.secs) + double(time_ns(e)) / double(kNanosPerSecond), has_time = true;
          }
        }
      }
      int64_t ms = secs <= 0 ? 0 : secs > 9e15 ? int64_t(9e15) : int64_t(secs * 1000);
      if (ports.empty()) {
        if (has_time && ms > 0) pump_for(ms);
        return;
      }
      // Readiness is tested at least once, so ports that are ready at once
      // are answered even when the time given is 0.
      std::vector<bool> ready;
      int64_t end = deadline(ms);
      for (;;) {
        // Without a time each round lasts 200 ms and the wait goes on until a port is ready or an
        // interrupt arrives.
        int slice = 200;
        if (has_time) slice = int(std::min<int64_t>(ms_left(end), 200));
        bool interrupted;
        ready = readiness(ports, slice, interrupted);
        if (any_true(ready) || interrupted || eval_interrupt_pending()) break;
        if (has_time && ms_left(end) <= 0) return;
        if (!has_time && windows_open()) pump_pending();
      }
      if (!any_true(ready)) return;
      // /all answers a block of every ready port in block order, otherwise the first ready port;
      // awake runs for each ready port either way.
      Rooted answer(all ? make_block(int64_t(ports.size())) : make_none());
      for (size_t k = 0; k < ports.size(); k++) {
        if (!ready[k]) continue;
        call_awake(ports[k]);
        if (all) series_append_value(answer.v.ser.s, ports[k]);
        else if (answer.v.type == TypeId::None) answer.v = ports[k];
      }
      out = answer.v;
      return;
    }
    case TypeId::Integer:
      // Integers are seconds; those too large to turn into milliseconds wait for INT64_MAX / 2 ms
      // instead.
      if (v.i >= 0) pump_for(v.i > INT64_MAX / 1000 ? INT64_MAX / 2 : v.i * 1000);
      return;
    case TypeId::Decimal:
      if (v.d >= 0) pump_for(v.d > 9e15 ? int64_t(9e15) : int64_t(v.d * 1000));
      return;
    case TypeId::Time: {
      int64_t ms = time_ms(v);
      if (ms >= 0) pump_for(ms);
      return;
    }
    case TypeId::None:
    // None and unset wait no time but handle pending window messages once.
    case TypeId::Unset: pump_pending(); return;
    default: return;
  }
}

static const NativeRow rows[] = {
    {"open", "spec /binary /string /direct /seek /new /read /write /no-wait /lines", ports_open, kOpenRefs},
    {"close", "port", ports_close},
    {"query", "target", ports_query},
    {"port?", "value", ports_port_q},
    {"read-io", "port buffer length", ports_read_io},
    {"write-io", "port buffer length", ports_write_io},
    {"wait", "value /all", ports_wait, kWaitRefs},
};
extern const NativeGroup natives_ports = {rows, std::size(rows)};

}  // namespace nv
