// Fonts: fontconfig finds a file for a face's font rule, FreeType renders
// its glyphs into 8-bit coverage, which is blended here. Both libraries are
// opened with dlopen the first time a font is needed, so a script that never
// draws text binds neither.
#include "view/fonts.h"
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include "core/series.h"
#include "core/symbols.h"
#include "view/face_fields.h"
#include "view/text_layout.h"

namespace nv {

namespace {

// The environment is read once, on the first call, and the answer is kept in a function-local
// static; a later change to N2_VIEW_DEBUG is not seen.
bool debug() {
  static const bool on = getenv("N2_VIEW_DEBUG") != nullptr;
  return on;
}

// ---- the libraries, resolved on first use ------------------------------------

struct FontLibs {
  // True only when both libraries opened, every pointer below resolved and both libraries
  // initialised; callers test it before touching any other member.
  bool ok = false;
  // The FreeType library handle made by init_freetype, given back by release_fonts.
  FT_Library ft = nullptr;
  FT_Error (*init_freetype)(FT_Library*) = nullptr;
  FT_Error (*new_face)(FT_Library, const char*, FT_Long, FT_Face*) = nullptr;
  FT_Error (*request_size)(FT_Face, FT_Size_Request) = nullptr;
  FT_Error (*load_char)(FT_Face, FT_ULong, FT_Int32) = nullptr;
  FT_Long (*mul_fix)(FT_Long, FT_Long) = nullptr;
  FcBool (*fc_init)() = nullptr;
  void (*fc_fini)() = nullptr;
  FT_Error (*done_face)(FT_Face) = nullptr;
  FT_Error (*done_freetype)(FT_Library) = nullptr;
  FcPattern* (*pattern_create)() = nullptr;
  FcBool (*pattern_add_string)(FcPattern*, const char*, const FcChar8*) = nullptr;
  FcBool (*pattern_add_integer)(FcPattern*, const char*, int) = nullptr;
  FcBool (*pattern_add_double)(FcPattern*, const char*, double) = nullptr;
  FcBool (*config_substitute)(FcConfig*, FcPattern*, FcMatchKind) = nullptr;
  void (*default_substitute)(FcPattern*) = nullptr;
  FcPattern* (*font_match)(FcConfig*, FcPattern*, FcResult*) = nullptr;
  FcResult (*pattern_get_string)(const FcPattern*, const char*, int, FcChar8**) = nullptr;
  FcResult (*pattern_get_integer)(const FcPattern*, const char*, int, int*) = nullptr;
  void (*pattern_destroy)(FcPattern*) = nullptr;
};

// Stores the dlsym result cast to the member's pointer type; false when the library lacks the
// symbol.
template <class F>
bool resolve(void* lib, F& fn, const char* name) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

FontLibs& libs() {
  // The lambda runs once, on the first call from any path, and its result is kept for the process.
  static FontLibs l = [] {
    FontLibs a;
    // RTLD_LOCAL keeps the libraries' symbols out of the global namespace, so they are reached
    // only through the pointers resolved here.
    void* ft = dlopen("libfreetype.so.6", RTLD_NOW | RTLD_LOCAL);
    void* fc = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
    // The && chain stops at the first missing library or symbol, leaving the later pointers null
    // and ok false.
    bool ok = ft && fc && resolve(ft, a.init_freetype, "FT_Init_FreeType") &&
              resolve(ft, a.new_face, "FT_New_Face") && resolve(ft, a.request_size, "FT_Request_Size") &&
              resolve(ft, a.load_char, "FT_Load_Char") && resolve(ft, a.mul_fix, "FT_MulFix") &&
              resolve(fc, a.fc_init, "FcInit") && resolve(fc, a.fc_fini, "FcFini") &&
              resolve(ft, a.done_face, "FT_Done_Face") && resolve(ft, a.done_freetype, "FT_Done_FreeType") && resolve(fc, a.pattern_create, "FcPatternCreate") &&
              resolve(fc, a.pattern_add_string, "FcPatternAddString") &&
              resolve(fc, a.pattern_add_integer, "FcPatternAddInteger") &&
              resolve(fc, a.pattern_add_double, "FcPatternAddDouble") &&
              resolve(fc, a.config_substitute, "FcConfigSubstitute") &&
              resolve(fc, a.default_substitute, "FcDefaultSubstitute") &&
              resolve(fc, a.font_match, "FcFontMatch") &&
              resolve(fc, a.pattern_get_string, "FcPatternGetString") &&
              resolve(fc, a.pattern_get_integer, "FcPatternGetInteger") &&
              resolve(fc, a.pattern_destroy, "FcPatternDestroy");
    // Initialisation runs only when every symbol resolved; FreeType reports success as 0.
    ok = ok && a.fc_init() && a.init_freetype(&a.ft) == 0;
    a.ok = ok;
    // Printed at most once per process, since this initialiser runs once.
    if (!ok) fprintf(stderr, "[font] fontconfig or FreeType unavailable: text is not drawn\n");
    return a;
  }();
  return l;
}

// Family names are compared without regard to case.
bool same_name(const char* a, const std::string& b) { return strcasecmp(a, b.c_str()) == 0; }

// The file fontconfig chooses for a family, weight and slant; false when
// nothing matches. With `strict`, only a face of the family asked for or of
// one of the families fontconfig substitutes for it counts (fontconfig
// otherwise answers its nearest face, which may be any face at all).
bool match_file(const std::string& family, bool bold, bool italic, int px, bool strict, std::string& file,
                int& index, std::string& found_family) {
  FontLibs& L = libs();
  FcPattern* p = L.pattern_create();
  if (!p) return false;
  L.pattern_add_string(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  L.pattern_add_integer(p, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  L.pattern_add_integer(p, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  L.pattern_add_double(p, FC_PIXEL_SIZE, px);
  // Substitution fills the pattern with the configured aliases and defaults before the family list
  // is read, so `wanted` holds the substitutes as well as the family asked for.
  L.config_substitute(nullptr, p, FcMatchPattern);
  L.default_substitute(p);
  std::vector<std::string> wanted;
  FcChar8* w = nullptr;
  // At most 64 family names are collected.
  for (int i = 0; i < 64 && L.pattern_get_string(p, FC_FAMILY, i, &w) == FcResultMatch && w; i++)
    wanted.emplace_back(reinterpret_cast<const char*>(w));
  FcResult res = FcResultNoMatch;
  FcPattern* m = L.font_match(nullptr, p, &res);
  // The strings read from `p` point into it, which is why they were copied into `wanted` before it
  // is destroyed.
  L.pattern_destroy(p);
  if (!m) return false;
  FcChar8* f = nullptr;
  FcChar8* fam = nullptr;
  bool ok = L.pattern_get_string(m, FC_FILE, 0, &f) == FcResultMatch && f;
  // A strict match is kept only when the matched face's first family equals, ignoring case, one
  // name in `wanted`.
  if (ok && strict) {
    ok = false;
    if (L.pattern_get_string(m, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
      for (const std::string& n : wanted)
        if (same_name(reinterpret_cast<const char*>(fam), n)) ok = true;
  }
  if (ok) {
    file = reinterpret_cast<const char*>(f);
    // Reset first so index has a value when the match carries no FC_INDEX.
    index = 0;
    L.pattern_get_integer(m, FC_INDEX, 0, &index);
    if (L.pattern_get_string(m, FC_FAMILY, 0, &fam) == FcResultMatch && fam)
      found_family = reinterpret_cast<const char*>(fam);
  }
  // `f` and `fam` point into `m`; they were copied into `file` and `found_family` above.
  L.pattern_destroy(m);
  return ok;
}

// Rounds a 26.6 value to whole pixels.
int px26(FT_Pos v) { return int((v + 32) >> 6); }

// A word or lit-word whose canonical symbol equals that of `name`.
bool word_named(const Value& v, const char* name) {
  return (v.type == TypeId::Word || v.type == TypeId::LitWord) && canon(v.word.sym) == canon(intern(name));
}
// A single word, or any word in a block from its current position; other types never match.
bool style_has(const Value& style, const char* name) {
  if (word_named(style, name)) return true;
  if (style.type != TypeId::Block) return false;
  for (int64_t k = 0; k < remaining(style); k++)
    if (word_named(*value_at(style, k), name)) return true;
  return false;
}

// The open logs, newest last, and the origin shift of the newest.
std::vector<TextRunLog*>& logs() {
  // TextRunLog constructors push and destructors remove; Font::draw records only into back().
  static std::vector<TextRunLog*> l;
  return l;
}
// The running sum of every live TextOriginShift, added to each recorded run's position.
int64_t g_origin_x = 0, g_origin_y = 0;

}  // namespace

// ---- the font rule ---------------------------------------------------------------

FontSpec font_spec_of(const Value& face) {
  // Defaults when the face has no font object: "Arial", 12 pixels, no style.
  FontSpec spec;
  Value font = face_get(face, face_syms().font);
  if (font.type != TypeId::Object) return spec;
  Value size = face_get(font, face_syms().size);
  if (size.type == TypeId::Integer)
    spec.px = int(std::clamp<int64_t>(size.i, kMinFontPx, kMaxFontPx));
  Value name = face_get(font, face_syms().name);
  if (name.type == TypeId::String) {
    std::string n(text_of(name));
    if (n.size() > 127) n.resize(127);
    // An empty name keeps the default "Arial".
    if (!n.empty()) spec.name = n;
  }
  static const Sym style_sym = intern("style");
  Value style = face_get(font, style_sym);
  spec.bold = style_has(style, "bold");
  spec.italic = style_has(style, "italic");
  spec.underline = style_has(style, "underline");
  return spec;
}

namespace {
// Few distinct fonts are ever asked for; a list searched linearly keeps the
// lookup cheap and the fonts in place.
std::vector<std::unique_ptr<Font>>& font_list() {
  // Allocated on the heap once; only its contents are released, by release_fonts.
  static auto* fonts = new std::vector<std::unique_ptr<Font>>();   // emptied by release_fonts
  return *fonts;
}

// At exit the fonts, FreeType and fontconfig's own tables are given back,
// so leak checkers see a clean process.
void release_fonts() {
  // The fonts go first so that each ~Font calls done_face while the FreeType library is still
  // open.
  font_list().clear();
  FontLibs& L = libs();
  if (!L.ok) return;
  L.done_freetype(L.ft);
  L.fc_fini();
}
}  // namespace

Font& font_for(const FontSpec& spec) {
  // Registers release_fonts with atexit on the first call only.
  static const bool at_exit = atexit(release_fonts) == 0;
  (void)at_exit;
  auto& fonts = font_list();
  // Lookup compares whole specs, so fonts differing only in underline are separate Font objects
  // with separate glyph caches.
  for (auto& f : fonts)
    if (f->spec() == spec) return *f;
  // Each Font is held by unique_ptr, so references already returned stay valid when the vector
  // grows.
  fonts.push_back(std::make_unique<Font>(spec));
  return *fonts.back();
}

// ---- one font --------------------------------------------------------------------

Font::Font(const FontSpec& spec) : spec_(spec) {
  // The width model stands in until a file is open.
  TextFont model;
  // Model metrics are the fallback when no face can be opened.
  model.size = spec.px;
  line_height_ = std::max<int>(6, int(model.line_height()));
  // E.g. a model line height of 15 gives an ascent of 12.
  ascent_ = line_height_ * 4 / 5;
  FontLibs& L = libs();
  // Without the libraries, face_ stays null: widths come from the model and draw records runs but
  // paints nothing.
  if (!L.ok) return;
  std::string file, family;
  int index = 0;
  FT_Face face = nullptr;
  // The family asked for or one fontconfig substitutes for it ("Arial"
  // gives Liberation Sans through its metric aliases); else a common
  // sans-serif family; else whatever fontconfig finds nearest.
  static const char* const kSans[] = {"Liberation Sans", "DejaVu Sans", "Noto Sans", "FreeSans", "Arimo",
                                      "sans-serif"};
  // Eight tries in order: the name asked for (strict), each fallback family (strict), then the
  // name asked for taking fontconfig's nearest face.
  std::vector<std::pair<std::string, bool>> tries{{spec.name, true}};
  for (const char* fam : kSans) tries.emplace_back(fam, true);
  tries.emplace_back(spec.name, false);
  for (const auto& [fam, strict] : tries) {
    if (!match_file(fam, spec.bold, spec.italic, spec.px, strict, file, index, family)) continue;
    // A file that matches but that FreeType cannot open moves on to the next try.
    if (L.new_face(L.ft, file.c_str(), index, &face) == 0) break;
    face = nullptr;
  }
  if (!face) {
    fprintf(stderr, "[font] no font file for \"%s\": text is not drawn\n", spec.name.c_str());
    return;
  }
  FT_Size_RequestRec req{};
  req.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
  // The height in 26.6 fixed point: 12 pixels is 768.
  req.height = FT_Long(spec.px) << 6;
  // On failure face_ stays null, so the font measures with the model and draws nothing.
  if (L.request_size(face, &req) != 0) {
    fprintf(stderr, "[font] cannot size \"%s\"\n", file.c_str());
    return;
  }
  face_ = face;
  family_ = family;
  const FT_Size_Metrics& m = face->size->metrics;
  // The descender is negative, so an ascender of 11 and a descender of -3 give a 14-pixel cell; a
  // height of 16 then adds 2 of leading for a line of 16.
  int cell = px26(m.ascender) - px26(m.descender);
  int leading = std::max(0, px26(m.height) - cell);
  line_height_ = std::max(6, cell + leading);
  ascent_ = px26(m.ascender);
  if (FT_IS_SCALABLE(face)) {
    // The font-unit position, negative below the baseline, is scaled to 26.6 and negated so it
    // counts pixels down from the baseline; both values are at least 1, and faces that are not
    // scalable keep the defaults 2 and 1.
    underline_pos_ = std::max(1, px26(-L.mul_fix(face->underline_position, m.y_scale)));
    underline_thick_ = std::max(1, px26(L.mul_fix(face->underline_thickness, m.y_scale)));
  }
  if (debug()) fprintf(stderr, "[font] \"%s\" %dpx -> %s\n", spec.name.c_str(), spec.px, file.c_str());
}

Font::~Font() {
  // done_face runs only for a face that was opened and sized.
  if (face_) libs().done_face(static_cast<FT_Face>(face_));
}

// Renders one glyph into `g` (its advance, bearing and coverage).
void Font::render(uint8_t c, Glyph& g) {
  TextFont model;
  model.size = spec_.px;
  // The model's advance stands when there is no face or the byte cannot be loaded, with no
  // coverage.
  g.advance = int(model.char_width(c));
  g.w = g.h = 0;
  g.coverage.clear();
  if (!face_) return;
  FT_Face face = static_cast<FT_Face>(face_);
  // The byte is passed as the character code, so Latin-1 byte b asks for code point b.
  if (libs().load_char(face, c, FT_LOAD_RENDER) != 0) return;
  FT_GlyphSlot slot = face->glyph;
  g.advance = px26(slot->advance.x);
  const FT_Bitmap& bm = slot->bitmap;
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.w = int(bm.width);
  g.h = int(bm.rows);
  // Coverage rows are packed w bytes apart, while FreeType rows are `pitch` bytes apart.
  g.coverage.assign(size_t(g.w) * size_t(g.h), 0);
  for (int y = 0; y < g.h; y++) {
    const uint8_t* src = bm.buffer + int64_t(y) * bm.pitch;
    uint8_t* dst = g.coverage.data() + size_t(y) * size_t(g.w);
    if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
      // One bit per pixel, high bit first: x = 10 reads byte 1 with mask 0x20.
      for (int x = 0; x < g.w; x++) dst[x] = (src[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
    } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      // Gray levels are stretched to 0..255: with 16 grays a source 15 becomes 255. Other pixel
      // modes leave the coverage at 0.
      int levels = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
      for (int x = 0; x < g.w; x++) dst[x] = uint8_t(levels == 255 ? src[x] : src[x] * 255 / levels);
    }
  }
}

// The cached glyph. Coverage is kept only for sizes up to kMaxCachedPx (256
// glyphs of a 1024-pixel font would hold some hundred megabytes); larger
// glyphs keep their metrics and are rendered again when drawn.
const Font::Glyph& Font::glyph(uint8_t c, bool with_coverage) {
  // One slot per byte value; each is rendered on its first request.
  Glyph& g = glyphs_[c];
  if (!g.loaded) {
    g.loaded = true;
    render(c, g);
    // Above kMaxCachedPx the metrics stay cached but the coverage is dropped.
    if (spec_.px > kMaxCachedPx) {
      g.coverage.clear();
      g.coverage.shrink_to_fit();
    }
  }
  if (!with_coverage || spec_.px <= kMaxCachedPx || !face_) return g;
  // scratch_ is reused, so the returned reference holds only until the next glyph call.
  render(c, scratch_);
  return scratch_;
}

// Widths never need coverage, so large fonts are measured without rendering again.
int Font::advance(uint8_t c) { return glyph(c, false).advance; }

int64_t Font::width(std::string_view s) {
  int64_t w = 0;
  // add_sat keeps a very long run from overflowing.
  for (unsigned char c : s) w = add_sat(w, advance(c));
  return w;
}

void Font::draw(const Surface& s, PixRect clip, int64_t x, int64_t y, std::string_view text, Rgb color) {
  if (!logs().empty()) {
    // The run as far as it can show: characters starting right of the
    // surface are not recorded (a long text in a narrow field would
    // otherwise be copied whole on every repaint).
    int right = intersect(clip, s.bounds()).x1;
    size_t n = text.size();
    int64_t pen = x;
    // Counts the characters that start left of `right`: from x = 0 with advances of 20 and right =
    // 50, the starts 0, 20 and 40 are kept and the fourth, at 60, is cut.
    for (size_t i = 0; i < text.size(); i++) {
      if (pen >= right) {
        n = i;
        break;
      }
      pen += advance(uint8_t(text[i]));
    }
    TextRun r;
    // 128-bit addition then saturation, so a shifted origin cannot overflow.
    r.x = sat64(__int128(x) + g_origin_x);
    r.y = sat64(__int128(y) + g_origin_y);
    r.text = std::string(text.substr(0, n));
    r.family = family_;
    r.px = spec_.px;
    r.bold = spec_.bold;
    r.italic = spec_.italic;
    r.underline = spec_.underline;
    r.color = color;
    logs().back()->runs.push_back(std::move(r));
  }
  clip = intersect(clip, s.bounds());
  // Runs are recorded even when nothing can be painted.
  if (clip.empty() || !face_) return;
  int64_t base = y + ascent_;
  // The line is skipped when its top is below the clip or when baseline plus line height is above
  // it.
  if (base - ascent_ >= clip.y1 || base + line_height_ <= clip.y0) return;
  int64_t pen = x;
  for (unsigned char c : text) {
    if (pen >= clip.x1) break;
    const Glyph& g = glyph(c, true);
    int64_t gx = pen + g.left, gy = base - g.top;
    // The pen moves even for glyphs skipped below, so later glyphs keep their places.
    pen += g.advance;
    if (g.w == 0 || gx >= clip.x1 || gx + g.w <= clip.x0 || gy >= clip.y1 || gy + g.h <= clip.y0) continue;
    int x0 = int(std::max<int64_t>(gx, clip.x0)), x1 = int(std::min<int64_t>(gx + g.w, clip.x1));
    int y0 = int(std::max<int64_t>(gy, clip.y0)), y1 = int(std::min<int64_t>(gy + g.h, clip.y1));
    for (int py = y0; py < y1; py++) {
      // Starts at the first visible coverage byte of the glyph's row py - gy.
      const uint8_t* cov = g.coverage.data() + size_t(py - gy) * size_t(g.w) + size_t(x0 - gx);
      // Pixels are 4 bytes wide, hence the step of 4.
      uint8_t* p = s.at(x0, py);
      for (int px = x0; px < x1; px++, p += 4, cov++)
        if (*cov) blend_coverage8(p, color, *cov);
    }
  }
  // The underline runs from x to the final pen, which stops at the first glyph starting at or past
  // the clip's right edge, and is clamped to the clip.
  if (spec_.underline) {
    // Centres the thickness on the underline position: base 20, position 2, thickness 3 gives rows
    // 21 to 23.
    int64_t uy = base + underline_pos_ - underline_thick_ / 2;
    PixRect u{int(std::clamp<int64_t>(x, clip.x0, clip.x1)), int(std::clamp<int64_t>(uy, clip.y0, clip.y1)),
              int(std::clamp<int64_t>(pen, clip.x0, clip.x1)),
              int(std::clamp<int64_t>(uy + underline_thick_, clip.y0, clip.y1))};
    fill_rect(s, u, color);
  }
}

// ---- text-run logs -----------------------------------------------------------------

TextRunLog::TextRunLog() { logs().push_back(this); }
TextRunLog::~TextRunLog() {
  auto& l = logs();
  // Searched from the newest end and only the last entry equal to this log is removed, so logs
  // destroyed out of order are still taken out.
  for (size_t k = l.size(); k > 0; k--)
    if (l[k - 1] == this) {
      l.erase(l.begin() + int64_t(k - 1));
      break;
    }
}

TextOriginShift::TextOriginShift(int64_t x, int64_t y) : dx(x), dy(y) {
  // Shifts add up while nested; the destructor subtracts the same amounts.
  g_origin_x = sat64(__int128(g_origin_x) + dx);
  g_origin_y = sat64(__int128(g_origin_y) + dy);
}
TextOriginShift::~TextOriginShift() {
  g_origin_x = sat64(__int128(g_origin_x) - dx);
  g_origin_y = sat64(__int128(g_origin_y) - dy);
}

namespace {
void quote(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    // `"` and `^` are written with a leading `^`; bytes outside 32..126 as `^(XX)` in upper-case
    // hex, so byte 10 gives ^(0A) and 0xE9 gives ^(E9).
    if (c == '"' || c == '^') {
      out += '^';
      out += char(c);
    } else if (c < 32 || c > 126) {
      char buf[8];
      snprintf(buf, sizeof buf, "^(%02X)", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  out += '"';
}
}  // namespace

std::string format_text_runs(const std::vector<TextRun>& runs) {
  std::string out;
  for (const TextRun& r : runs) {
    // E.g. a bold black 12-pixel run "Hi" at (5, 7) in DejaVu Sans gives [5 7 "Hi" "DejaVu Sans"
    // 12 [bold] 0.0.0].
    out += "[" + std::to_string(r.x) + " " + std::to_string(r.y) + " ";
    quote(out, r.text);
    out += " ";
    quote(out, r.family);
    out += " " + std::to_string(r.px) + " [";
    std::string st;
    if (r.bold) st += " bold";
    if (r.italic) st += " italic";
    if (r.underline) st += " underline";
    // Drops the leading space; a run with no style gives [].
    out += st.empty() ? "" : st.substr(1);
    out += "] " + std::to_string(r.color.r) + "." + std::to_string(r.color.g) + "." + std::to_string(r.color.b) +
           "]\n";
  }
  return out;
}

}  // namespace nv
