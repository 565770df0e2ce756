// The scanner and the text loader: NUVIK source text to values in one pass.
//
// The input is a (pointer, end) range, not a C string: no read ever goes past
// `end`, and a NUL byte is an ordinary character (neither whitespace nor a
// delimiter). Nothing here raises a syntax error; text that fits no literal
// form becomes a word.
//
// Blocks and parens are read without recursion: the values of the open ones
// wait on an explicit stack, so nesting depth is bounded by memory only.
//
// Words are interned straight from the input (cut to kWordMax characters), so
// a word, number or other scalar token costs no heap allocation beyond the
// value's own series.
#include "syntax/scan.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "core/calendar.h"
#include "syntax/lines.h"

namespace nv {

namespace {

// ---- limits -----------------------------------------------------------------

constexpr size_t kWordMax = 510;       // word-like tokens are cut to this
constexpr size_t kFileMax = 510;       // a file token stops after this many
constexpr size_t kIssueMax = 60;       // an issue token stops after this many
constexpr size_t kConstructMax = 30;   // #[...] text stops after this many
constexpr size_t kLinkMax = 500;       // URL/email forms only below this length
constexpr int kTupleMax = 10;          // further tuple components are dropped
constexpr size_t kParenEscapeMax = 14; // ^(...) content length

// ---- character classes ------------------------------------------------------

enum : uint8_t { kSpace = 1, kDelim = 2, kDigit = 4, kHex = 8, kAlpha = 16, kLinkMark = 32 };

struct CharTable {
  uint8_t c[256] = {};
  constexpr CharTable() {
    for (const char* s = " \t\r\n"; *s; s++) c[uint8_t(*s)] |= kSpace | kDelim;
    for (const char* s = "\"()[]{};"; *s; s++) c[uint8_t(*s)] |= kDelim;
    for (int i = '0'; i <= '9'; i++) c[i] |= kDigit | kHex;
    for (int i = 'a'; i <= 'f'; i++) c[i] |= kHex;
    for (int i = 'A'; i <= 'F'; i++) c[i] |= kHex;
    for (int i = 'a'; i <= 'z'; i++) c[i] |= kAlpha;
    for (int i = 'A'; i <= 'Z'; i++) c[i] |= kAlpha;
    c[uint8_t(':')] |= kLinkMark;
    c[uint8_t('@')] |= kLinkMark;
  }
};
constexpr CharTable kChars;

inline bool is_space(char ch) { return kChars.c[uint8_t(ch)] & kSpace; }
inline bool is_delim(char ch) { return kChars.c[uint8_t(ch)] & kDelim; }
inline bool is_digit(char ch) { return kChars.c[uint8_t(ch)] & kDigit; }
inline bool is_hex(char ch) { return kChars.c[uint8_t(ch)] & kHex; }
inline bool is_alpha(char ch) { return kChars.c[uint8_t(ch)] & kAlpha; }
inline char lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? char(ch + 32) : ch; }
inline int hex_value(char ch) {
  if (ch <= '9') return ch - '0';
  return lower(ch) - 'a' + 10;
}

const char* const kMonthNames[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

// ---- numbers ----------------------------------------------------------------

constexpr uint64_t kMagnitudeCap = uint64_t(1) << 63;

// Reads a run of decimal digits (possibly empty) as a magnitude that saturates
// at 2^63, so that a sign applied afterwards gives what strtoll gives.
uint64_t read_digits(const char*& q, const char* end) {
  uint64_t v = 0;
  while (q < end && is_digit(*q)) {
    unsigned d = unsigned(*q - '0');
    if (v > (kMagnitudeCap - d) / 10) v = kMagnitudeCap;
    else v = v * 10 + d;
    q++;
  }
  return v;
}

int64_t signed_of(uint64_t mag, bool negative) {
  if (negative) return mag >= kMagnitudeCap ? std::numeric_limits<int64_t>::min() : -int64_t(mag);
  return mag >= kMagnitudeCap ? std::numeric_limits<int64_t>::max() : int64_t(mag);
}

// An optional sign and digits, as strtoll reads them (saturating). Without a
// digit nothing is consumed and the answer is 0.
int64_t read_signed(const char*& q, const char* end) {
  const char* r = q;
  bool negative = false;
  if (r < end && (*r == '+' || *r == '-')) negative = *r++ == '-';
  if (r >= end || !is_digit(*r)) return 0;
  uint64_t mag = read_digits(r, end);
  q = r;
  return signed_of(mag, negative);
}

// The end of the decimal number at q: optional sign, digits with an optional
// fraction (at least one digit in all), optional exponent. Answers q when no
// number is there.
const char* decimal_end(const char* q, const char* end) {
  const char* r = q;
  if (r < end && (*r == '+' || *r == '-')) r++;
  const char* digits = r;
  while (r < end && is_digit(*r)) r++;
  bool any = r > digits;
  if (r < end && *r == '.') {
    const char* f = r + 1;
    const char* fd = f;
    while (f < end && is_digit(*f)) f++;
    if (any || f > fd) {
      any = true;
      r = f;
    }
  }
  if (!any) return q;
  if (r < end && (*r == 'e' || *r == 'E')) {
    const char* e = r + 1;
    if (e < end && (*e == '+' || *e == '-')) e++;
    if (e < end && is_digit(*e)) {
      while (e < end && is_digit(*e)) e++;
      r = e;
    }
  }
  return r;
}

// The double of [b, e), a range that decimal_end accepted.
double to_double(const char* b, const char* e) {
  size_t n = size_t(e - b);
  char buf[96];
  if (n < sizeof buf) {
    std::memcpy(buf, b, n);
    buf[n] = 0;
    return std::strtod(buf, nullptr);
  }
  std::string big(b, n);
  return std::strtod(big.c_str(), nullptr);
}

// Rounds half away from zero and saturates at the int64 range (NaN gives 0).
int64_t round_to_int64(double d) {
  if (std::isnan(d)) return 0;
  d = std::round(d);
  if (d >= kInt64Limit) return std::numeric_limits<int64_t>::max();
  if (d < -kInt64Limit) return std::numeric_limits<int64_t>::min();
  return int64_t(d);
}

// Nanoseconds of a ".digits" fraction at q (q at the dot, a digit after it);
// 1,000,000,000 when it rounds up to a whole second (the caller carries).
int64_t read_fraction(const char*& q, const char* end) {
  const char* b = q;
  q++;
  while (q < end && is_digit(*q)) q++;
  return int64_t(std::llround(to_double(b, q) * double(kNanosPerSecond)));
}

constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() - 1;

// h × 3600 + m × 60 + s from magnitudes, saturating (one below INT64_MAX, so
// a nanosecond carry of one second still fits).
int64_t clock_seconds(uint64_t h, uint64_t m, uint64_t s) {
  __int128 t = __int128(h) * 3600 + __int128(m) * 60 + __int128(s);
  return t > kMaxSeconds ? kMaxSeconds : int64_t(t);
}

// ---- escapes ------------------------------------------------------------------

// ^(...) with q just after the "(": 1 to 14 hex digits or a character name,
// then ")". Answers -1 (q unchanged) when the content is neither.
int paren_escape(const char*& q, const char* end) {
  const char* close = q;
  const char* limit = end - q > ptrdiff_t(kParenEscapeMax) ? q + kParenEscapeMax + 1 : end;
  while (close < limit && *close != ')') close++;
  if (close >= limit || *close != ')') return -1;
  size_t n = size_t(close - q);
  if (n == 0 || n > kParenEscapeMax) return -1;
  bool all_hex = true;
  for (const char* r = q; r < close; r++) all_hex &= is_hex(*r);
  int code = -1;
  if (all_hex) {
    uint64_t v = 0;
    for (const char* r = q; r < close; r++) v = v << 4 | uint64_t(hex_value(*r));
    code = int(v & 0xFF);
  } else {
    static const struct { const char* name; int code; } kNames[] = {
      {"null", 0}, {"back", 8}, {"tab", 9}, {"line", 10}, {"page", 12},
      {"esc", 27}, {"del", 127}, {"space", 32}, {"cr", 13}};
    for (const auto& e : kNames) {
      size_t len = std::strlen(e.name);
      if (len != n) continue;
      bool same = true;
      for (size_t i = 0; i < n; i++) same &= lower(q[i]) == e.name[i];
      if (same) { code = e.code; break; }
    }
  }
  if (code >= 0) q = close + 1;
  return code;
}

// The character of the escape after a "^" (q just after the caret). A caret
// at the very end of the text contributes nothing: answers -1.
int read_escape(const char*& q, const char* end) {
  if (q >= end) return -1;
  unsigned char c = uint8_t(*q++);
  switch (c) {
    case '"': case '^': case '{': case '}': return c;
    case '-': return '\t';
    case '/': return '\n';
    case '~': return 127;
    case '(': {
      int code = paren_escape(q, end);
      return code >= 0 ? code : '(';
    }
    default: break;
  }
  if (c >= 64 && c <= 95) return c - 64;
  if (c >= 'a' && c <= 'z') return c - 96;
  return c;
}

// ---- the scanner ------------------------------------------------------------

// An open block or paren: its values are stack_[base ..] until it closes.
struct Frame {
  size_t base;
  TypeId type;
  char closer;
  const char* at;   // the opener
};

// What a source load keeps besides the values: the text position of each
// value waiting on the stack, the first imbalance.
struct Recorder {
  const char* begin;
  int first_line;
  SourceName name;
  std::vector<const char*> pos;        // parallel to the scanner's stack_
  std::vector<const char*> newlines;   // filled on first use
  bool newlines_found = false;
  SourceReport* report;

  int line_of(const char* at) {
    if (!newlines_found) {
      newlines_found = true;
      for (const char* q = begin; q < end_of_text; q++)
        if (*q == '\n') newlines.push_back(q);
    }
    auto it = std::lower_bound(newlines.begin(), newlines.end(), at);
    return first_line + int(it - newlines.begin());
  }
  const char* end_of_text;
};

class Scanner {
 public:
  // `min_room`: the least capacity of a block or paren the scanner makes.
  Scanner(const char* p, const char* end, int64_t min_room = 8) : p_(p), end_(end), min_room_(min_room) {}
  // Loads with a line for every value and a report of the first imbalance.
  void record(Recorder* r) { rec_ = r; }
  const char* pos() const { return p_; }
  bool at_end() const { return p_ >= end_; }

  void skip_space() {
    while (p_ < end_) {
      char c = *p_;
      if (is_space(c)) { p_++; continue; }
      if (c != ';') return;
      const void* nl = std::memchr(p_, '\n', size_t(end_ - p_));
      p_ = nl ? static_cast<const char*>(nl) : end_;
    }
  }

  // One value; unset at the end, at a closer (consumed) and for #[unset].
  Value value() {
    skip_space();
    if (p_ >= end_) return make_unset();
    char c = *p_;
    if (c == ']' || c == ')') { p_++; return make_unset(); }
    if (c == '[' || c == '(') return nested();
    return scalar();
  }

  // The loader's sequence: values up to the end, a closer or #[unset]. When
  // the first two are the word NUVIK (any case) and a block, they are the
  // header and stay out of the result.
  Value load(Value* header) {
    // The values wait on the stack and go into a block of their number when
    // the text ends.
    stack_.reserve(32);
    Value head = make_none();
    size_t count = 0;
    for (;;) {
      skip_space();
      if (p_ >= end_) break;
      const char* at = p_;
      Value v = value();
      if (v.type == TypeId::Unset) {
        if (p_ == at + 1 && (*at == ']' || *at == ')')) unmatched(at);
        break;
      }
      stack_.push_back(v);
      if (rec_) rec_->pos.push_back(at);
      if (++count == 2 && stack_[0].type == TypeId::Word && same_word(stack_[0].word.sym, S_nuvik) &&
          v.type == TypeId::Block) {
        head = v;
        stack_.clear();
        if (rec_) rec_->pos.clear();
      }
    }
    if (header) *header = head;
    Value block = close_series(0, TypeId::Block);
    block.ser.s->tail_newline = true;
    return block;
  }

 private:
  const char* p_;
  const char* end_;
  int64_t min_room_;
  // Values of the open blocks and parens, outermost first: each series is
  // allocated once, when it closes, with room for all its values (at least
  // min_room_, normally the 8 of a new block).
  std::vector<Value> stack_;
  std::vector<Frame> frames_;
  // Where the last search for ">" started and what it found (end_ for none):
  // text of many "<x" with no ">" after them stays linear.
  const char* gt_from_ = nullptr;
  const char* gt_found_ = nullptr;
  Recorder* rec_ = nullptr;

  void problem(const char* at, char opener, char closer) {
    if (!rec_ || !rec_->report || rec_->report->line) return;
    rec_->report->line = rec_->line_of(at);
    rec_->report->opener = opener;
    rec_->report->closer = closer;
  }
  void unclosed(const char* at) { problem(at, *at, 0); }
  void unmatched(const char* at) { problem(at, 0, *at); }

  // The values stack_[base ..] as a new series of the given type.
  Value close_series(size_t base, TypeId type) {
    int64_t n = int64_t(stack_.size() - base);
    Series* s = series_make(SeriesKind::Values, n > min_room_ ? n : min_room_);
    if (n > 0) std::memcpy(static_cast<void*>(s->values), stack_.data() + base, size_t(n) * sizeof(Value));
    s->length = n;
    stack_.resize(base);
    if (rec_) {
      std::vector<uint32_t> lines(static_cast<size_t>(n));
      for (int64_t k = 0; k < n; k++) lines[size_t(k)] = uint32_t(rec_->line_of(rec_->pos[base + size_t(k)]));
      rec_->pos.resize(base);
      lines_record(s, rec_->name, std::move(lines));
    }
    return make_series(type, s, 0);
  }

  // Blocks and parens. Each open one is a frame; a value read inside goes to
  // the innermost frame. A frame ends at its own closer, at the end of the
  // text, or when a value reads as unset (the other closer, or #[unset]) --
  // then a directly following closer of its own is consumed too.
  Value nested() {
    size_t outer = frames_.size();
    open_frame(*p_++);
    for (;;) {
      skip_space();
      const Frame& f = frames_.back();
      bool done;
      if (p_ >= end_) {
        unclosed(f.at);
        done = true;
      } else if (*p_ == f.closer) {
        p_++;
        done = true;
      } else if (*p_ == '[' || *p_ == '(') {
        open_frame(*p_++);
        continue;
      } else {
        Value v;
        const char* at = p_;
        if (*p_ == ']' || *p_ == ')') {
          unmatched(p_);
          p_++;
          v = make_unset();
        } else {
          v = scalar();
        }
        done = v.type == TypeId::Unset;
        if (done) {
          if (p_ < end_ && *p_ == f.closer) p_++;
        } else {
          stack_.push_back(v);
          if (rec_) rec_->pos.push_back(at);
        }
      }
      if (!done) continue;
      const char* opened = f.at;
      Value block = close_series(f.base, f.type);
      frames_.pop_back();
      if (frames_.size() == outer) return block;
      stack_.push_back(block);
      if (rec_) rec_->pos.push_back(opened);
    }
  }

  void open_frame(char opener) {
    bool paren = opener == '(';
    frames_.push_back(Frame{stack_.size(), paren ? TypeId::Paren : TypeId::Block, paren ? ')' : ']', p_ - 1});
  }

  // Everything but blocks and parens; p_ is at a non-space character.
  Value scalar() {
    char c = *p_;
    switch (c) {
      case '"': return quoted_string();
      case '{': return braced_string();
      case '#': return hash_form();
      case '%': return file();
      case '6':
        if (end_ - p_ >= 4 && p_[1] == '4' && p_[2] == '#' && (p_[3] == '{' || p_[3] == '"')) {
          p_ += 4;
          return base64();
        }
        break;
      default: break;
    }
    return token();
  }

  const char* token_end(const char* q) const {
    while (q < end_ && !is_delim(*q)) q++;
    return q;
  }

  // ---- strings ----

  // Appends the character of the escape after a caret (q just after it).
  void append_escape(Series* out, const char*& q) {
    int ch = read_escape(q, end_);
    if (ch >= 0) series_append_byte(out, uint8_t(ch));
  }

  Value quoted_string() {
    const char* b = ++p_;
    const char* q = b;
    while (q < end_ && *q != '"' && *q != '^') q++;
    if (q >= end_ || *q == '"') {
      Value v = make_string(std::string_view(b, size_t(q - b)));
      if (q >= end_) unclosed(b - 1);
      p_ = q < end_ ? q + 1 : q;
      return v;
    }
    Series* out = series_make(SeriesKind::Text, (q - b) + 16);
    series_append_bytes(out, b, q - b);
    bool closed = false;
    while (q < end_) {
      char ch = *q;
      if (ch == '"') { q++; closed = true; break; }
      if (ch == '^') {
        q++;
        append_escape(out, q);
        continue;
      }
      const char* run = q;
      while (q < end_ && *q != '"' && *q != '^') q++;
      series_append_bytes(out, run, q - run);
    }
    if (!closed) unclosed(b - 1);
    p_ = q;
    return make_series(TypeId::String, out, 0);
  }

  // Braces nest: inner pairs are kept, the outer pair is not; an escaped
  // brace neither opens nor closes.
  Value braced_string() {
    const char* q = ++p_;
    Series* out = nullptr;
    const char* run = q;
    int64_t depth = 1;
    auto flush = [&](const char* upto) {
      if (!out) out = series_make(SeriesKind::Text, (upto - run) + 1);
      series_append_bytes(out, run, upto - run);
    };
    while (q < end_) {
      char ch = *q;
      if (ch == '{') {
        depth++;
      } else if (ch == '}') {
        if (--depth == 0) break;
      } else if (ch == '^') {
        flush(q);
        q++;
        append_escape(out, q);
        run = q;
        continue;
      }
      q++;
    }
    flush(q);
    if (q >= end_) unclosed(p_ - 1);
    p_ = q < end_ ? q + 1 : q;
    return make_series(TypeId::String, out, 0);
  }

  // ---- # forms ----

  Value hash_form() {
    const char* q = p_ + 1;
    if (q < end_) {
      if (*q == '"') return char_literal(q + 1);
      if (*q == '{') { p_ = q + 1; return hex_binary(); }
      if (*q == '[') return construct(q + 1);
    }
    const char* b = q;
    while (q < end_ && size_t(q - b) < kIssueMax && !is_delim(*q)) q++;
    p_ = q;
    size_t n = size_t(q - b);
    if (n == 6) {
      bool all_hex = true;
      for (size_t i = 0; i < 6; i++) all_hex &= is_hex(b[i]);
      if (all_hex) {
        uint8_t t[3];
        for (int i = 0; i < 3; i++) t[i] = uint8_t(hex_value(b[2 * i]) << 4 | hex_value(b[2 * i + 1]));
        return make_tuple(t, 3);
      }
    }
    return make_string(std::string_view(b, n), TypeId::Issue);
  }

  Value char_literal(const char* q) {
    int ch = 0;
    if (q < end_) {
      if (*q == '"') {
        p_ = q + 1;                       // #"" is the character 0
        return make_char(0);
      }
      if (*q == '^') {
        q++;
        ch = read_escape(q, end_);
        if (ch < 0) ch = 0;
      } else {
        ch = uint8_t(*q++);
      }
      if (q < end_ && *q == '"') q++;
    }
    p_ = q;
    return make_char(uint8_t(ch));
  }

  Value hex_binary() {
    const char* q = p_;
    const char* close = static_cast<const char*>(std::memchr(q, '}', size_t(end_ - q)));
    const char* stop = close ? close : end_;
    Series* out = series_make(SeriesKind::Bytes, std::max<int64_t>((stop - q) / 2, 1));
    while (q < stop) {
      if (!is_hex(*q)) { q++; continue; }
      int hi = hex_value(*q++);
      if (q < stop && is_hex(*q)) series_append_byte(out, uint8_t(hi << 4 | hex_value(*q++)));
      else series_append_byte(out, uint8_t(hi));
    }
    p_ = close ? close + 1 : end_;
    return make_series(TypeId::Binary, out, 0);
  }

  Value base64() {
    const char* q = p_;
    Series* out = series_make(SeriesKind::Bytes, 16);
    uint32_t bits = 0;
    int have = 0;
    while (q < end_) {
      char ch = *q++;
      if (ch == '}' || ch == '"') break;
      int v;
      if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
      else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
      else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
      else if (ch == '+') v = 62;
      else if (ch == '/') v = 63;
      else continue;
      bits = (bits << 6 | uint32_t(v)) & 0xFFFFFF;
      have += 6;
      if (have >= 8) {
        have -= 8;
        series_append_byte(out, uint8_t(bits >> have));
      }
    }
    p_ = q;
    return make_series(TypeId::Binary, out, 0);
  }

  Value construct(const char* q) {
    const char* b = q;
    while (q < end_ && size_t(q - b) < kConstructMax && *q != ']') q++;
    std::string_view t(b, size_t(q - b));
    if (q < end_ && *q == ']' && t.size() < kConstructMax) q++;
    p_ = q;
    if (t == "none") return make_none();
    if (t == "true") return make_logic(true);
    if (t == "false") return make_logic(false);
    if (t == "unset") return make_unset();
    return make_string(t, TypeId::Issue);
  }

  Value file() {
    const char* b = ++p_;
    const char* q = b;
    while (q < end_ && size_t(q - b) < kFileMax && !is_delim(*q)) q++;
    p_ = q;
    return make_string(std::string_view(b, size_t(q - b)), TypeId::File);
  }

  // ---- token rules ----

  Value token() {
    const char* start = p_;
    char c = *start;
    if (is_alpha(c)) {
      // URL and email forms need the whole token.
      const char* q = start;
      uint8_t marks = 0;
      for (; q < end_; q++) {
        uint8_t k = kChars.c[uint8_t(*q)];
        if (k & kDelim) break;
        marks |= k;
      }
      size_t n = size_t(q - start);
      if (n < kLinkMax && (marks & kLinkMark)) {
        std::string_view t(start, n);
        bool colon = t.find(':') != std::string_view::npos;
        bool at = t.find('@') != std::string_view::npos;
        if (colon && t.find("://") != std::string_view::npos) {
          p_ = q;
          return make_string(t, TypeId::Url);
        }
        if (at) {
          p_ = q;
          return make_string(t, TypeId::Email);
        }
      }
      return word_like(q);
    }
    if (c == '<') {
      Value v;
      if (tag(v)) return v;
    } else if (c == '$') {
      const char* e = decimal_end(start + 1, end_);
      if (e > start + 1) {
        p_ = e;
        return make_money(round_to_int64(to_double(start + 1, e) * double(kMoneyScale)));
      }
    } else if ((c == '-' || c == '+') && start + 2 < end_ && start[1] == '$') {
      // A negative amount molds as -$1.50; read it back as money rather than
      // as a word, so saved money survives a reload.
      const char* e = decimal_end(start + 2, end_);
      if (e > start + 2 && (e == end_ || is_delim(*e))) {
        p_ = e;
        double amount = to_double(start + 2, e) * double(kMoneyScale);
        return make_money(round_to_int64(c == '-' ? -amount : amount));
      }
    } else {
      Value v;
      if (number(v)) return v;
    }
    return word_like(token_end(start));
  }

  const char* next_gt(const char* from) {
    if (gt_from_ && from >= gt_from_ && (gt_found_ == end_ || gt_found_ >= from)) return gt_found_;
    const void* hit = std::memchr(from, '>', size_t(end_ - from));
    gt_from_ = from;
    gt_found_ = hit ? static_cast<const char*>(hit) : end_;
    return gt_found_;
  }

  bool tag(Value& out) {
    const char* q = p_ + 1;
    if (q >= end_ || *q == '=' || *q == '>' || is_space(*q)) return false;
    const char* gt = next_gt(q);
    if (gt >= end_) return false;
    out = make_string(std::string_view(q, size_t(gt - q)), TypeId::Tag);
    p_ = gt + 1;
    return true;
  }

  // The number rules. Answers false (p_ unchanged) for text that is word-like.
  bool number(Value& out) {
    const char* start = p_;
    const char* q = start;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (q >= end_ || !is_digit(*q)) {
      if (q + 1 < end_ && *q == '.' && is_digit(q[1])) return decimal(out, start);
      return false;
    }
    const char* r = q;
    uint64_t d = read_digits(r, end_);
    if (r < end_) {
      char c = *r;
      const char* after = r + 1;
      bool next = after < end_;
      if (c == ':') return time(out, negative, d, after);
      if ((c == '-' || c == '/') && next && is_alpha(*after)) {
        if (month_name_date(out, signed_of(d, negative), after)) return true;
      } else if ((c == '-' || c == '/') && next && is_digit(*after)) {
        if (numeric_date(out, signed_of(d, negative), after)) return true;
      } else if (c == '.') {
        const char* e = after;
        while (e < end_ && is_digit(*e)) e++;
        if (e < end_ && *e == '.') return tuple(out, signed_of(d, negative), after, e);
        return decimal(out, start);
      } else if ((c == 'e' || c == 'E') && next &&
                 (is_digit(*after) || ((*after == '+' || *after == '-') && after + 1 < end_ &&
                                       is_digit(after[1])))) {
        return decimal(out, start);
      } else if ((c == 'x' || c == 'X') && next &&
                 (is_digit(*after) || *after == '.' ||
                  ((*after == '+' || *after == '-') && after + 1 < end_ &&
                   (is_digit(after[1]) || after[1] == '.')))) {
        const char* e = decimal_end(after, end_);
        double y = e > after ? to_double(after, e) : 0.0;
        out = make_pair(signed_of(d, negative), round_to_int64(y));
        p_ = e;
        return true;
      }
    }
    out = make_integer(signed_of(d, negative));
    p_ = r;
    return true;
  }

  bool decimal(Value& out, const char* start) {
    const char* e = decimal_end(start, end_);
    out = make_decimal(to_double(start, e));
    p_ = e;
    return true;
  }

  // Hours from the token's digits, then minutes, optional seconds, optional
  // fraction, optional AM/PM. The sign covers the whole time.
  bool time(Value& out, bool negative, uint64_t hours, const char* q) {
    uint64_t minutes = read_digits(q, end_);
    uint64_t seconds = 0;
    if (q < end_ && *q == ':') {
      q++;
      seconds = read_digits(q, end_);
    }
    int64_t ns = 0;
    if (q + 1 < end_ && *q == '.' && is_digit(q[1])) ns = read_fraction(q, end_);
    if (q + 1 < end_ && (q[1] == 'm' || q[1] == 'M')) {
      if (*q == 'a' || *q == 'A') {
        if (hours == 12) hours = 0;
        q += 2;
      } else if (*q == 'p' || *q == 'P') {
        if (hours < 12) hours += 12;
        q += 2;
      }
    }
    int64_t secs = clock_seconds(hours, minutes, seconds);
    // make_time normalises: -0.5 s becomes (-1 s, 500,000,000 ns), and a
    // fraction that rounded up to 10^9 ns carries into the seconds.
    out = negative ? make_time(-secs, -ns) : make_time(secs, ns);
    p_ = q;
    return true;
  }

  bool month_name_date(Value& out, int64_t day, const char* q) {
    if (end_ - q < 3) return false;
    char m[3] = {lower(q[0]), lower(q[1]), lower(q[2])};
    int month = 0;
    for (int i = 0; i < 12 && !month; i++)
      if (std::memcmp(m, kMonthNames[i], 3) == 0) month = i + 1;
    if (!month) return false;
    q += 3;
    int64_t year = 0;
    if (q < end_ && (*q == '-' || *q == '/')) {
      q++;
      year = read_signed(q, end_);
    }
    date_tail(out, year, month, day, q);
    return true;
  }

  bool numeric_date(Value& out, int64_t year, const char* q) {
    int64_t month = signed_of(read_digits(q, end_), false);
    if (q >= end_ || *q != '-') return false;
    q++;
    int64_t day = read_signed(q, end_);
    date_tail(out, year, month, day, q);
    return true;
  }

  // The optional "/time" or "Ttime", then a "+h:mm"/"-h:mm" zone or a "Z".
  void date_tail(Value& out, int64_t year, int64_t month, int64_t day, const char* q) {
    bool has_time = false;
    int64_t secs = 0, ns = 0;
    int zone = 0;
    if (q + 1 < end_ && (*q == '/' || *q == 'T') && is_digit(q[1])) {
      q++;
      uint64_t h = read_digits(q, end_), m = 0, s = 0;
      if (q < end_ && *q == ':') { q++; m = read_digits(q, end_); }
      if (q < end_ && *q == ':') { q++; s = read_digits(q, end_); }
      if (q + 1 < end_ && *q == '.' && is_digit(q[1])) ns = read_fraction(q, end_);
      has_time = true;
      secs = clock_seconds(h, m, s);
    }
    if (q + 1 < end_ && (*q == '+' || *q == '-') && is_digit(q[1])) {
      bool west = *q == '-';
      q++;
      uint64_t zh = read_digits(q, end_), zm = 0;
      if (q < end_ && *q == ':') { q++; zm = read_digits(q, end_); }
      // The cell keeps 16 bits of zone; larger offsets saturate.
      __int128 z = __int128(zh) * 60 + zm;
      if (z > 32767) z = 32767;
      zone = west ? -int(z) : int(z);
    } else if (q < end_ && (*q == 'Z' || *q == 'z')) {
      q++;
    }
    out = make_date(days_from_civil(year, month, day), has_time, secs, ns, zone);
    p_ = q;
  }

  // q at the first component's fraction digits, e at the second dot. The
  // components after the second dot continue while a dot and a digit follow.
  bool tuple(Value& out, int64_t first, const char* q, const char* e) {
    uint8_t comps[kTupleMax] = {};
    int n = 0;
    auto add = [&](int64_t v) {
      if (n < kTupleMax) comps[n++] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
    };
    add(first);
    add(signed_of(read_digits(q, e), false));
    q = e + 1;
    add(signed_of(read_digits(q, end_), false));
    while (q + 1 < end_ && *q == '.' && is_digit(q[1])) {
      q++;
      add(signed_of(read_digits(q, end_), false));
    }
    out = make_tuple(comps, n);
    p_ = q;
    return true;
  }

  // ---- word-like tokens ----

  static bool word_start(char c) { return is_alpha(c) || c == '_'; }

  // The token is [p_, e). Cut to kWordMax characters for the analysis; the
  // cursor moves past the whole token.
  Value word_like(const char* e) {
    const char* start = p_;
    if (e == start) {                      // a stray "}"
      p_++;
      return make_none();
    }
    p_ = e;
    std::string_view t(start, std::min(size_t(e - start), kWordMax));
    TypeId kind = TypeId::Word;
    std::string_view name = t;
    auto ends_colon = [](std::string_view s) { return !s.empty() && s.back() == ':'; };
    bool plain = false;
    if (t[0] == '\'') {
      if (t.size() == 1) return make_word(TypeId::Word, intern(t));
      name = t.substr(1);
      if (ends_colon(name)) { name.remove_suffix(1); kind = TypeId::SetWord; }
      else kind = TypeId::LitWord;
    } else if (t[0] == ':') {
      if (t.size() == 1) return make_word(TypeId::Word, intern(t));
      if (t[1] == ':') {
        plain = true;
      } else {
        name = t.substr(1);
        if (ends_colon(name)) { name.remove_suffix(1); kind = TypeId::SetWord; }
        else kind = TypeId::GetWord;
      }
    } else {
      plain = true;
    }
    if (plain) {
      if (t.size() == 1) return make_word(TypeId::Word, intern(t));
      if (ends_colon(t)) {
        name = t.substr(0, t.size() - 1);
        kind = TypeId::SetWord;
      } else if (t[0] == '/' && word_start(t[1])) {
        name = t.substr(1);
        kind = TypeId::Refinement;
      }
    }
    if (!name.empty() && name[0] != '/' && name.find('/') != std::string_view::npos) {
      TypeId path = TypeId::Path;
      if (t[0] == '\'') path = TypeId::LitPath;
      else if (t[0] == ':') path = TypeId::GetPath;
      else if (ends_colon(t)) path = TypeId::SetPath;
      return make_path(path, name);
    }
    return make_word(kind, intern(name));
  }

  static Value path_element(std::string_view piece) {
    if (piece[0] == ':') return make_word(TypeId::GetWord, intern(piece.substr(1)));
    if (piece[0] == '\'') {
      if (piece.size() == 1) return make_word(TypeId::Word, intern(piece));
      return make_word(TypeId::LitWord, intern(piece.substr(1)));
    }
    const char* q = piece.data();
    const char* e = q + piece.size();
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    if (q < e && is_digit(*q)) {
      uint64_t mag = read_digits(q, e);
      if (q == e) return make_integer(signed_of(mag, negative));
    }
    return make_word(TypeId::Word, intern(piece));
  }

  static Value make_path(TypeId type, std::string_view name) {
    Series* s = series_make(SeriesKind::Values, 4);
    size_t i = 0;
    while (i <= name.size()) {
      size_t slash = name.find('/', i);
      if (slash == std::string_view::npos) slash = name.size();
      if (slash > i) series_append_value(s, path_element(name.substr(i, slash - i)));
      i = slash + 1;
    }
    return make_series(type, s, 0);
  }
};

}  // namespace

void skip_space(ScanCursor& c) {
  Scanner sc(c.p, c.end);
  sc.skip_space();
  c.p = sc.pos();
}

Value scan_value(ScanCursor& c) {
  Scanner sc(c.p, c.end);
  Value v = sc.value();
  c.p = sc.pos();
  return v;
}

Value load_text(std::string_view text, Value* header) {
  Scanner sc(text.data(), text.data() + text.size());
  return sc.load(header);
}

Value load_source(std::string_view text, const std::string& name, Value* header, SourceReport* report,
                  int first_line) {
  Recorder rec{text.data(), first_line, std::make_shared<const std::string>(name), {}, {}, false, report,
               text.data() + text.size()};
  if (report) *report = SourceReport{};
  Scanner sc(text.data(), text.data() + text.size());
  sc.record(&rec);
  return sc.load(header);
}

std::string unbalanced_warning(const std::string& name, const SourceReport& r) {
  if (!r.line) return "";
  std::string what;
  if (r.opener == '"') what = "a string is never closed";
  else if (r.opener) what = std::string("\"") + r.opener + "\" is never closed";
  else what = std::string("\"") + r.closer + "\" has no opening \"" + (r.closer == ']' ? '[' : '(') + "\"";
  return "** Warning: " + name + " line " + std::to_string(r.line) + ": " + what + "\n";
}

Value load_text_compact(std::string_view text) {
  Scanner sc(text.data(), text.data() + text.size(), 1);
  return sc.load(nullptr);
}

Value load_result(const Value& block) {
  if (is_block_like(block.type) && block.ser.s && remaining(block) == 1) return *value_at(block);
  return block;
}

}  // namespace nv
