// The molding natives: mold, form, reform, rejoin, print, prin, probe.
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>
#include "core/series.h"
#include "eval/eval.h"
#include "eval/native.h"
#include "syntax/mold.h"

namespace nv {

namespace {

// Standard output receives the text up to its first NUL byte.
void write_out(const std::string& text, bool line_feed) {
  size_t n = text.find('\0');
  if (n == std::string::npos) n = text.size();
  if (n) std::fwrite(text.data(), 1, n, stdout);
  if (line_feed) std::fputc('\n', stdout);
  if (std::fflush(stdout) != 0 && errno == EPIPE) {
    // The reader of standard output has gone (SIGPIPE is ignored so that a
    // write to a file answers none): the output of print ends the process
    // by that signal, as a pipeline expects (`nuvik loop.nuv | head`).
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
  }
}

// Every element of a block-like value from its head, formed, with `sep`
// between them; any other value is formed as a whole. Strings and integers,
// the usual pieces, are put in directly (a string forms as its text from its
// index, an integer as its digits). The text is built in one buffer kept
// between calls: forming runs no script code, so no call starts while
// another is building.
Value join_formed(const Value& v, const char* sep) {
  static std::string text;
  text.clear();
  if (is_block_like(v.type) && v.ser.s && v.ser.s->is_values()) {
    Series* s = v.ser.s;
    for (int64_t i = 0; i < s->length; i++) {
      if (i && *sep) text += sep;
      const Value& e = s->values[i];
      if (e.type == TypeId::String && e.ser.s) {
        text += text_of(e);
      } else if (e.type == TypeId::Integer) {
        char buf[24];
        auto r = std::to_chars(buf, buf + sizeof buf, e.i);
        text.append(buf, size_t(r.ptr - buf));
      } else {
        mold_value(text, e, false);
      }
    }
  } else {
    mold_value(text, v, false);
  }
  Value out = make_string(text);
  // A one-off huge result leaves no huge buffer behind.
  if (text.capacity() > (size_t(1) << 20)) std::string().swap(text);
  return out;
}

// print and prin: a block is reduced first, from its index.
void print_value(Value& out, Value* args, int nargs, bool line_feed) {
  const Value& v = arg(args, nargs, 0);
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

constexpr RefNames kMoldRefs{"only"};
NV_NATIVE(mold_mold) {
  const Value& v = arg(args, nargs, 0);
  std::string text;
  mold_value(text, v, true);
  if (Refs(args, nargs).given(kMoldRefs["only"]) && (v.type == TypeId::Block || v.type == TypeId::Paren)) {
    text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
  }
  out = make_string(text);
}

NV_NATIVE(mold_form) { out = to_text_value(arg(args, nargs, 0), false); }

NV_NATIVE(mold_reform) { out = join_formed(arg(args, nargs, 0), " "); }

NV_NATIVE(mold_rejoin) { out = join_formed(arg(args, nargs, 0), ""); }

NV_NATIVE(mold_print) { print_value(out, args, nargs, true); }

NV_NATIVE(mold_prin) { print_value(out, args, nargs, false); }

NV_NATIVE(mold_probe) {
  const Value& v = arg(args, nargs, 0);
  std::string text;
  mold_value(text, v, true);
  write_out(text, true);
  out = v;
}

static const NativeRow rows[] = {
  {"mold", "value /only", mold_mold, kMoldRefs},
  {"form", "value", mold_form},
  {"reform", "block", mold_reform},
  {"rejoin", "block", mold_rejoin},
  {"print", "value", mold_print},
  {"prin", "value", mold_prin},
  {"probe", "value", mold_probe},
};
extern const NativeGroup natives_mold = {rows, std::size(rows)};

}  // namespace nv
