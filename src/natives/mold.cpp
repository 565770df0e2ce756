// The molding natives: mold, form, reform, rejoin, print, prin, probe.
#include <cstdio>
#include <iterator>
#include <string>
#include "core/series.h"
#include "eval/eval.h"
#include "eval/native.h"
#include "syntax/mold.h"

namespace nv {

namespace {

const Value& slot(Value* args, int nargs, int i) {
  static const Value none = make_none();
  return i < nargs ? args[i] : none;
}

// Standard output receives the text up to its first NUL byte.
void write_out(const std::string& text, bool line_feed) {
  size_t n = text.find('\0');
  if (n == std::string::npos) n = text.size();
  if (n) std::fwrite(text.data(), 1, n, stdout);
  if (line_feed) std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Every element of a block-like value from its head, formed, with `sep`
// between them; any other value is formed as a whole.
Value join_formed(const Value& v, const char* sep) {
  std::string text;
  if (is_block_like(v.type) && v.ser.s && v.ser.s->is_values()) {
    Series* s = v.ser.s;
    for (int64_t i = 0; i < s->length; i++) {
      if (i) text += sep;
      mold_value(text, s->values[i], false);
    }
  } else {
    mold_value(text, v, false);
  }
  return make_string(text);
}

// print and prin: a block is reduced first, from its index.
void print_value(Value& out, Value* args, int nargs, bool line_feed) {
  const Value& v = slot(args, nargs, 0);
  std::string text;
  if (v.type == TypeId::Block) {
    reduce_value(out, v);   // `out` is a data-stack slot: the result stays rooted
    mold_value(text, out, false);
  } else {
    mold_value(text, v, false);
  }
  out = make_none();
  write_out(text, line_feed);
}

}  // namespace

NV_NATIVE(mold_mold) {
  const Value& v = slot(args, nargs, 0);
  std::string text;
  mold_value(text, v, true);
  if (ref_given(args, nargs, 1) && (v.type == TypeId::Block || v.type == TypeId::Paren)) {
    text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
  }
  out = make_string(text);
}

NV_NATIVE(mold_form) { out = to_text_value(slot(args, nargs, 0), false); }

NV_NATIVE(mold_reform) { out = join_formed(slot(args, nargs, 0), " "); }

NV_NATIVE(mold_rejoin) { out = join_formed(slot(args, nargs, 0), ""); }

NV_NATIVE(mold_print) { print_value(out, args, nargs, true); }

NV_NATIVE(mold_prin) { print_value(out, args, nargs, false); }

NV_NATIVE(mold_probe) {
  const Value& v = slot(args, nargs, 0);
  std::string text;
  mold_value(text, v, true);
  write_out(text, true);
  out = v;
}

static const NativeRow rows[] = {
  {"mold", "value /only", mold_mold},
  {"form", "value", mold_form},
  {"reform", "block", mold_reform},
  {"rejoin", "block", mold_rejoin},
  {"print", "value", mold_print},
  {"prin", "value", mold_prin},
  {"probe", "value", mold_probe},
};
extern const NativeGroup natives_mold = {rows, std::size(rows)};

}  // namespace nv
