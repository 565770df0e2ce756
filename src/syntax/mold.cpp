// Molding (source text the scanner reads back) and forming (plain text for
// people): one recursive writer with a mold flag, appending to one std::string.
//
// Process-wide molding state (one thread, no evaluation while molding):
//   - the indent level, raised by one around the elements of every series and
//     by objects around their fields (4 spaces per level);
//   - the object guard, the contexts being molded right now: an object met
//     again inside itself writes "make object! [...]";
//   - the series guard, the blocks and parens being written right now: a block
//     met again inside itself writes "[...]", so cyclic data ends.
// Every change to that state is undone by an RAII guard, so after a
// stack-overflow error unwinds through the writer the state is back where the
// outermost call found it.
#include "syntax/mold.h"
#include "core/port_object.h"
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>
#include "core/context.h"
#include "core/error.h"
#include "core/foreign.h"
#include "core/series.h"
#include "core/symbols.h"
#include "core/func_rec.h"
#include "core/image.h"
#include "core/calendar.h"

namespace nv {

namespace {

// A stack of pointers with a membership test. The first kLinear entries are
// searched linearly (no allocation, the common case); entries beyond them are
// also kept in a hash set, so deep nesting costs no quadratic search. A
// pointer is never pushed while it is already on the stack.
class PtrStack {
 public:
  static constexpr size_t kLinear = 64;
  bool contains(const void* p) const {
    size_t n = std::min(items_.size(), kLinear);
    for (size_t i = 0; i < n; i++)
      if (items_[i] == p) return true;
    return items_.size() > kLinear && deep_.count(p) != 0;
  }
  void push(const void* p) {
    if (items_.size() >= kLinear) deep_.insert(p);
    items_.push_back(p);
  }
  void pop() {
    if (items_.size() > kLinear) deep_.erase(items_.back());
    items_.pop_back();
  }

 private:
  std::vector<const void*> items_;
  std::unordered_set<const void*> deep_;
};

struct MoldState {
  int64_t indent = 0;
  PtrStack objects;        // the object guard
  PtrStack series;         // blocks and parens being written
  int64_t nest = 0;        // recursion depth of the writer
  int64_t nest_cap = -1;   // >= 0: depth bound in place of the stack check
};
MoldState g_mold;

struct Pushed {
  PtrStack& stack;
  Pushed(PtrStack& s, const void* p) : stack(s) { stack.push(p); }
  ~Pushed() { stack.pop(); }
};

struct IndentRaise {
  int64_t saved;
  IndentRaise() : saved(g_mold.indent) { g_mold.indent++; }
  ~IndentRaise() { g_mold.indent = saved; }
};

// One level of recursion of the writer. Normally check_stack() bounds it and
// raises "stack-overflow". A mold that starts while the stack is already past
// its limit (the error trace written while a stack overflow unwinds) must not
// raise again -- that would recurse through the trace forever -- so it runs
// with a small fixed depth bound and cuts deeper values short instead.
struct Nest {
  bool ok = true;
  Nest() {
    if (g_mold.nest_cap >= 0) ok = g_mold.nest < g_mold.nest_cap;
    else check_stack();
    if (ok) g_mold.nest++;
  }
  ~Nest() { if (ok) g_mold.nest--; }
};

const char kHex[] = "0123456789ABCDEF";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// ---- numbers ---------------------------------------------------------------

void put_int(std::string& out, int64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, size_t(r.ptr - buf));
}

void put_uint(std::string& out, uint64_t n) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, size_t(r.ptr - buf));
}

// n in 0..99 as two digits.
void put_2(std::string& out, uint64_t n) {
  out += char('0' + n / 10 % 10);
  out += char('0' + n % 10);
}

void put_hex_byte(std::string& out, uint8_t b) {
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

[[gnu::noinline]] void put_decimal(std::string& out, double d) {
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%.15g", d);
  if (n < 0) n = 0;
  if (n >= int(sizeof buf)) n = int(sizeof buf) - 1;
  out.append(buf, size_t(n));
  for (int i = 0; i < n; i++)
    if (buf[i] == '.' || buf[i] == 'e' || buf[i] == 'n' || buf[i] == 'i') return;
  out += ".0";
}

// ".fraction" of a nanosecond count, trailing zeros dropped; nothing for 0.
void put_fraction(std::string& out, uint32_t ns) {
  if (ns == 0) return;
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%09u", unsigned(ns));
  while (n > 1 && buf[n - 1] == '0') n--;
  out += '.';
  out.append(buf, size_t(n));
}

// The magnitude of secs + ns / 10^9 as unsigned whole seconds and nanoseconds,
// with its sign. ns is the normalised 0..999,999,999 part, so -0.5 s arrives
// as (-1, 500000000) and answers (0, 500000000, negative). Unsigned arithmetic
// keeps the magnitude of INT64_MIN exact.
struct Magnitude { uint64_t secs; uint32_t ns; bool negative; };
Magnitude magnitude(int64_t secs, uint32_t ns) {
  if (secs >= 0) return {uint64_t(secs), ns, false};
  if (ns == 0) return {0 - uint64_t(secs), 0, true};
  return {0 - uint64_t(secs + 1), uint32_t(uint32_t(kNanosPerSecond) - ns), true};
}

// "h:mm", then ":ss" when the seconds or the fraction are not zero (or
// always_seconds), then the fraction.
void put_clock(std::string& out, uint64_t secs, uint32_t ns, bool always_seconds) {
  put_uint(out, secs / 3600);
  out += ':';
  put_2(out, secs / 60 % 60);
  uint64_t s = secs % 60;
  if (always_seconds || s != 0 || ns != 0) {
    out += ':';
    put_2(out, s);
  }
  put_fraction(out, ns);
}

[[gnu::noinline]] void put_time(std::string& out, const Value& v) {
  uint32_t ns = v.aux % uint32_t(kNanosPerSecond);
  Magnitude m = magnitude(v.time.secs, ns);
  if (m.negative) out += '-';
  if (m.secs == 0 && m.ns == 0) { out += "0:00"; return; }
  put_clock(out, m.secs, m.ns, false);
}

[[gnu::noinline]] void put_date(std::string& out, const Value& v) {
  int64_t year = 0;
  int month = 1, day = 1;
  civil_from_days(v.date.day, year, month, day);
  put_int(out, day);
  out += '-';
  out += (month >= 1 && month <= 12) ? kMonths[month - 1] : "???";
  out += '-';
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(year));
  out.append(buf, size_t(std::clamp(n, 0, int(sizeof buf) - 1)));
  if (!date_has_time(v)) return;
  // The seconds of the day are 0..86399 for every date the system makes; a
  // cell holding anything else still writes its sign and magnitude.
  uint32_t ns = v.aux % uint32_t(kNanosPerSecond);
  Magnitude m = magnitude(v.date.secs, ns);
  out += '/';
  if (m.negative) out += '-';
  put_clock(out, m.secs, m.ns, m.ns != 0);
  int zone = date_zone(v);
  if (zone != 0) {
    out += zone < 0 ? '-' : '+';
    int mag = zone < 0 ? -zone : zone;
    put_int(out, mag / 60);
    out += ':';
    put_2(out, uint64_t(mag % 60));
  }
}

[[gnu::noinline]] void put_money(std::string& out, int64_t amount) {
  uint64_t mag = amount < 0 ? 0 - uint64_t(amount) : uint64_t(amount);
  if (amount < 0) out += '-';
  out += '$';
  put_uint(out, mag / uint64_t(kMoneyScale));
  out += '.';
  put_2(out, mag % uint64_t(kMoneyScale) / 100);
}

void put_tuple(std::string& out, const Value& v) {
  int n = v.count ? v.count : 3;
  if (n > 10) n = 10;
  for (int i = 0; i < n; i++) {
    if (i) out += '.';
    put_uint(out, v.bytes[i]);
  }
}

// ---- text ------------------------------------------------------------------

// The caret escape of one byte, shared by chars, quoted strings and (when
// molding) files, URLs, emails, issues and tags. Control bytes are a caret and
// the byte plus 64, except 30: that would be "^^", which reads back as a caret,
// so it is written in the hex form.
inline void put_escaped(std::string& out, uint8_t c) {
  if (c == '^') out += "^^";
  else if (c == '\n') out += "^/";
  else if (c == '\t') out += "^-";
  else if (c == 127) out += "^~";
  else if (c == 30) out += "^(1E)";
  else if (c < 32) { out += '^'; out += char(c + 64); }
  else out += char(c);
}

void put_escaped_text(std::string& out, std::string_view t) {
  for (char c : t) put_escaped(out, uint8_t(c));
}

void put_char(std::string& out, uint8_t c, bool mold) {
  if (!mold) { out += char(c); return; }
  out += "#\"";
  if (c == '"') out += "^\"";
  else put_escaped(out, c);
  out += '"';
}

// Quoted when short and simple, else braced with the bytes as they are.
[[gnu::noinline]] void put_molded_string(std::string& out, std::string_view t) {
  size_t quotes = 0, lines = 0, opens = 0, closes = 0;
  for (char c : t) {
    if (c == '"') quotes++;
    else if (c == '\n') lines++;
    else if (c == '{') opens++;
    else if (c == '}') closes++;
  }
  if (t.size() <= 50 && quotes == 0 && lines < 3) {
    out += '"';
    put_escaped_text(out, t);
    out += '"';
    return;
  }
  // Balanced braces read back as nested braces; unbalanced ones must all be
  // escaped, or the first stray one would end (or fail to end) the string.
  bool escape_braces = opens != closes;
  out.reserve(out.size() + t.size() + 2);
  out += '{';
  for (char c : t) {
    if (c == '^') out += "^^";
    else if ((c == '{' || c == '}') && escape_braces) { out += '^'; out += c; }
    else out += c;
  }
  out += '}';
}

// ---- binaries and other byte data ------------------------------------------

// system/options/binary-base when it is the integer 2 or 64, else 16.
int binary_base() {
  if (!g_root) return 16;
  Value* sys = ctx_lookup(g_root, S_system);
  if (!sys || sys->type != TypeId::Object || !sys->obj) return 16;
  Value* opts = ctx_lookup(sys->obj, S_options);
  if (!opts || opts->type != TypeId::Object || !opts->obj) return 16;
  Value* base = ctx_lookup(opts->obj, S_binary_base);
  if (!base || base->type != TypeId::Integer) return 16;
  return (base->i == 2 || base->i == 64) ? int(base->i) : 16;
}

void put_base64(std::string& out, const uint8_t* p, size_t n) {
  size_t encoded = (n + 2) / 3 * 4;
  bool wrapped = encoded > 64;
  out += "64#{";
  if (wrapped) out += '\n';
  size_t col = 0;
  auto emit = [&](char c) {
    out += c;
    if (wrapped && ++col == 64) { out += '\n'; col = 0; }
  };
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t w = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
    emit(kBase64[w >> 18]);
    emit(kBase64[w >> 12 & 63]);
    emit(kBase64[w >> 6 & 63]);
    emit(kBase64[w & 63]);
  }
  if (i < n) {
    uint32_t w = uint32_t(p[i]) << 16 | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0);
    emit(kBase64[w >> 18]);
    emit(kBase64[w >> 12 & 63]);
    emit(i + 1 < n ? kBase64[w >> 6 & 63] : '=');
    emit('=');
  }
  if (wrapped && col != 0) out += '\n';
  out += '}';
}

[[gnu::noinline]] void put_binary(std::string& out, const Value& v) {
  const uint8_t* p = v.ser.s->bytes + clamped_index(v);
  size_t n = size_t(remaining(v));
  int base = binary_base();
  if (base == 64) { put_base64(out, p, n); return; }
  if (base == 2) {
    out.reserve(out.size() + n * 8 + 4);
    out += "2#{";
    for (size_t i = 0; i < n; i++)
      for (int b = 7; b >= 0; b--) out += char('0' + (p[i] >> b & 1));
    out += '}';
    return;
  }
  out.reserve(out.size() + n * 2 + n / 32 + 4);
  out += "#{";
  if (n < 32) {
    for (size_t i = 0; i < n; i++) put_hex_byte(out, p[i]);
    out += '}';
    return;
  }
  out += '\n';
  for (size_t i = 0; i < n; i++) {
    if (i && i % 32 == 0) out += '\n';
    put_hex_byte(out, p[i]);
  }
  out += "\n}";
}

void put_bitset(std::string& out, const Value& v) {
  out += "make bitset! #{\n";
  int64_t n = v.ser.s ? std::min<int64_t>(v.ser.s->length, 32) : 0;
  for (int64_t i = 0; i < n; i++) put_hex_byte(out, v.ser.s->bytes[i]);
  if (n == 32) out += '\n';
  out += '}';
}

[[gnu::noinline]] void put_image(std::string& out, const ImageRec* img) {
  if (!img) { out += "make image! []"; return; }
  out += "make image! [";
  put_int(out, img->width);
  out += 'x';
  put_int(out, img->height);
  out += " #{";
  size_t count = img->pixels.size() / 4;
  const uint8_t* px = img->pixels.data();
  bool any_alpha = false;
  out.reserve(out.size() + count * 7 + 8);
  for (size_t i = 0; i < count; i++) {
    if (i % 10 == 0) out += '\n';
    put_hex_byte(out, px[i * 4]);
    put_hex_byte(out, px[i * 4 + 1]);
    put_hex_byte(out, px[i * 4 + 2]);
    any_alpha |= px[i * 4 + 3] != 0;
  }
  out += "\n}";
  if (any_alpha) {
    out += " #{";
    for (size_t i = 0; i < count; i++) {
      if (i % 10 == 0) out += '\n';
      put_hex_byte(out, px[i * 4 + 3]);
    }
    out += "\n}";
  }
  out += ']';
}

// ---- ports -----------------------------------------------------------------

// ---- the recursive writer --------------------------------------------------

void write_value(std::string& out, const Value& v, bool mold);

void put_spaces(std::string& out, int64_t indent) {
  if (indent > 0) out.append(size_t(indent) * 4, ' ');
}

// The elements of a block or paren from its index, space separated. A block
// already being written (the value contains itself) writes "[...]".
void write_elements(std::string& out, const Value& v, bool mold, bool brackets) {
  Series* s = v.ser.s;
  char open = v.type == TypeId::Paren ? '(' : '[';
  char close = v.type == TypeId::Paren ? ')' : ']';
  if (!s || !s->is_values()) {
    if (brackets) { out += open; out += close; }
    return;
  }
  bool cut = g_mold.series.contains(s);
  Nest nest;
  if (cut || !nest.ok) {
    if (brackets) out += open;
    out += "...";
    if (brackets) out += close;
    return;
  }
  Pushed pushed(g_mold.series, s);
  if (brackets) out += open;
  {
    IndentRaise raise;
    for (int64_t i = clamped_index(v); i < s->length; i++) {
      if (i > clamped_index(v)) out += ' ';
      write_value(out, s->values[i], mold);
    }
  }
  if (mold && s->tail_newline) out += '\n';
  if (brackets) out += close;
}

void write_path(std::string& out, const Value& v) {
  if (v.type == TypeId::GetPath) out += ':';
  else if (v.type == TypeId::LitPath) out += '\'';
  Series* s = v.ser.s;
  int64_t n = s && s->is_values() ? s->length : 0;
  for (int64_t i = 0; i < n; i++) {
    if (i) out += '/';
    const Value& e = s->values[i];
    if (e.type == TypeId::Integer) put_int(out, e.i);
    else if (is_any_word(e.type)) out += spelling(e.word.sym);
    else out += '?';
  }
  if (v.type == TypeId::SetPath) out += ':';
}

// A port object: "make port! [" then its standard fields in their fixed
// order, word values as lit-words, whatever else the object holds left out.
// Answers false for any other object.
bool mold_port(std::string& out, Context* ctx, bool mold) {
  if (!is_port_context(ctx)) return false;
  if (g_mold.objects.contains(ctx)) { out += "make port! [...]"; return true; }
  Nest nest;
  if (!nest.ok) { out += "make port! [...]"; return true; }
  Pushed pushed(g_mold.objects, ctx);
  if (mold) out += "make port! [";
  {
    IndentRaise raise;
    for (const char* name : kPortStandardFields) {
      const Value* f = ctx_lookup(ctx, intern(name));
      Value v = f ? *f : make_none();
      if (mold && v.type == TypeId::Word) v.type = TypeId::LitWord;
      out += '\n';
      put_spaces(out, g_mold.indent);
      out += name;
      out += ": ";
      write_value(out, v, mold);
    }
  }
  out += '\n';
  if (mold) { put_spaces(out, g_mold.indent); out += ']'; }
  return true;
}


void write_object(std::string& out, Context* c, bool mold) {
  if (!c) { out += "make object! []"; return; }
  if (mold_port(out, c, mold)) return;
  if (g_mold.objects.contains(c)) { out += "make object! [...]"; return; }
  Nest nest;
  if (!nest.ok) { out += "make object! [...]"; return; }
  Pushed pushed(g_mold.objects, c);
  int64_t outer = g_mold.indent;
  out += "make object! [";
  {
    IndentRaise raise;
    for (size_t i = 0; i < c->values.size(); i++) {
      if (c->names[i] == S_self) continue;
      out += '\n';
      put_spaces(out, g_mold.indent);
      out += spelling(c->names[i]);
      out += ": ";
      const Value& field = c->values[i];
      if (field.type == TypeId::Word) {
        Value lit = field;
        lit.type = TypeId::LitWord;
        write_value(out, lit, mold);
      } else {
        write_value(out, field, mold);
      }
    }
  }
  out += '\n';
  put_spaces(out, outer);
  out += ']';
}

void write_function(std::string& out, const FuncRec* f) {
  if (!f) { out += "?function"; return; }
  Nest nest;
  if (!nest.ok) { out += "func [...] [...]"; return; }
  out += "func ";
  write_value(out, f->spec, true);
  write_value(out, f->body, true);
}

void write_word(std::string& out, const Value& v, bool mold) {
  if (mold) {
    switch (v.type) {
      case TypeId::GetWord: out += ':'; break;
      case TypeId::LitWord: out += '\''; break;
      case TypeId::Refinement: out += '/'; break;
      default: break;
    }
  }
  out += spelling(v.word.sym);
  if (mold && v.type == TypeId::SetWord) out += ':';
}

void write_text(std::string& out, const Value& v, bool mold) {
  std::string_view t = v.ser.s ? text_of(v) : std::string_view();
  switch (v.type) {
    case TypeId::String:
      if (mold) put_molded_string(out, t);
      else out += t;
      return;
    case TypeId::Tag:
      out += '<';
      if (mold) put_escaped_text(out, t);
      else out += t;
      out += '>';
      return;
    default:
      break;
  }
  if (!mold) { out += t; return; }
  if (v.type == TypeId::File) out += '%';
  else if (v.type == TypeId::Issue) out += '#';
  put_escaped_text(out, t);
}

void write_datatype(std::string& out, TypeId t, bool mold) {
  std::string_view name = type_name(t);
  if (!mold) {
    if (!name.empty() && name.back() == '!') name.remove_suffix(1);
    if (name.size() > 63) name = name.substr(0, 63);
  }
  out += name;
}

void write_value(std::string& out, const Value& v, bool mold);

// "make struct! [a [char] b [integer!]] [#"x" 5]": the fields with their
// types, then their values, molded in both mold and form. A struct met again
// inside itself (a reference field holding it) writes "make struct! [...]".
// Without a record (or without the ffi layer) a struct has no fields.
void write_struct(std::string& out, const Value& v) {
  if (!v.gc || !g_foreign.struct_spec_text) { out += "make struct! [] []"; return; }
  if (g_mold.objects.contains(v.gc)) { out += "make struct! [...]"; return; }
  Nest nest;
  if (!nest.ok) { out += "make struct! [...]"; return; }
  Pushed pushed(g_mold.objects, v.gc);
  out += "make struct! [";
  out += g_foreign.struct_spec_text(v);
  out += "] [";
  Value values = g_foreign.struct_pick(v, 2);
  for (int64_t k = 0; k < values.ser.s->length; k++) {
    if (k) out += ' ';
    write_value(out, values.ser.s->values[k], true);
  }
  out += ']';
}

void write_value(std::string& out, const Value& v, bool mold) {
  switch (v.type) {
    case TypeId::None: out += "none"; return;
    case TypeId::Unset: out += "unset"; return;
    case TypeId::Logic: out += v.flag ? "true" : "false"; return;
    case TypeId::Integer: put_int(out, v.i); return;
    case TypeId::Decimal: put_decimal(out, v.d); return;
    case TypeId::Char: put_char(out, uint8_t(v.i), mold); return;
    case TypeId::Tuple: put_tuple(out, v); return;
    case TypeId::Pair:
      put_int(out, v.pair.x);
      out += 'x';
      put_int(out, v.pair.y);
      return;
    case TypeId::String: case TypeId::File: case TypeId::Url: case TypeId::Email:
    case TypeId::Issue: case TypeId::Tag:
      write_text(out, v, mold);
      return;
    case TypeId::Binary:
      if (v.ser.s) put_binary(out, v);
      else out += "#{}";
      return;
    case TypeId::Block: write_elements(out, v, mold, mold); return;
    case TypeId::Paren: write_elements(out, v, mold, true); return;
    case TypeId::Word: case TypeId::SetWord: case TypeId::GetWord: case TypeId::LitWord:
    case TypeId::Refinement:
      write_word(out, v, mold);
      return;
    case TypeId::Path: case TypeId::SetPath: case TypeId::GetPath: case TypeId::LitPath:
      write_path(out, v);
      return;
    case TypeId::Object: write_object(out, v.obj, mold); return;
    case TypeId::Function: write_function(out, v.fn); return;
    case TypeId::Native: out += "?native"; return;
    case TypeId::Datatype: write_datatype(out, v.dtype, mold); return;
    case TypeId::Error:
      out += "make error! \"";
      out += error_message(v);
      out += '"';
      return;
    case TypeId::Time: put_time(out, v); return;
    case TypeId::Date: put_date(out, v); return;
    case TypeId::Money: put_money(out, v.i); return;
    case TypeId::Image: put_image(out, v.img); return;
    case TypeId::Bitset: put_bitset(out, v); return;
    case TypeId::Library: out += "library"; return;
    case TypeId::Routine: out += "routine"; return;
    case TypeId::Struct: write_struct(out, v); return;
    default: out += '?'; return;
  }
}

// Puts the depth bound in place for a mold that starts past the stack limit,
// and takes it away again when that mold ends.
struct TopLevel {
  int64_t saved_cap;
  TopLevel() : saved_cap(g_mold.nest_cap) {
    char here;
    if (g_mold.nest_cap < 0 && g_stack_limit && &here < g_stack_limit) g_mold.nest_cap = g_mold.nest + 8;
  }
  ~TopLevel() { g_mold.nest_cap = saved_cap; }
};

}  // namespace

void mold_value(std::string& out, const Value& v, bool mold) {
  TopLevel top;
  write_value(out, v, mold);
}

std::string mold_text(const Value& v) {
  std::string s;
  mold_value(s, v, true);
  return s;
}

std::string form_text(const Value& v) {
  std::string s;
  mold_value(s, v, false);
  return s;
}

Value to_text_value(const Value& v, bool mold) {
  std::string s;
  mold_value(s, v, mold);
  return make_string(s);
}

}  // namespace nv
