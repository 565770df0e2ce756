// Raising errors, the error! payload, disarm.
#include "core/error.h"
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include "core/context.h"
#include "core/series.h"
#include "core/symbols.h"

namespace nv {

// Records the latest raise. raise_error fills it, and after the unwind error_from_state and
// print_script_error read it back.
ErrorState g_error;
Value g_thrown = make_none();
Pending g_pending = Pending::Normal;
Value g_return_value = make_none();
char* g_stack_limit = nullptr;

namespace {
// Registers the thrown value and the return value as collector roots during static initialisation,
// so a value held only in these globals is marked while a throw or return is in flight.
struct ErrorRoots {
  ErrorRoots() {
    gc_register_root(&g_thrown);
    gc_register_root(&g_return_value);
  }
} error_roots;

const char* or_empty(const std::optional<std::string>& s) { return s ? s->c_str() : ""; }
}  // namespace

// The payload of error! values that try builds.
enum ArgKind : int { kNone = 0, kLitWord = 1, kString = 2, kTypes = 3, kWord = 4 };
// Each argument keeps its text plus an ArgKind, so disarm_error can rebuild it as a word, a string
// or a block of datatypes. Only `near` refers to a heap object, so trace marks just that series.
struct ErrorRec final : GcObject {
  int code = 0;
  std::optional<std::string> type, id, arg[3];
  int kind[3] = {0, 0, 0};
  Series* near = nullptr;
  ErrorRec() : GcObject(GcKind::Error) {}
  void trace(Marker& m) override { m.mark(near); }
};

void (*g_error_trace_hook)() = nullptr;

static void write_trace() {
  if (g_error_trace_hook) g_error_trace_hook();
}

namespace {
// Expanded from the same table as the ErrorId enum and in the same order, so error_info can index
// it directly by the enumerator's value.
constexpr ErrorInfo kErrors[] = {
#define NV_ERROR_ROW(name, id, try_id, code, category, a1, a2, a3) \
  {id, try_id, code, category, {ErrorArg::a1, ErrorArg::a2, ErrorArg::a3}},
    NV_ERROR_TABLE(NV_ERROR_ROW)
#undef NV_ERROR_ROW
};
}  // namespace

const ErrorInfo& error_info(ErrorId id) { return kErrors[size_t(id)]; }

// Compares against the raised id, which is the text g_error.id holds, so error_from_state can map
// recorded text back to its row.
const ErrorInfo* find_error_info(std::string_view id) {
  for (const ErrorInfo& e : kErrors)
    if (id == e.id) return &e;
  return nullptr;
}

// Bumping serial lets a handler tell this raise from an earlier one with the same id. The argument
// texts are copied because the std::string overloads pass c_str() of their own parameters.
// expected_types is left as the caller set it. The trace hook runs before the throw, so it sees
// the error already recorded.
void raise_error(ErrorId id, const char* arg1, const char* arg2) {
  g_error.flag = true;
  g_error.code = 1;
  g_error.serial++;
  g_error.id = error_info(id).id;
  g_error.arg1 = arg1 ? std::optional<std::string>(arg1) : std::nullopt;
  g_error.arg2 = arg2 ? std::optional<std::string>(arg2) : std::nullopt;
  write_trace();
  throw ScriptError{};
}

void raise_error(ErrorId id, const std::string& arg1) { raise_error(id, arg1.c_str(), nullptr); }
void raise_error(ErrorId id, const std::string& arg1, const std::string& arg2) {
  raise_error(id, arg1.c_str(), arg2.c_str());
}

void raise_stack_overflow() {
  // Leave room for the handlers that run while the error unwinds.
  raise_error(ErrorId::StackOverflow);
}

void mask_passwords(std::string& text) {
  size_t at = 0;
  while ((at = text.find("://", at)) != std::string::npos) {
    size_t start = at + 3;
    size_t end = start;
    while (end < text.size() && !strchr("/ \t\r\n]\"<>", text[end])) end++;
    size_t sign = text.rfind('@', end == 0 ? 0 : end - 1);
    if (sign != std::string::npos && sign >= start && sign < end) {
      size_t colon = text.find(':', start);
      if (colon != std::string::npos && colon < sign) {
        text.replace(colon + 1, sign - colon - 1, "***");
        // Shifts end by the change in length, so the scan resumes at the same delimiter in the
        // edited text ("/x" in the example above).
        end = colon + 1 + 3 + (end - sign);
      }
    }
    at = end;
  }
}

// The line is taken by value, so masking edits a copy. stdout is flushed first so earlier output
// appears before the diagnostic.
void write_diagnostic(std::string line) {
  mask_passwords(line);
  fflush(stdout);
  fputs(line.c_str(), stderr);
  fflush(stderr);
}

void print_script_error() {
  write_diagnostic(std::string("** Script error: ") + or_empty(g_error.id) + " " + or_empty(g_error.arg1) + " " +
                   or_empty(g_error.arg2) + "\n");
}

Value error_from_state(const Value& near_block) {
  ErrorRec* r = gc_new<ErrorRec>();
  const auto& id = g_error.id;
  // An error recorded without an id is a user error; an id outside the
  // table is one too, with its id kept.
  static const ErrorInfo kNoId = {nullptr, "error", 800, "user",
                                  {ErrorArg::None, ErrorArg::Arg1String, ErrorArg::Arg2String}};
  static const ErrorInfo kUnknown = {nullptr, nullptr, 800, "user",
                                     {ErrorArg::IdString, ErrorArg::Arg1String, ErrorArg::Arg2String}};
  // No id gives a generic user error with the two argument texts. An id that matches no row gives
  // a user error whose arg1 is that id.
  const ErrorInfo* info = !id ? &kNoId : find_error_info(*id);
  if (!info) info = &kUnknown;
  r->code = info->code;
  r->type = info->category;
  // A row's try_id replaces the raised id: divide-by-zero becomes zero-divide.
  r->id = info->try_id ? std::optional<std::string>(info->try_id) : id;
  for (int k = 0; k < 3; k++) {
    const std::optional<std::string>* text = nullptr;
    int kind = kString;
    switch (info->args[k]) {
      case ErrorArg::None: break;
      case ErrorArg::IdString: text = &id; break;
      case ErrorArg::Arg1String: text = &g_error.arg1; break;
      case ErrorArg::Arg2String: text = &g_error.arg2; break;
      case ErrorArg::Arg1Word: text = &g_error.arg1; kind = kWord; break;
      case ErrorArg::Arg2Word: text = &g_error.arg2; kind = kWord; break;
      case ErrorArg::Arg1OrIdWord: text = g_error.arg1 ? &g_error.arg1 : &id; kind = kWord; break;
      case ErrorArg::ExpectedTypes: text = &g_error.expected_types; kind = kTypes; break;
    }
    // An absent source text leaves that argument empty, and disarm_error then yields none for it.
    if (text && *text) { r->arg[k] = *text; r->kind[k] = kind; }
  }
  // Cleared once consumed so a later error that never sets it cannot inherit it, since raise_error
  // does not touch it.
  g_error.expected_types.reset();
  if (is_series(near_block.type)) r->near = near_block.ser.s;
  Value v = make_none();
  v.type = TypeId::Error;
  v.err = r;
  return v;
}

Value make_empty_error() {
  Value v = make_none();
  v.type = TypeId::Error;
  return v;
}

// For kTypes, the text is split on spaces and each name is matched case-insensitively against the
// names of TypeIds 0..37. any-string! maps to string! and series! to block!. Unmatched names and
// names over 127 characters are dropped: "integer! Series! foo" gives [integer! block!].
static Value arg_value(const std::optional<std::string>& text, int kind) {
  if (!text || kind == kNone) return make_none();
  switch (kind) {
    case kLitWord: return make_word(TypeId::LitWord, *text);
    case kWord: return make_word(TypeId::Word, *text);
    case kTypes: {
      Value blk = make_block();
      const std::string& t = *text;
      size_t i = 0;
      while (i < t.size()) {
        while (i < t.size() && t[i] == ' ') i++;
        size_t j = i;
        while (j < t.size() && t[j] != ' ') j++;
        std::string name = t.substr(i, j - i);
        i = j;
        // i is already past the name, so skipping it cannot stall the loop.
        if (name.empty() || name.size() > 127) continue;
        auto ieq = [](const std::string& a, const char* b) {
          size_t n = strlen(b);
          if (a.size() != n) return false;
          for (size_t k = 0; k < n; k++)
            if (tolower((unsigned char)a[k]) != tolower((unsigned char)b[k])) return false;
          return true;
        };
        int found = -1;
        for (int k = 0; k <= 37; k++)
          if (ieq(name, type_name(TypeId(k)))) { found = k; break; }
        if (found < 0 && ieq(name, "any-string!")) found = int(TypeId::String);
        if (found < 0 && ieq(name, "series!")) found = int(TypeId::Block);
        if (found >= 0) series_append_value(blk.ser.s, make_datatype(TypeId(found)));
      }
      return blk;
    }
    default: return make_string(*text);
  }
}

// A value that is not an error! comes back unchanged. A null payload gives code 0, type user, id
// error and none for arg1..arg3 and near.
Value disarm_error(const Value& err) {
  if (err.type != TypeId::Error) return err;
  Context* c = ctx_new(g_root);
  Value obj = make_object(c);
  Rooted keep(obj);
  ErrorRec* r = err.err;
  ctx_append(c, intern("code"), make_integer(r ? r->code : 0));
  ctx_append(c, intern("type"), make_word(TypeId::Word, r && r->type ? *r->type : "user"));
  ctx_append(c, intern("id"), make_word(TypeId::Word, r && r->id ? *r->id : "error"));
  static const char* names[3] = {"arg1", "arg2", "arg3"};
  for (int k = 0; k < 3; k++) ctx_append(c, intern(names[k]), r ? arg_value(r->arg[k], r->kind[k]) : make_none());
  ctx_append(c, intern("near"), r && r->near ? make_series(TypeId::Block, r->near, 0) : make_none());
  ctx_append(c, intern("where"), make_none());
  return obj;
}

// Empty for a non-error, an empty payload or a missing id; otherwise it is the id try stored.
std::string error_message(const Value& err) {
  if (err.type != TypeId::Error || !err.err || !err.err->id) return "";
  return *err.err->id;
}

}  // namespace nv

namespace nv {
// Measured from this function's own frame. check_stack raises once a local's address falls below
// the limit.
void set_stack_limit_here(size_t usable) {
  g_stack_limit = static_cast<char*>(__builtin_frame_address(0)) - usable;
}
}  // namespace nv
