// Canvas text and button text. Line breaking and alignment measure with the
// width model (text_layout.h); only the line height and the glyphs come from
// the face's font.
#include "view/face_text.h"
#include <algorithm>
#include <string>
#include <vector>
#include "core/series.h"
#include "core/symbols.h"
#include "syntax/mold.h"
#include "view/face_fields.h"
#include "view/fonts.h"
#include "view/text_layout.h"

namespace nv {

namespace {

// Spaces a tab adds to the characters drawn at most; the width it adds is
// kept exactly (a huge `tabs` would otherwise make millions of spaces).
constexpr int64_t kMaxTabSpaces = 16384;

struct Line {
  std::string text;
  int64_t width = 0;   // run measure, including spaces not kept in `text`
};

struct Layout {
  TextFont model;
  int64_t n = 8;          // usable width
  int64_t tabs = 40;
  bool wrap = false;
  int64_t space = 4;      // X
  std::vector<Line> lines;

  int64_t tracked(uint8_t c) const { return std::max<int64_t>(model.char_width(c) - 2, 0); }

  // Measure of `s` as a run: first character in full, the rest tracked.
  int64_t measure(std::string_view s) const { return model.run_width(s); }

  // One paragraph (no line feeds): tabs expanded, then cut into lines.
  void paragraph(std::string_view p) {
    std::string chars;
    int64_t sum = 0, extra = 0;   // extra: width of spaces not kept
    for (unsigned char c : p) {
      if (c != '\t') {
        chars += char(c);
        sum = add_sat(sum, model.char_width(c));
        continue;
      }
      int64_t target = sat64((__int128(sum / tabs) + 1) * tabs);
      int64_t count = sum >= target ? 0 : sat64((__int128(target) - sum + space - 1) / space);
      int64_t keep = std::min(count, kMaxTabSpaces);
      if (wrap && tracked(' ') > 0) keep = std::min(keep, n / tracked(' ') + 2);
      chars.append(size_t(keep), ' ');
      // Spaces left out: each would add its tracked width (the first of a
      // line its full width, when nothing precedes it).
      if (count > keep) {
        int64_t per = (keep == 0 && chars.size() == 0) ? model.char_width(' ') : tracked(' ');
        extra = add_sat(extra, sat64(__int128(count - keep) * per));
      }
      sum = sat64(__int128(sum) + __int128(count) * space);
    }
    if (!wrap) {
      lines.push_back({chars, add_sat(measure(chars), extra)});
      return;
    }
    size_t i = 0, len = chars.size();
    bool first = true;
    while (i < len || first) {
      first = false;
      size_t start = i;
      int64_t m = 0;
      size_t last_space = std::string::npos;
      size_t end = len;
      size_t next = len;
      for (size_t k = start; k < len; k++) {
        uint8_t c = uint8_t(chars[k]);
        int64_t add = k == start ? model.char_width(c) : tracked(c);
        if (add_sat(m, add) > n) {
          if (last_space != std::string::npos) {
            end = last_space;
            next = last_space + 1;
          } else if (k == start) {
            end = next = k + 1;   // one character wider than the line
          } else {
            end = next = k;
          }
          break;
        }
        m = add_sat(m, add);
        if (c == ' ' && k > start) last_space = k;
      }
      std::string_view line(chars.data() + start, end - start);
      lines.push_back({std::string(line), measure(line)});
      i = next;
      if (i < len && next != len)
        while (i < len && chars[i] == ' ') i++;   // spaces at the start of the next line
      if (i >= len) break;
    }
  }
};

}  // namespace

std::string face_text_of(const Value& face) {
  Value t = face_get(face, face_syms().text);
  if (t.type == TypeId::None || t.type == TypeId::Unset) return "";
  if (is_text(t.type)) return std::string(text_of(t));
  std::string s = form_text(t);
  if (s.size() > 511) s.resize(511);
  return s;
}

void paint_canvas_text(const Surface& s, PixRect clip, int64_t x0, int64_t y0, const Value& face, int64_t w,
                       int64_t h) {
  std::string text = face_text_of(face);
  if (text.empty()) return;
  const FaceSyms& fs = face_syms();
  static const Sym align_sym = intern("align"), valign_sym = intern("valign"), shadow_sym = intern("shadow");
  Value font = face_get(face, fs.font);
  Value para = face_get(face, fs.para);
  Rgb color{0, 0, 0};
  bool center = false, right = false, middle = false, bottom = false;
  int64_t sx = 0, sy = 0;
  if (font.type == TypeId::Object) {
    color = color_of(face_get(font, fs.color), color);
    Value a = face_get(font, align_sym), va = face_get(font, valign_sym);
    auto is = [](const Value& v, const char* name) {
      return v.type == TypeId::Word && canon(v.word.sym) == canon(intern(name));
    };
    center = is(a, "center");
    right = is(a, "right");
    middle = is(va, "middle");
    bottom = is(va, "bottom");
    get_pair(face_get(font, shadow_sym), sx, sy);
  }
  int64_t ox = 0, oy = 0, mx = 0, my = 0;
  Layout lay;
  lay.model = face_font(face);
  if (para.type == TypeId::Object) {
    ox = oy = mx = my = 2;
    get_pair(face_get(para, fs.origin), ox, oy);
    get_pair(face_get(para, fs.margin), mx, my);
    Value tabs = face_get(para, fs.tabs);
    if (tabs.type == TypeId::Integer && tabs.i > 0) lay.tabs = tabs.i;
    Value wrap = face_get(para, fs.wrap);
    lay.wrap = !(wrap.type == TypeId::Logic && wrap.i == 0);   // wraps unless wrap? is false
  }
  Font& f = font_for(font_spec_of(face));
  lay.n = std::max<int64_t>(8, sat64(__int128(w) - ox - mx));
  int64_t x1 = lay.model.char_width(' ');
  lay.space = x1 >= 1 ? x1 : 4;
  size_t p = 0;
  for (;;) {
    size_t lf = text.find('\n', p);
    lay.paragraph(std::string_view(text).substr(p, lf == std::string::npos ? std::string::npos : lf - p));
    if (lf == std::string::npos) break;
    p = lf + 1;
  }
  int64_t lh = f.line_height();
  int64_t total = sat64(__int128(lh) * int64_t(lay.lines.size()));
  int64_t y = oy;
  if (middle) y = std::max<int64_t>(oy, sat64((__int128(h) - oy - my - total) / 2 + oy));
  else if (bottom) y = std::max<int64_t>(oy, sat64(__int128(h) - my - total));
  Rgb shadow{uint8_t(color.r / 4), uint8_t(color.g / 4), uint8_t(color.b / 4)};
  for (const Line& line : lay.lines) {
    if (y >= h) break;   // below the face: nothing more shows
    int64_t x = ox;
    if (center) x = sat64(__int128(ox) + (__int128(lay.n) - line.width) / 2);
    else if (right) x = sat64(__int128(ox) + lay.n - line.width);
    int64_t px = sat64(__int128(x0) + x), py = sat64(__int128(y0) + y);
    if (sx != 0 || sy != 0) f.draw(s, clip, sat64(__int128(px) + sx), sat64(__int128(py) + sy), line.text, shadow);
    f.draw(s, clip, px, py, line.text, color);
    y = add_sat(y, lh);
  }
}

void paint_button_text(const Surface& s, PixRect r, const Value& face, Rgb color) {
  std::string text = face_text_of(face);
  if (text.empty()) return;
  PixRect in{r.x0 + 3, r.y0 + 1, r.x1 - 3, r.y1 - 1};
  if (in.empty()) return;
  Font& f = font_for(font_spec_of(face));
  int64_t tw = f.width(text);
  int64_t x = in.x0 + (int64_t(in.x1 - in.x0) - tw) / 2;
  int64_t y = in.y0 + (int64_t(in.y1 - in.y0) - f.line_height()) / 2;
  f.draw(s, in, x, y, text, color);
}

}  // namespace nv
