// Fonts for window text: the font rule of a face (name, pixel size, bold,
// italic, underline), fontconfig to find a file and FreeType to render it,
// both opened with dlopen on first use, a glyph cache per font, and the
// painter that blends 8-bit glyph coverage onto a Surface. Text bytes are
// Latin-1: byte b is code point b.
//
// Without fontconfig or FreeType (or without any usable font file) a font
// still answers widths from the width model and line heights from the
// model's rule, but draws nothing; one trace line says so.
//
// While a text-run log is open (TextRunLog), every run drawn is recorded
// with its position in the log's coordinates, so layout can be checked
// without looking at glyph pixels.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
#include "core/value.h"
#include "view/surface.h"

namespace nv {

// Pixel sizes are kept within these bounds (a huge size would make glyph
// bitmaps of gigabytes).
constexpr int kMinFontPx = 6, kMaxFontPx = 1024;

// What a face asks for.
struct FontSpec {
  std::string name = "Arial";
  int px = 12;
  bool bold = false, italic = false, underline = false;
  bool operator==(const FontSpec& o) const {
    return name == o.name && px == o.px && bold == o.bold && italic == o.italic && underline == o.underline;
  }
};

// The font rule: font/size (an integer, at least 6; 12 otherwise; at most
// 1024), font/name (a string, at most 127 characters; "Arial" otherwise),
// font/style (bold, italic, underline: a word or a block of them).
FontSpec font_spec_of(const Value& face);

class Font;

// The font for a spec, opened once and kept for the life of the process.
// Never null.
Font& font_for(const FontSpec& spec);

class Font {
 public:
  const FontSpec& spec() const { return spec_; }
  // The family of the file found ("" when no file could be used).
  const std::string& family() const { return family_; }
  // True when glyphs can be drawn.
  bool drawable() const { return face_ != nullptr; }
  // Line height: cell height plus external leading, at least 6.
  int line_height() const { return line_height_; }
  // Distance from a line's top to its baseline.
  int ascent() const { return ascent_; }
  // Horizontal advance of one byte, in pixels.
  int advance(uint8_t c);
  // Sum of the advances of a run, saturating.
  int64_t width(std::string_view s);
  // Draws a run with its line top at (x, y) of `s`, cut to `clip`, blending
  // coverage in `color`; the run is recorded in the open text-run log. Runs
  // that end outside the surface are cut, never wrapped.
  void draw(const Surface& s, PixRect clip, int64_t x, int64_t y, std::string_view text, Rgb color);

  Font(const FontSpec& spec);
  ~Font();

 private:
  struct Glyph {
    bool loaded = false;
    int advance = 0, left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> coverage;   // w x h
  };
  static constexpr int kMaxCachedPx = 256;
  const Glyph& glyph(uint8_t c, bool with_coverage);
  void render(uint8_t c, Glyph& g);

  FontSpec spec_;
  std::string family_;
  void* face_ = nullptr;   // FT_Face
  int line_height_ = 14, ascent_ = 11;
  int underline_pos_ = 2, underline_thick_ = 1;   // below the baseline
  Glyph glyphs_[256];
  Glyph scratch_;   // a large glyph being drawn
};

// One text run as drawn: top-left position in the log's coordinates, the
// characters (up to the last one that starts inside the surface), and the
// font.
struct TextRun {
  int64_t x = 0, y = 0;
  std::string text;
  std::string family;   // the family of the file used, "" when none
  int px = 12;
  bool bold = false, italic = false, underline = false;
  Rgb color;
};

// Collects the runs drawn while it lives (the newest log wins; logs nest).
struct TextRunLog {
  std::vector<TextRun> runs;
  TextRunLog();
  ~TextRunLog();
  TextRunLog(const TextRunLog&) = delete;
  TextRunLog& operator=(const TextRunLog&) = delete;
};

// Moves the origin of the open log by (dx, dy) while it lives: a painter
// that draws into a buffer later placed at (dx, dy) of the window opens one.
struct TextOriginShift {
  int64_t dx, dy;
  TextOriginShift(int64_t x, int64_t y);
  ~TextOriginShift();
};

// The runs as lines of NUVIK values, one block a line:
//   [x y "text" "family" px [bold italic underline] r.g.b]
std::string format_text_runs(const std::vector<TextRun>& runs);

}  // namespace nv
