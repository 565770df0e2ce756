// The controls Vora draws itself inside a window: the single-line field
// (scrolls horizontally), the multi-line area (wraps, scrolls vertically,
// with a scroll bar), and the check box and radio button. A control keeps
// its own contents (the whole text, never cut; caret, selection, scroll
// position; the check state); the window code copies them into the face
// fields before every event (sync) and sets them from the face on `show`.
//
// Nothing here calls script code. Coordinates are the window's client
// coordinates; `r` is the control's rectangle.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "core/value.h"
#include "view/surface.h"
#include "view/window_system.h"

namespace nv {

class Font;

class Control {
 public:
  virtual ~Control() = default;
  // Paints the control into `s` (cut to `s`), focused or not.
  virtual void paint(const Surface& s, PixRect r, const Value& face, bool focused) = 0;
};

class TextEditor final : public Control {
 public:
  explicit TextEditor(bool multiline) : multiline_(multiline) {}

  const std::string& text() const { return text_; }
  bool multiline() const { return multiline_; }
  size_t caret() const { return caret_; }
  size_t anchor() const { return anchor_; }
  int64_t scroll_x() const { return scroll_x_; }
  int64_t scroll_y() const { return scroll_y_; }
  bool modified() const { return modified_; }
  // True when the text changed since the last call (and clears the mark).
  bool take_modified() {
    bool m = modified_;
    modified_ = false;
    return m;
  }

  // Replaces the whole text; caret and selection go to its start.
  void set_text(std::string_view t);
  // Typed text (Latin-1): replaces the selection; control characters other
  // than a tab in an area are dropped.
  void type(std::string_view t, const Value& face, PixRect r);
  // An editing key (a KeyCode with modifiers): arrows (with Ctrl by words),
  // Home, End (with Ctrl the whole text), Page Up, Page Down, Backspace,
  // Delete, Enter and Tab in an area, Ctrl+A, Ctrl+C, Ctrl+X, Ctrl+V through
  // the clipboard; Shift extends the selection. True when it changed
  // anything.
  bool key(int code, KeyMods mods, WindowSystem& ws, const Value& face, PixRect r);
  // The mouse: a press places the caret (with shift it extends the
  // selection; on an area's scroll bar it scrolls), moves with the button
  // held extend it. The second press of a double click selects the word
  // under the pointer (or the run of spaces or of other signs), the third
  // the whole line between line feeds; moves after them extend the
  // selection by words or lines.
  void press(int x, int y, bool shift, int clicks, const Value& face, PixRect r);
  void drag(int x, int y, const Value& face, PixRect r);
  // The mouse wheel over an area: `notches` times kWheelLines lines down
  // (negative: up), within the text; the caret stays where it is. False
  // when nothing moved (a field, or the text's end reached).
  bool wheel(int notches, const Value& face, PixRect r);
  static constexpr int kWheelLines = 3;

  void paint(const Surface& s, PixRect r, const Value& face, bool focused) override;

 private:
  struct Geometry {
    PixRect inner;     // where text shows
    PixRect bar;       // the scroll bar (areas), else empty
    int line_h = 14;
  };
  Geometry geometry(Font& f, PixRect r) const;
  void layout(Font& f, int width);          // area: wrapped line starts
  size_t line_of(size_t pos) const;
  int64_t x_in_line(Font& f, size_t line, size_t pos) const;
  // The caret position nearest to a point; with `nearest` false, the
  // position of the character under it.
  size_t pos_at(Font& f, const Geometry& g, int x, int y, bool nearest = true);
  void keep_caret_visible(Font& f, const Geometry& g);
  void replace_selection(std::string_view t);
  void move_to(size_t pos, bool extend);
  size_t line_end(size_t line) const;
  // The unit a double (triple) click selects around `pos`: [a, b).
  void word_around(size_t pos, size_t& a, size_t& b) const;
  void line_around(size_t pos, size_t& a, size_t& b) const;
  void select_unit(size_t pos);

  bool multiline_;
  std::string text_;
  size_t caret_ = 0, anchor_ = 0;
  int64_t scroll_x_ = 0, scroll_y_ = 0;   // pixels
  int64_t goal_x_ = -1;                   // column kept by up and down
  bool modified_ = false;
  bool bar_drag_ = false;                 // the press was on the scroll bar
  int unit_ = 1;                          // 1 characters, 2 words, 3 lines
  size_t unit_a_ = 0, unit_b_ = 0;        // the unit the multiple click chose
  // Area layout: the start of every wrapped line, valid for layout_w_.
  std::vector<size_t> starts_{0};
  int layout_w_ = -1;
  const Font* layout_font_ = nullptr;
  bool layout_dirty_ = true;
};

class Toggle final : public Control {
 public:
  Toggle(bool radio, bool on) : radio_(radio), on_(on) {}
  bool on() const { return on_; }
  void set(bool on) { on_ = on; }
  bool radio() const { return radio_; }
  void paint(const Surface& s, PixRect r, const Value& face, bool focused) override;

 private:
  bool radio_;
  bool on_;
};

}  // namespace nv
