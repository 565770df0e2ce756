// Fields, areas, check boxes and radio buttons, drawn and edited by Vora
// itself. Text positions are byte positions in Latin-1 text; widths are the
// font's glyph advances, so the caret sits where the glyphs are drawn.
#include "view/controls.h"
#include <algorithm>
#include "view/face_fields.h"
#include "view/face_text.h"
#include "view/fonts.h"

namespace nv {

namespace {

// Also the floor of a field's top offset in geometry, which uses kPad - 1 there so a short field
// still shows its text.
constexpr int kPad = 3;          // between the frame and the text
constexpr int kBarWidth = 16;    // an area's scroll bar
// Colours for the parts the editor and toggles paint themselves; the text colour comes from the
// face instead (text_color).
const Rgb kFrame{110, 120, 130}, kWell{255, 255, 255}, kSelection{51, 153, 255}, kSelText{255, 255, 255},
    kTrack{230, 230, 230}, kThumb{160, 165, 170};

// Reads the face's font, then that font's colour, with black as the fallback passed to color_of.
Rgb text_color(const Value& face) {
  return color_of(face_get(face_get(face, face_syms().font), face_syms().color), Rgb{0, 0, 0});
}

// Ctrl+Left and Ctrl+Right split words on these three; unlike char_class, a line feed counts as a
// space here.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// What a double click takes together: letters and digits (Latin-1 letters
// too) and '_'; spaces and tabs; every other sign. A line feed is none.
int char_class(unsigned char c) {
  // Class 1: spaces and tabs run together, so a double click on blanks selects the whole run of
  // blanks.
  if (c == ' ' || c == '\t') return 1;
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return 0;
  // Latin-1 letters: every byte from 0xC0 up except the two excluded here.
  if (c >= 0xC0 && c != 0xD7 && c != 0xF7) return 0;
  // Three more bytes in the lower half that count as letters.
  if (c == 0xAA || c == 0xB5 || c == 0xBA) return 0;
  return 2;
}

// A one-pixel outline on the inside edge of r, drawn as four strips (top, bottom, left, right);
// the corners are covered twice.
void frame_rect(const Surface& s, PixRect r, Rgb c) {
  fill_rect(s, {r.x0, r.y0, r.x1, r.y0 + 1}, c);
  fill_rect(s, {r.x0, r.y1 - 1, r.x1, r.y1}, c);
  fill_rect(s, {r.x0, r.y0, r.x0 + 1, r.y1}, c);
  fill_rect(s, {r.x1 - 1, r.y0, r.x1, r.y1}, c);
}

}  // namespace

// ---- text editor: state ------------------------------------------------------

void TextEditor::set_text(std::string_view t) {
  // Loading text is not an edit, so the modified mark is cleared; caret, anchor, scroll and goal
  // column all go back to the start.
  text_.assign(t);
  modified_ = false;
  caret_ = anchor_ = 0;
  scroll_x_ = scroll_y_ = 0;
  goal_x_ = -1;
  // Forces the area's wrap to be recomputed on the next layout call, whatever the width.
  layout_dirty_ = true;
}

void TextEditor::replace_selection(std::string_view t) {
  // a and b are the selection's ends in text order, whichever of caret and anchor comes first.
  size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  // An empty insert into an empty selection changes nothing, so the modified mark and the layout
  // stay as they are.
  if (a == b && t.empty()) return;
  text_.replace(a, b - a, t);
  // The caret collapses just after the inserted text: "abcd" with [1, 3) replaced by "XY" gives
  // "aXYd" and the caret at 3.
  caret_ = anchor_ = a + t.size();
  modified_ = true;
  layout_dirty_ = true;
}

void TextEditor::move_to(size_t pos, bool extend) {
  // Clamped to the text's length, so callers may pass caret_ + 1 at the end of the text.
  caret_ = std::min(pos, text_.size());
  if (!extend) anchor_ = caret_;
}

TextEditor::Geometry TextEditor::geometry(Font& f, PixRect r) const {
  Geometry g;
  g.line_h = f.line_height();
  // The text rectangle is r shrunk by kPad on every side; areas and fields then adjust it below.
  g.inner = {r.x0 + kPad, r.y0 + kPad, r.x1 - kPad, r.y1 - kPad};
  if (multiline_) {
    // The bar sits inside the one-pixel frame on the right, kBarWidth wide; the text stops one
    // pixel left of it.
    g.bar = {r.x1 - 1 - kBarWidth, r.y0 + 1, r.x1 - 1, r.y1 - 1};
    g.inner.x1 = g.bar.x0 - 1;
  } else {
    // A single line sits in the middle of the field.
    int h = r.y1 - r.y0;
    // Centred vertically but never nearer the top than kPad - 1: with h = 24 and line_h = 14 the
    // offset is max(2, 5) = 5.
    g.inner.y0 = r.y0 + std::max(kPad - 1, (h - g.line_h) / 2);
    g.inner.y1 = std::max(g.inner.y0 + 1, r.y1 - kPad + 1);
  }
  // The text rectangle is kept at least one pixel wide and tall, so later widths, page sizes and
  // clamps never see an empty rectangle.
  if (g.inner.x1 <= g.inner.x0) g.inner.x1 = g.inner.x0 + 1;
  if (g.inner.y1 <= g.inner.y0) g.inner.y1 = g.inner.y0 + 1;
  return g;
}

// Wraps the area's text at `width`: a line ends after the last space that
// fits, else before the character that does not fit (at least one
// character a line), and after every line feed.
void TextEditor::layout(Font& f, int width) {
  // A field never wraps: starts_ keeps its single entry 0.
  if (!multiline_) return;
  // The wrap is cached and only rebuilt when the text changed or the width or font differs from
  // the last layout.
  if (!layout_dirty_ && layout_w_ == width && layout_font_ == &f) return;
  layout_dirty_ = false;
  layout_w_ = width;
  layout_font_ = &f;
  starts_.assign(1, 0);
  size_t n = text_.size(), start = 0;
  int64_t x = 0;
  size_t after_space = std::string::npos;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = uint8_t(text_[i]);
    // A line feed ends the line with no advance of its own; the next line starts just after it.
    if (c == '\n') {
      start = i + 1;
      starts_.push_back(start);
      x = 0;
      after_space = std::string::npos;
      continue;
    }
    int64_t a = f.advance(c);
    // A character wraps when it would pass the width, unless it is the line's first (one character
    // a line at least) or a space (spaces may hang past the edge).
    if (x + a > width && i > start && c != ' ') {
      // The break goes after the last space on this line when there is one, else before this
      // character.
      size_t cut = after_space != std::string::npos && after_space > start ? after_space : i;
      starts_.push_back(cut);
      start = cut;
      x = 0;
      // x restarts as the width carried to the new line, cut up to i. Width 45, every advance 10,
      // "ab cd": 'd' would reach 50, so the cut is 3 and x becomes 10 for "c", then 20 after 'd'.
      for (size_t k = cut; k < i; k++) x += f.advance(uint8_t(text_[k]));
      after_space = std::string::npos;
    }
    x += a;
    if (c == ' ') after_space = i + 1;
  }
}

size_t TextEditor::line_of(size_t pos) const {
  if (!multiline_) return 0;
  // upper_bound finds the first line start past pos; the line before it holds pos. A pos equal to
  // a wrap start belongs to the later line, and starts_[0] = 0 keeps the result at 0 or more.
  auto it = std::upper_bound(starts_.begin(), starts_.end(), pos);
  return size_t(it - starts_.begin()) - 1;
}

size_t TextEditor::line_end(size_t line) const {
  // A field, or an area's last line, ends at the end of the text.
  if (!multiline_ || line + 1 >= starts_.size()) return text_.size();
  size_t end = starts_[line + 1];
  // A line that ends in a line feed, or wraps after a space, ends before that character, so End
  // and clicks past the text stop in front of it.
  if (end > starts_[line] && (text_[end - 1] == '\n' || text_[end - 1] == ' ')) end--;
  return end;
}

int64_t TextEditor::x_in_line(Font& f, size_t line, size_t pos) const {
  size_t start = multiline_ ? starts_[line] : 0;
  // Positions before the line's start give 0; otherwise the width of the glyphs from the line's
  // start up to pos.
  if (pos < start) return 0;
  return f.width(std::string_view(text_).substr(start, pos - start));
}

size_t TextEditor::pos_at(Font& f, const Geometry& g, int x, int y, bool nearest) {
  size_t line = 0;
  if (multiline_) {
    int64_t ly = (int64_t(y) - g.inner.y0 + scroll_y_);
    line = ly <= 0 ? 0 : size_t(std::min<int64_t>(ly / g.line_h, int64_t(starts_.size()) - 1));
  }
  // The pointer's x measured from the line's first glyph, scroll included.
  int64_t want = int64_t(x) - g.inner.x0 + scroll_x_;
  size_t start = multiline_ ? starts_[line] : 0, end = line_end(line);
  int64_t s = 0;
  for (size_t i = start; i < end; i++) {
    int a = f.advance(uint8_t(text_[i]));
    // Advances 8, want 5: with nearest, char 0 tests 4 >= 5 (no) and char 1 tests 12 >= 5, giving
    // position 1 (the caret after char 0); without it, char 0 tests 7 >= 5 and gives 0, the
    // character under the pointer.
    if ((nearest ? s + a / 2 : s + a - 1) >= want) return i;
    s += a;
  }
  // A pointer past the line's last glyph gives the line's end.
  return end;
}

void TextEditor::keep_caret_visible(Font& f, const Geometry& g) {
  int iw = g.inner.x1 - g.inner.x0, ih = g.inner.y1 - g.inner.y0;
  if (multiline_) {
    // line_of needs the wrap for the current width, so the layout is brought up to date first.
    layout(f, iw);
    int64_t top = int64_t(line_of(caret_)) * g.line_h;
    if (top < scroll_y_) scroll_y_ = top;
    // Scrolls just enough that the caret's whole line fits in the view, above or below.
    if (top + g.line_h > scroll_y_ + ih) scroll_y_ = top + g.line_h - ih;
    int64_t content = int64_t(starts_.size()) * g.line_h;
    // No scrolling past the last line; content shorter than the view gives 0.
    scroll_y_ = std::clamp<int64_t>(scroll_y_, 0, std::max<int64_t>(0, content - ih));
  } else {
    int64_t cx = x_in_line(f, 0, caret_);
    if (cx < scroll_x_) scroll_x_ = cx;
    // The caret is a one-pixel column, so it must lie within [scroll_x_, scroll_x_ + iw - 1].
    if (cx > scroll_x_ + iw - 1) scroll_x_ = cx - iw + 1;
    int64_t total = f.width(text_);
    // The maximum total - iw + 1 leaves room for the caret after the last glyph.
    scroll_x_ = std::clamp<int64_t>(scroll_x_, 0, std::max<int64_t>(0, total - iw + 1));
  }
}

// ---- text editor: input ----------------------------------------------------------

void TextEditor::type(std::string_view t, const Value& face, PixRect r) {
  std::string keep;
  for (unsigned char c : t)
    if (c >= 32 || (multiline_ && c == '\t')) keep += char(c);
  if (keep.empty()) return;
  replace_selection(keep);
  // Typing ends a run of vertical moves, so the remembered column is dropped.
  goal_x_ = -1;
  Font& f = font_for(font_spec_of(face));
  keep_caret_visible(f, geometry(f, r));
}

bool TextEditor::key(int code, KeyMods mods, WindowSystem& ws, const Value& face, PixRect r) {
  Font& f = font_for(font_spec_of(face));
  Geometry g = geometry(f, r);
  // line_of and starts_ below need the wrap for the current width.
  layout(f, g.inner.x1 - g.inner.x0);
  bool shift = mods.shift;
  size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  bool vertical = false;
  if (mods.control) {
    switch (code) {
      case 'A':
        anchor_ = 0;
        caret_ = text_.size();
        // Select all returns at once, without scrolling to the caret.
        return true;
      case 'C':
        if (a < b) ws.set_clipboard(text_.substr(a, b - a));
        // Copying changes nothing, so the answer is false.
        return false;
      case 'X':
        if (a == b) return false;
        ws.set_clipboard(text_.substr(a, b - a));
        replace_selection("");
        break;
      case 'V': {
        // Pasted text is filtered as typing is, but an area keeps line feeds too; when everything
        // is dropped, a selection is still deleted.
        std::string clip = ws.clipboard(), keep;
        for (unsigned char c : clip)
          if (c >= 32 || (multiline_ && (c == '\n' || c == '\t'))) keep += char(c);
        replace_selection(keep);
        break;
      }
      case kKeyHome:
        move_to(0, shift);
        break;
      case kKeyEnd:
        move_to(text_.size(), shift);
        break;
      case kKeyLeft: {
        // To the start of this word, or of the one before.
        size_t p = caret_;
        while (p > 0 && is_space(text_[p - 1])) p--;
        while (p > 0 && !is_space(text_[p - 1])) p--;
        move_to(p, shift);
        break;
      }
      case kKeyRight: {
        // Past this word and the spaces after it.
        size_t p = caret_, n = text_.size();
        while (p < n && !is_space(text_[p])) p++;
        while (p < n && is_space(text_[p])) p++;
        move_to(p, shift);
        break;
      }
      default:
        return false;
    }
  } else {
    size_t line = line_of(caret_);
    // The lines that fit in the view, at least one, for Page Up and Page Down.
    int page = std::max(1, (g.inner.y1 - g.inner.y0) / g.line_h);
    switch (code) {
      case kKeyLeft:
        // An arrow without Shift on a selection collapses it to that end instead of moving one
        // character.
        if (a < b && !shift) move_to(a, false);
        else move_to(caret_ > 0 ? caret_ - 1 : 0, shift);
        break;
      case kKeyRight:
        if (a < b && !shift) move_to(b, false);
        else move_to(caret_ + 1, shift);
        break;
      case kKeyHome:
        move_to(multiline_ ? starts_[line] : 0, shift);
        break;
      case kKeyEnd:
        move_to(line_end(line), shift);
        break;
      case kKeyUp: case kKeyDown: case kKeyPageUp: case kKeyPageDown: {
        if (!multiline_) return false;
        // The first vertical move records the caret's x; later ones reuse it, so the column
        // survives lines that are too short.
        if (goal_x_ < 0) goal_x_ = x_in_line(f, line, caret_);
        int64_t step = code == kKeyUp ? -1 : code == kKeyDown ? 1 : code == kKeyPageUp ? -page : page;
        // The target line is clamped to the text, so Page Up on the first line stays there.
        int64_t to = std::clamp<int64_t>(int64_t(line) + step, 0, int64_t(starts_.size()) - 1);
        int y = int(g.inner.y0 - scroll_y_ + to * g.line_h);
        int64_t keep_goal = goal_x_;
        // The x is given in window coordinates so that pos_at, subtracting inner.x0 and adding the
        // scroll again, gets back exactly goal_x_.
        move_to(pos_at(f, g, int(g.inner.x0 - scroll_x_ + goal_x_), y), shift);
        goal_x_ = keep_goal;
        vertical = true;
        break;
      }
      case kKeyBackspace:
        // With no selection, the character before the caret becomes the selection; at the start
        // nothing is deleted, as replace_selection returns early.
        if (a == b && caret_ > 0) anchor_ = caret_ - 1;
        replace_selection("");
        break;
      case kKeyDelete:
        if (a == b && caret_ < text_.size()) anchor_ = caret_ + 1;
        replace_selection("");
        break;
      case kKeyEnter:
        if (!multiline_) return false;
        replace_selection("\n");
        break;
      case kKeyTab:
        if (!multiline_) return false;
        replace_selection("\t");
        break;
      default:
        return false;
    }
  }
  // Any key but a vertical move forgets the remembered column.
  if (!vertical) goal_x_ = -1;
  Geometry g2 = geometry(f, r);
  keep_caret_visible(f, g2);
  return true;
}

void TextEditor::word_around(size_t pos, size_t& a, size_t& b) const {
  size_t n = text_.size();
  // Past a line's end the last character of the line counts.
  if ((pos >= n || text_[pos] == '\n') && pos > 0 && text_[pos - 1] != '\n') pos--;
  a = b = std::min(pos, n);
  // At the end of the text or on an empty line the unit is empty.
  if (pos >= n || text_[pos] == '\n') return;
  int cls = char_class(uint8_t(text_[pos]));
  while (a > 0 && text_[a - 1] != '\n' && char_class(uint8_t(text_[a - 1])) == cls) a--;
  while (b < n && text_[b] != '\n' && char_class(uint8_t(text_[b])) == cls) b++;
}

void TextEditor::line_around(size_t pos, size_t& a, size_t& b) const {
  size_t n = text_.size();
  pos = std::min(pos, n);
  // The search starts at pos - 1, so a line feed at pos belongs to the line it ends.
  a = pos == 0 ? std::string::npos : text_.rfind('\n', pos - 1);
  a = a == std::string::npos ? 0 : a + 1;
  // b stops at the next line feed, which is not selected.
  b = text_.find('\n', pos);
  if (b == std::string::npos) b = n;
}

void TextEditor::select_unit(size_t pos) {
  size_t a, b;
  // The same kind of unit the press chose.
  if (unit_ >= 3) line_around(pos, a, b);
  else word_around(pos, a, b);
  // The unit first chosen stays selected; the selection grows to the
  // pointer's unit on either side.
  if (a < unit_a_) {
    anchor_ = unit_b_;
    caret_ = a;
  } else {
    anchor_ = unit_a_;
    // max keeps the first unit whole while the pointer is still inside it.
    caret_ = std::max(b, unit_b_);
  }
}

void TextEditor::press(int x, int y, bool shift, int clicks, const Value& face, PixRect r) {
  Font& f = font_for(font_spec_of(face));
  Geometry g = geometry(f, r);
  layout(f, g.inner.x1 - g.inner.x0);
  goal_x_ = -1;
  // Only an area has a bar; any x from its left edge on counts as a press on it.
  if (multiline_ && x >= g.bar.x0) {
    // The scroll bar: the thumb's centre follows the pointer.
    int ih = g.inner.y1 - g.inner.y0;
    int64_t content = int64_t(starts_.size()) * g.line_h;
    int track = std::max(1, g.bar.y1 - g.bar.y0);
    // The pointer's place on the track maps to content, less half a view: content 600, track 200,
    // y 100 below the top, view 100 gives 300 - 50 = 250.
    int64_t want = (int64_t(y) - g.bar.y0) * content / track - ih / 2;
    scroll_y_ = std::clamp<int64_t>(want, 0, std::max<int64_t>(0, content - ih));
    bar_drag_ = true;
    return;
  }
  bar_drag_ = false;
  // Presses past the third still count as triples.
  unit_ = std::min(clicks, 3);
  if (unit_ < 2) {
    move_to(pos_at(f, g, x, y), shift);
    return;
  }
  // The character under the pointer, not the nearest gap, picks the word or line.
  size_t pos = pos_at(f, g, x, y, false), a, b;
  if (unit_ >= 3) line_around(pos, a, b);
  else word_around(pos, a, b);
  // The first unit is kept so that drags can grow the selection around it (select_unit).
  unit_a_ = anchor_ = a;
  unit_b_ = caret_ = b;
  keep_caret_visible(f, g);
}

bool TextEditor::wheel(int notches, const Value& face, PixRect r) {
  if (!multiline_ || notches == 0) return false;
  Font& f = font_for(font_spec_of(face));
  Geometry g = geometry(f, r);
  layout(f, g.inner.x1 - g.inner.x0);
  int ih = g.inner.y1 - g.inner.y0;
  int64_t content = int64_t(starts_.size()) * g.line_h;
  // Each notch moves kWheelLines lines, then the target is clamped to the text.
  int64_t to = scroll_y_ + int64_t(notches) * kWheelLines * g.line_h;
  to = std::clamp<int64_t>(to, 0, std::max<int64_t>(0, content - ih));
  // Already at the top or bottom: nothing moved.
  if (to == scroll_y_) return false;
  scroll_y_ = to;
  return true;
}

void TextEditor::drag(int x, int y, const Value& face, PixRect r) {
  if (bar_drag_) {
    // A drag that started on the bar replays a bar press at an x inside it, so only y matters.
    press(r.x1 - 2, y, false, 1, face, r);
    return;
  }
  Font& f = font_for(font_spec_of(face));
  Geometry g = geometry(f, r);
  layout(f, g.inner.x1 - g.inner.x0);
  // After a multiple click the selection grows by whole units, else by characters.
  if (unit_ >= 2) select_unit(pos_at(f, g, x, y, false));
  else move_to(pos_at(f, g, x, y), true);
  keep_caret_visible(f, g);
}

// ---- text editor: painting -----------------------------------------------------

void TextEditor::paint(const Surface& s, PixRect r, const Value& face, bool focused) {
  Font& f = font_for(font_spec_of(face));
  Geometry g = geometry(f, r);
  layout(f, g.inner.x1 - g.inner.x0);
  // The well takes the face's colour, else white.
  fill_rect(s, r, color_of(face_get(face, face_syms().color), kWell));
  frame_rect(s, r, kFrame);
  Rgb ink = text_color(face);
  size_t a = std::min(caret_, anchor_), b = std::max(caret_, anchor_);
  size_t nlines = multiline_ ? starts_.size() : 1;
  int ih = g.inner.y1 - g.inner.y0;
  // The first line that can show, from the vertical scroll.
  size_t first = multiline_ ? size_t(scroll_y_ / g.line_h) : 0;
  for (size_t line = first; line < nlines; line++) {
    int64_t y = g.inner.y0 + int64_t(line) * g.line_h - (multiline_ ? scroll_y_ : 0);
    // Lines from the first one below the text rectangle on are not drawn.
    if (y >= g.inner.y1) break;
    size_t start = multiline_ ? starts_[line] : 0, end = line_end(line);
    int64_t x = g.inner.x0 - scroll_x_;
    // Three pieces: before, inside and after the selection.
    size_t cuts[4] = {start, std::clamp(a, start, end), std::clamp(b, start, end), end};
    if (cuts[1] == cuts[2]) cuts[1] = cuts[2] = end;   // no selection here: one run
    for (int k = 0; k < 3; k++) {
      std::string_view piece = std::string_view(text_).substr(cuts[k], cuts[k + 1] - cuts[k]);
      int64_t w = f.width(piece);
      if (k == 1 && !piece.empty()) {
        // The highlight is cut to the text rectangle on both axes, so a partly scrolled line does
        // not spill over the frame.
        PixRect sel{int(std::clamp<int64_t>(x, g.inner.x0, g.inner.x1)), int(std::max<int64_t>(y, g.inner.y0)),
                    int(std::clamp<int64_t>(x + w, g.inner.x0, g.inner.x1)),
                    int(std::min<int64_t>(y + g.line_h, g.inner.y1))};
        fill_rect(s, intersect(sel, r), kSelection);
      }
      if (!piece.empty()) f.draw(s, g.inner, x, y, piece, k == 1 ? kSelText : ink);
      x += w;
    }
    // A position at a wrap boundary passes both lines' range tests; line_of picks the later line,
    // so the caret is drawn only once.
    if (focused && caret_ >= start && caret_ <= end && line_of(caret_) == line) {
      int64_t cx = g.inner.x0 - scroll_x_ + x_in_line(f, line, caret_);
      // One pixel of slack on either side keeps a caret at either edge visible.
      if (cx >= g.inner.x0 - 1 && cx < g.inner.x1 + 1)
        fill_rect(s, intersect({int(cx), int(std::max<int64_t>(y, g.inner.y0)), int(cx) + 1,
                                int(std::min<int64_t>(y + g.line_h, g.inner.y1))}, r), ink);
    }
  }
  (void)ih;
  if (multiline_) {
    fill_rect(s, g.bar, kTrack);
    // At least 1, so the divisions below never divide by zero.
    int64_t content = std::max<int64_t>(1, int64_t(nlines) * g.line_h);
    int track = g.bar.y1 - g.bar.y0;
    // Thumb height is the view's share of the track, between 8 pixels and the whole track: track
    // 200, view 100, content 400 gives 50.
    int64_t th = std::max<int64_t>(8, std::min<int64_t>(track, int64_t(track) * ih / content));
    // The thumb's top moves through track - th as the scroll goes from 0 to content - ih.
    int64_t ty = g.bar.y0 + (content > ih ? (int64_t(track) - th) * scroll_y_ / std::max<int64_t>(1, content - ih) : 0);
    if (content > ih)   // a thumb only when there is something to scroll
      fill_rect(s, {g.bar.x0 + 2, int(ty), g.bar.x1 - 2, int(std::min<int64_t>(ty + th, g.bar.y1))}, kThumb);
  }
}

// ---- check boxes and radio buttons ---------------------------------------------

void Toggle::paint(const Surface& s, PixRect r, const Value& face, bool) {
  Value color = face_get(face, face_syms().color);
  Rgb bg;
  // The background is filled only when the face has a readable colour.
  if (read_color(color, bg)) fill_rect(s, r, bg);
  // 13 pixels square, or smaller when the control is.
  int box = std::min({13, r.x1 - r.x0, r.y1 - r.y0});
  int bx = r.x0, by = r.y0 + (r.y1 - r.y0 - box) / 2;
  PixRect b{bx, by, bx + box, by + box};
  Rgb ink = text_color(face);
  if (!radio_) {
    fill_rect(s, b, kWell);
    frame_rect(s, b, kFrame);
    // Below 7 pixels the box shows no tick.
    if (on_ && box >= 7) {
      // A tick: down from the left to the bottom, then up to the right.
      int x0 = bx + 3, xm = bx + box / 2 - 1, x1 = bx + box - 3, ym = by + box - 4, yt = by + 3;
      for (int x = x0; x < x1; x++) {
        // The left arm rises one pixel a column up to the corner at (xm, ym); the right arm climbs
        // from there to yt by the last column.
        int y = x <= xm ? ym - (xm - x) : ym - (x - xm) * (ym - yt) / std::max(1, x1 - 1 - xm);
        // Each column gets a two-pixel-tall mark, cut to the box.
        fill_rect(s, intersect({x, y - 1, x + 1, y + 1}, b), ink);
      }
    }
  } else {
    // A disc with a ring, and a dot when on.
    double cx = bx + box / 2.0, cy = by + box / 2.0, ro = box / 2.0, ri = ro - 1.0, rd = ro * 0.45;
    for (int y = b.y0; y < b.y1; y++)
      for (int x = b.x0; x < b.x1; x++) {
        // put_pixel writes through s.at, so pixels outside the surface are skipped.
        if (!s.contains(x, y)) continue;
        double dx = x + 0.5 - cx, dy = y + 0.5 - cy, d2 = dx * dx + dy * dy;
        if (d2 <= rd * rd && on_) put_pixel(s.at(x, y), ink);
        else if (d2 <= ri * ri) put_pixel(s.at(x, y), kWell);
        else if (d2 <= ro * ro) put_pixel(s.at(x, y), kFrame);
      }
  }
  std::string label = face_text_of(face);
  if (label.empty()) return;
  Font& f = font_for(font_spec_of(face));
  // The label starts 4 pixels right of the box and is centred vertically in r.
  PixRect lr{bx + box + 4, r.y0, r.x1, r.y1};
  f.draw(s, lr, lr.x0, r.y0 + (r.y1 - r.y0 - f.line_height()) / 2, label, ink);
}

}  // namespace nv
