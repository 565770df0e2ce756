// The width model and the four text-layout questions. Sizes are clamped far
// above any real font and sums saturate, so no input can wrap a width into a
// negative number or a line height into 0.
#include "view/text_layout.h"
#include <algorithm>
#include <cctype>
#include "core/series.h"
#include "view/face_fields.h"

namespace nv {

namespace {

// Widths of the codes 32..126 in twelfths (sizes below 20) and in
// twenty-fourths (sizes 20 and above).
constexpr uint8_t kSmall[95] = {
    5, 5, 6, 9, 9, 13, 10, 4, 6, 6, 7, 9, 5, 6, 5, 5,         // 32-47
    9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 5, 5, 9, 9, 9, 9,           // 48-63
    14, 10, 10, 11, 11, 10, 9, 11, 11, 5, 8, 10, 9, 12, 11, 11,  // 64-79
    10, 11, 11, 10, 9, 11, 10, 13, 10, 10, 9, 5, 5, 5, 8, 9,  // 80-95
    6, 9, 9, 8, 9, 9, 5, 9, 9, 5, 5, 8, 5, 12, 9, 9,          // 96-111
    9, 9, 6, 8, 5, 9, 8, 11, 8, 8, 8, 6, 5, 6, 9};            // 112-126
constexpr uint8_t kLarge[95] = {
    9, 10, 13, 15, 15, 23, 19, 8, 10, 10, 11, 16, 9, 10, 9, 9,
    15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 10, 10, 16, 16, 16, 17,
    25, 19, 19, 19, 19, 18, 17, 21, 19, 9, 15, 19, 17, 22, 19, 21,
    18, 21, 19, 18, 17, 19, 18, 25, 18, 18, 17, 10, 9, 10, 16, 15,
    10, 15, 17, 15, 17, 15, 10, 17, 17, 9, 9, 15, 9, 23, 17, 17,
    17, 17, 11, 15, 10, 17, 15, 21, 15, 15, 14, 11, 9, 11, 16};

// Every byte's width for one font, computed once per question.
struct Widths {
  int64_t w[256];
  explicit Widths(const TextFont& f) {
    for (int c = 0; c < 256; c++) w[c] = f.char_width(uint8_t(c));
  }
  int64_t operator[](char c) const { return w[uint8_t(c)]; }
};

bool contains_nocase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); i++) {
    size_t k = 0;
    while (k < needle.size() && std::tolower(uint8_t(hay[i + k])) == needle[k]) k++;
    if (k == needle.size()) return true;
  }
  return false;
}

inline int64_t mul_sat(int64_t a, int64_t b) { return sat64(__int128(a) * b); }

// The text origin: para/origin plus font/offset, each 0x0 when absent.
void text_origin(const Value& face, int64_t& ox, int64_t& oy) {
  const FaceSyms& fs = face_syms();
  int64_t ax = 0, ay = 0, bx = 0, by = 0;
  get_pair(face_get(face_get(face, fs.para), fs.origin), ax, ay);
  get_pair(face_get(face_get(face, fs.font), fs.offset), bx, by);
  ox = sat64(__int128(ax) + bx);
  oy = sat64(__int128(ay) + by);
}

// The face's text when it is a string!, else false.
bool face_text(const Value& face, Value& text) {
  text = face_get(face, face_syms().text);
  return text.type == TypeId::String;
}

// A position given as a string! of the same series or a 1-based integer,
// counted from the text's own position; false for anything else.
bool text_position(const Value& text, const Value& pos, int64_t& k) {
  if (pos.type == TypeId::String && pos.ser.s == text.ser.s) {
    k = clamped_index(pos) - clamped_index(text);
    return true;
  }
  if (pos.type == TypeId::Integer) {
    k = pos.i == INT64_MIN ? INT64_MIN : pos.i - 1;
    return true;
  }
  return false;
}

}  // namespace

// ---- the width model ---------------------------------------------------------------

int64_t TextFont::char_width(uint8_t c) const {
  if (mono) return (7 * size + 6) / 12;
  bool known = c >= 32 && c <= 126;
  if (size < 20) return ((known ? kSmall[c - 32] : 6) * size + 6) / 12;
  return ((known ? kLarge[c - 32] : 14) * size + 12) / 24;
}

int64_t TextFont::line_height() const {
  return size < 20 ? (14 * size + 6) / 12 : (27 * size + 12) / 24;
}

int64_t TextFont::run_width(std::string_view s) const {
  if (s.empty()) return 0;
  int64_t sum = char_width(uint8_t(s[0]));
  for (size_t i = 1; i < s.size(); i++) sum = add_sat(sum, std::max<int64_t>(char_width(uint8_t(s[i])) - 2, 0));
  return sum;
}

TextFont face_font(const Value& face) {
  const FaceSyms& fs = face_syms();
  TextFont f;
  Value font = face_get(face, fs.font);
  if (font.type != TypeId::Object) return f;
  Value size = face_get(font, fs.size);
  if (size.type == TypeId::Integer && size.i > 0) f.size = std::min(size.i, kMaxFontSize);
  Value name = face_get(font, fs.name);
  if (name.type == TypeId::String) {
    std::string_view n = text_of(name);
    f.mono = contains_nocase(n, "courier") || contains_nocase(n, "fixed") || contains_nocase(n, "mono");
  }
  return f;
}

// ---- size-text -----------------------------------------------------------------------

Value size_text(const Value& face) {
  const FaceSyms& fs = face_syms();
  TextFont font = face_font(face);
  Widths wd(font);
  int64_t L = font.line_height();
  Value text;
  if (!face_text(face, text)) return make_pair(0, L);

  Value para = face_get(face, fs.para);
  bool wrap = false;
  int64_t wrap_w = 0, sx, sy;
  if (para.type == TypeId::Object) {
    Value w = face_get(para, fs.wrap);
    if (w.type == TypeId::Logic && w.flag && get_pair(face_get(face, fs.size), sx, sy) && sx > 8) {
      int64_t ox = 0, oy = 0, mx = 0, my = 0;
      get_pair(face_get(para, fs.origin), ox, oy);
      get_pair(face_get(para, fs.margin), mx, my);
      wrap = true;
      wrap_w = std::max<int64_t>(sat64(__int128(sx) - ox - mx), 16);
    }
  }
  int64_t T = 40;
  Value tabs = face_get(para, fs.tabs);
  if (tabs.type == TypeId::Integer && tabs.i > 0) T = tabs.i;

  // The backward search for a space at a break looks at every character
  // before the current one in the whole string, its part before the text's
  // own position included. The last space seen and the full widths after it
  // are kept as the walk goes, so each break costs nothing extra.
  std::string_view all = text.ser.s->view(0);
  int64_t from = clamped_index(text);
  int64_t last_space = -1, after_space = 0;
  for (int64_t j = 0; j < from; j++) {
    if (all[size_t(j)] == ' ') last_space = j, after_space = 0;
    else after_space = add_sat(after_space, wd[all[size_t(j)]]);
  }
  int64_t t = 0, u = 0, n = 1;
  for (int64_t j = from; j < int64_t(all.size()); j++) {
    char c = all[size_t(j)];
    if (c == '\n') {
      u = std::max(u, t);
      n++;
      t = 0;
    } else if (c == '\t') {
      t = sat64((__int128(t) / T + 1) * T);   // the next tab stop, computed once
    } else {
      int64_t cw = wd[c];
      if (t <= 0) {
        t += cw;
      } else {
        int64_t c2 = std::max<int64_t>(cw - 2, 0);
        int64_t nt = add_sat(t, c2);
        if (wrap && nt > wrap_w) {
          if (last_space >= 0 && last_space != j - 1) u = std::max(u, t - after_space);
          else u = std::max(u, t);
          n++;
          t = c2;
        } else {
          t = nt;
        }
      }
    }
    if (c == ' ') last_space = j, after_space = 0;
    else after_space = add_sat(after_space, wd[c]);
  }
  return make_pair(std::max(t, u), mul_sat(L, n));
}

// ---- caret-to-offset -----------------------------------------------------------------

Value caret_to_offset(const Value& face, const Value& pos) {
  Value text;
  if (!face_text(face, text)) return make_pair(0, 0);
  int64_t ox, oy;
  text_origin(face, ox, oy);
  int64_t k;
  if (!text_position(text, pos, k)) return make_pair(ox, oy);
  std::string_view s = text_of(text);
  k = std::clamp<int64_t>(k, 0, int64_t(s.size()));
  TextFont font = face_font(face);
  Widths wd(font);
  int64_t lines = 0, x = 0;
  for (int64_t i = 0; i < k; i++) {
    if (s[size_t(i)] == '\n') lines++, x = 0;
    else x = add_sat(x, wd[s[size_t(i)]]);
  }
  return make_pair(sat64(__int128(x) + ox), sat64(__int128(mul_sat(lines, font.line_height())) + oy));
}

// ---- offset-to-caret -----------------------------------------------------------------

Value offset_to_caret(const Value& face, const Value& point) {
  Value text;
  if (!face_text(face, text)) return face.type == TypeId::Object ? text : make_none();
  int64_t px = 0, py = 0;
  get_pair(point, px, py);
  int64_t ox, oy;
  text_origin(face, ox, oy);
  TextFont font = face_font(face);
  Widths wd(font);
  __int128 dy = __int128(py) - oy;
  int64_t line = dy <= 0 ? 0 : sat64(dy / font.line_height());
  std::string_view s = text_of(text);
  int64_t n = int64_t(s.size()), i = 0;
  // i: just after the last line feed passed (the last line's start when
  // the text has fewer lines).
  for (int64_t k = 0, passed = 0; k < n && passed < line; k++)
    if (s[size_t(k)] == '\n') passed++, i = k + 1;
  __int128 limit = __int128(px) - ox;
  __int128 sum = 0;
  for (; i < n && s[size_t(i)] != '\n'; i++) {
    int64_t c = wd[s[size_t(i)]];
    if (sum + c / 2 > limit) break;
    sum += c;
  }
  return make_series(text.type, text.ser.s, clamped_index(text) + i);
}

// ---- textinfo ------------------------------------------------------------------------

Value textinfo(const Value& face, const Value& line_info, const Value& line) {
  Value text;
  if (!face_text(face, text) || line_info.type != TypeId::Object) return make_none();
  std::string_view s = text_of(text);
  int64_t n = int64_t(s.size());
  // The wanted line: after n line feeds, or (a position in the text) the
  // line that holds that position; anything else is the first line.
  int64_t want = 0;
  if (line.type == TypeId::Integer) {
    want = std::max<int64_t>(line.i, 0);
  } else if (line.type == TypeId::String && line.ser.s == text.ser.s) {
    int64_t p = std::clamp<int64_t>(clamped_index(line) - clamped_index(text), 0, n);
    want = int64_t(std::count(s.begin(), s.begin() + p, '\n'));
  }
  int64_t start = 0;
  for (int64_t i = 0, passed = 0; i < n && passed < want; i++)
    if (s[size_t(i)] == '\n') passed++, start = i + 1;
  // Fewer lines than wanted: the loop stopped at the last line's start.
  int64_t end = start;
  while (end < n && s[size_t(end)] != '\n') end++;
  TextFont font = face_font(face);
  Widths wd(font);
  int64_t width = 0;
  for (int64_t i = start; i < end; i++) width = add_sat(width, wd[s[size_t(i)]]);
  int64_t ox, oy;
  text_origin(face, ox, oy);
  const FaceSyms& fs = face_syms();
  face_set(line_info, fs.start, make_series(text.type, text.ser.s, clamped_index(text) + start));
  face_set(line_info, fs.num_chars, make_integer(end - start));
  face_set(line_info, fs.offset, make_pair(ox, oy));
  face_set(line_info, fs.size, make_pair(width, font.line_height()));
  return make_none();
}

}  // namespace nv
