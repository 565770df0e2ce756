// The where-lines of an uncaught error, gathered while it unwinds.
#include "eval/where.h"
#include <vector>
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/function.h"
#include "syntax/lines.h"
#include "syntax/mold.h"

namespace nv {

namespace {

constexpr size_t kMaxCalls = 8;         // with the "at" and "more" lines, ten at most
constexpr size_t kMaxExpression = 72;   // characters of the molded expression

struct Where {
  uint64_t serial = 0;        // the error these notes are for
  std::string at;             // the failing expression's line, once found
  std::vector<std::string> calls;
  std::string pending;        // a call left whose call site is not seen yet
  bool has_pending = false;
  size_t more = 0;            // calls beyond kMaxCalls
};

Where g_where;

Where& current() {
  if (g_where.serial != g_error.serial) {
    g_where = Where{};
    g_where.serial = g_error.serial;
  }
  return g_where;
}

void add_call(Where& w, std::string line) {
  if (w.calls.size() < kMaxCalls) w.calls.push_back(std::move(line));
  else w.more++;
}

void flush_pending(Where& w) {
  if (!w.has_pending) return;
  add_call(w, "  in " + w.pending + "\n");
  w.has_pending = false;
}

std::string place(const std::string& name, int line) { return name + " line " + std::to_string(line); }

// The values [at, end) molded on one line, cut to kMaxExpression characters.
std::string expression_text(const Series* s, int64_t at, int64_t end) {
  std::string text;
  for (int64_t k = at; k < end && k < s->length; k++) {
    if (k > at) text += ' ';
    mold_value(text, s->values[k], true);
    if (text.size() > kMaxExpression) break;
  }
  size_t nl = text.find('\n');
  bool cut = nl != std::string::npos || text.size() > kMaxExpression;
  if (nl != std::string::npos) text.resize(nl);
  if (text.size() > kMaxExpression) text.resize(kMaxExpression);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.pop_back();
  if (cut) text += " ...";
  return text;
}

// The name of the function whose frame is `frame`: a word of the global
// context, or of an object held by one, that holds it; else "a function".
std::string function_name(const Context* frame) {
  auto holds = [&](const Value& v) { return v.type == TypeId::Function && v.fn && v.fn->frame == frame; };
  for (int64_t k = 0; k < g_root->count(); k++)
    if (holds(g_root->values[size_t(k)])) return std::string(spelling(g_root->names[size_t(k)]));
  for (int64_t k = 0; k < g_root->count(); k++) {
    const Value& o = g_root->values[size_t(k)];
    if (o.type != TypeId::Object || !o.obj || o.obj == g_root) continue;
    for (int64_t j = 0; j < o.obj->count(); j++)
      if (holds(o.obj->values[size_t(j)]))
        return std::string(spelling(g_root->names[size_t(k)])) + "/" + std::string(spelling(o.obj->names[size_t(j)]));
  }
  return "a function";
}

}  // namespace

void where_note_block(const Value& blk, int64_t start, int64_t end) {
  Where& w = current();
  if (!is_series(blk.type) || !blk.ser.s) return;
  // The term last taken is the one the error came from (or its argument).
  int64_t at = end > start ? end - 1 : start;
  if (at >= blk.ser.s->length) at = blk.ser.s->length - 1;
  std::string name;
  int line;
  if (!lines_find(blk.ser.s, at, name, line)) return;
  if (w.at.empty()) {
    int64_t from, to;
    lines_span(blk.ser.s, at, from, to);
    w.at = "  at " + place(name, line) + ": " + expression_text(blk.ser.s, from, to) + "\n";
  } else if (w.has_pending) {
    add_call(w, "  in " + w.pending + ", called at " + place(name, line) + "\n");
    w.has_pending = false;
  }
}

void where_note_call(const Context* frame) {
  Where& w = current();
  if (w.at.empty()) return;   // a call inside code without lines
  flush_pending(w);
  w.pending = function_name(frame);
  w.has_pending = true;
}

std::string where_lines() {
  Where& w = current();
  flush_pending(w);
  std::string out = w.at;
  for (const std::string& c : w.calls) out += c;
  if (w.more) out += "  ... " + std::to_string(w.more) + " more\n";
  return out;
}

}  // namespace nv
