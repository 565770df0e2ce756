// Start-up: the global word space, the boot block and modules, the banner,
// the command line and the prompt.
#include "boot/startup.h"
#include "boot/boot_image.h"
#include "boot/repl.h"
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/context.h"
#include "core/series.h"
#include "core/stack.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/eval_internal.h"
#include "eval/function.h"
#include "eval/native.h"
#include "eval/where.h"
#include "ffi/ffi.h"
#include "ports/port.h"
#include "natives/convert.h"
#include "natives/object.h"
#include "syntax/load.h"
#include "syntax/mold.h"
#include "syntax/scan.h"
#include "view/render_face.h"
#include "view/windows.h"

namespace nv {

static const char kVersion[] = "2.7.8.3.1";
static const char kCoreVersion[] = "2.7.8";
static const char kBuildDate[] = "1-Jan-2011/16:39:07-8:00";
static const char kBuildTag[] = "rivo23-2026-11-14";

namespace {

// The operator words and the natives whose records they copy.
const char* const kOps[][2] = {
    {"+", "add"}, {"-", "subtract"}, {"*", "multiply"}, {"/", "divide"}, {"**", "power"},
    {"//", "remainder"}, {"=", "equal?"}, {"<>", "not-equal?"}, {"<", "lesser?"}, {">", "greater?"},
    {"<=", "lesser-or-equal?"}, {">=", "greater-or-equal?"}, {"and", "and~"}, {"or", "or~"}, {"xor", "xor~"}};

// Registers the native table row `name` (its first row) in the root context.
void register_row(size_t index, Sym name) {
  // The function comes from the table row that native_index finds for this row's name, but the
  // spec is loaded from row `index` itself, so a later row with a repeated name takes the first
  // row's function under its own spec.
  const NativeEntry& e = native_table()[index];
  FuncRec* r = gc_new<FuncRec>();
  r->is_native = true;
  r->name = name;
  r->has_name = true;
  r->native_index = native_index(e.name);
  set_native_fn(r, native_table()[size_t(r->native_index)].fn);
  Value v = make_native_value(r);
  // The new native value is reachable only through this local until ctx_define, so it is rooted
  // while load_row_spec allocates.
  Rooted keep(v);
  Value spec = load_row_spec(index);
  r->spec = spec;
  // parse_spec runs after r->spec is set and before the word is defined, so the root context only
  // ever sees a record with its spec parsed.
  parse_spec(r, spec);
  ctx_define(g_root, r->name, v);
}

// Names that the boot block's first section (the native specs) declares,
// marked by canonical id, when that section is nothing but declarations
// `name: native [spec]` (else none). Each such word is given a native record
// of its own by the section before anything can see the value its table row
// would have given it, so the word space only reserves its entry (in row
// order) and the row's record is never built. `native` itself, which every
// declaration reads, and the targets of the operator words, which are read
// before the section runs, stay out.
std::vector<uint8_t> names_set_first(const Value& boot) {
  // An empty result means no row is deferred: every path that rejects the section's shape returns
  // it before it is sized.
  std::vector<uint8_t> marks;
  if (boot.type != TypeId::Block || boot.ser.s->length < 1) return marks;
  const Value& top = boot.ser.s->values[0];
  if (top.type != TypeId::Block || top.ser.s->length < 1) return marks;
  const Value& sec = top.ser.s->values[0];
  if (sec.type != TypeId::Block) return marks;
  const Series* s = sec.ser.s;
  Sym native = canon(intern("native"));
  // A section must be whole triples; for example, six values `a: native [..] b: native [..]` pass,
  // while a seventh stray value rejects the whole section.
  if (s->length % 3 != 0) return marks;
  for (int64_t k = 0; k < s->length; k += 3) {
    const Value* d = s->values + k;
    if (d[0].type != TypeId::SetWord || d[1].type != TypeId::Word || canon(d[1].word.sym) != native ||
        d[2].type != TypeId::Block)
      return marks;
  }
  // Sized to the symbols interned so far; a symbol interned later has a canonical id at or past
  // the end, which build_word_space treats as not deferred.
  marks.assign(symbol_count(), 0);
  for (int64_t k = 0; k < s->length; k += 3) marks[canon(s->values[k].word.sym)] = 1;
  marks[native] = 0;
  for (auto& op : kOps) {
    // intern may create a symbol beyond the vector's size here, hence the bound check before
    // clearing its mark.
    Sym c = canon(intern(op[1]));
    if (c < marks.size()) marks[c] = 0;
  }
  return marks;
}

// Puts the table row's native back on each listed word, over whatever boot or module code bound to
// it since; a name with no table row (index below zero) is skipped.
void register_again(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    int i = native_index(n);
    if (i >= 0) register_row(size_t(i), intern(n));
  }
}

void define(const char* name, const Value& v) { ctx_define(g_root, intern(name), v); }

// 32 bytes hold one bit per byte value 0 to 255: character c sets bit c & 7 of byte c >> 3, so 'A'
// (65) sets bit 1 of byte 8.
Value make_charset(const char* chars) {
  Series* s = series_make(SeriesKind::Bytes, 32);
  series_set_length(s, 32);
  for (const char* p = chars; *p; p++) s->bytes[uint8_t(*p) >> 3] |= uint8_t(1u << (uint8_t(*p) & 7));
  return make_series(TypeId::Bitset, s, 0);
}

Value new_object(Context* parent) { return make_object(ctx_new(parent)); }

// Null when `obj` is not an object or has no such word.
Value* field(const Value& obj, const char* name) {
  if (obj.type != TypeId::Object) return nullptr;
  return ctx_lookup(obj.obj, intern(name));
}

// Answers none when the root context has no `system` word.
Value system_object() {
  Value* v = ctx_lookup(g_root, S_system);
  return v ? *v : make_none();
}

// Runs one boot module's block without an error frame.
void run_module_text(BootText which) {
  // No error frame here: a script error in a module leaves run_boot and is reported by nuvik_main,
  // ending start-up.
  Rooted blk(load_boot_text(which));
  Value ignored;
  do_block(ignored, blk.v);
  g_pending = Pending::Normal;
}

void report_module_error(const char* name) {
  // A missing id or argument is written as an empty string, so the line always has its three
  // parts.
  write_diagnostic(std::string("** module ") + name + " stopped: " + (g_error.id ? *g_error.id : "") + " " +
                   (g_error.arg1 ? *g_error.arg1 : "") + " " + (g_error.arg2 ? *g_error.arg2 : "") + "\n");
}

// The module runner: an error frame that reports and goes on.
void run_module_guarded(const Value& block, const char* name) {
  StackMark mark;
  CurrentContext cc(g_current);
  try {
    Value ignored;
    do_block(ignored, block);
  } catch (ScriptError&) {
    // Only the flag is cleared: report_module_error still reads the id and arguments.
    g_error.flag = false;
    report_module_error(name);
  }
  g_pending = Pending::Normal;
}

// `deferred`: names_set_first() of the boot block.
void build_word_space(const std::vector<uint8_t>& deferred) {
  // The root context is also the current one, so everything defined during boot goes into it.
  g_root = ctx_new(nullptr);
  g_current = g_root;
  const auto& rows = native_table();
  // Rows are taken in table order; a deferred row gets a none placeholder so its word keeps its
  // place in that order without a record being built.
  for (size_t k = 0; k < rows.size(); k++) {
    Sym name = intern(rows[k].name);
    Sym c = canon(name);
    if (c < deferred.size() && deferred[c]) ctx_define(g_root, name, make_none());
    else register_row(k, name);
  }
  // Runs after the rows so the target natives exist; a target that is not a native is skipped, and
  // names_set_first keeps these targets from being deferred.
  for (auto& op : kOps) {
    Value* v = ctx_lookup(g_root, intern(op[1]));
    if (!v || v->type != TypeId::Native) continue;
    FuncRec* r = copy_native_record(v->fn);
    r->infix = true;
    r->name = intern(op[0]);
    r->has_name = true;
    define(op[0], make_native_value(r));
  }
  // Several entries share a TypeId: for example "series!", "hash!" and "map!" are all the block
  // datatype.
  static const std::pair<const char*, TypeId> dts[] = {
      {"none!", TypeId::None}, {"logic!", TypeId::Logic}, {"integer!", TypeId::Integer},
      {"decimal!", TypeId::Decimal}, {"char!", TypeId::Char}, {"tuple!", TypeId::Tuple},
      {"pair!", TypeId::Pair}, {"string!", TypeId::String}, {"binary!", TypeId::Binary},
      {"block!", TypeId::Block}, {"paren!", TypeId::Paren}, {"word!", TypeId::Word},
      {"set-word!", TypeId::SetWord}, {"get-word!", TypeId::GetWord}, {"lit-word!", TypeId::LitWord},
      {"refinement!", TypeId::Refinement}, {"path!", TypeId::Path}, {"file!", TypeId::File},
      {"url!", TypeId::Url}, {"email!", TypeId::Email}, {"issue!", TypeId::Issue}, {"tag!", TypeId::Tag},
      {"object!", TypeId::Object}, {"function!", TypeId::Function}, {"native!", TypeId::Native},
      {"datatype!", TypeId::Datatype}, {"error!", TypeId::Error}, {"time!", TypeId::Time},
      {"date!", TypeId::Date}, {"money!", TypeId::Money}, {"image!", TypeId::Image},
      {"series!", TypeId::Block}, {"number!", TypeId::Integer}, {"any-type!", TypeId::None},
      {"bitset!", TypeId::Bitset}, {"event!", TypeId::None}, {"port!", TypeId::None},
      {"struct!", TypeId::Struct}, {"library!", TypeId::Library}, {"any-string!", TypeId::String},
      {"hash!", TypeId::Block}, {"list!", TypeId::Block}, {"map!", TypeId::Block}, {"symbol!", TypeId::Word},
      {"typeset!", TypeId::Block}, {"lit-path!", TypeId::LitPath}, {"set-path!", TypeId::SetPath},
      {"get-path!", TypeId::GetPath}, {"action!", TypeId::Native}, {"routine!", TypeId::Routine},
      {"vector!", TypeId::Vector}, {"end!", TypeId::None}, {"unset!", TypeId::Unset}, {"op!", TypeId::Op},
      {"date!", TypeId::Date}, {"any-block!", TypeId::Block}, {"any-function!", TypeId::Function}};
  for (auto& [name, t] : dts) define(name, make_datatype(t));
  // One datatype per TypeId value, 0 to kDatatypeCount - 1, in that order.
  Value types = make_block(kDatatypeCount);
  for (int k = 0; k < kDatatypeCount; k++) series_append_value(types.ser.s, make_datatype(TypeId(k)));
  define("datatypes", types);

  define("true", make_logic(true));
  define("false", make_logic(false));
  define("none", make_none());
  define("newline", make_char(10));
  define("tab", make_char(9));
  define("crlf", make_string("\r\n"));
  define("space", make_char(32));
  static const char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static const char kLower[] = "abcdefghijklmnopqrstuvwxyz";
  std::string letters = std::string(kUpper) + kLower;
  std::string punct;
  // Every printable ASCII character from 33 to 126 that is neither letter nor digit.
  for (int c = 33; c < 127; c++)
    if (!isalnum(c)) punct += char(c);
  define("digit", make_charset("0123456789"));
  define("alpha", make_charset(letters.c_str()));
  define("letter", make_charset(letters.c_str()));
  define("upper", make_charset(kUpper));
  define("lower", make_charset(kLower));
  define("hex", make_charset("0123456789ABCDEFabcdef"));
  define("whitespace", make_charset(" \t\r\n"));
  define("punct", make_charset(punct.c_str()));
  define("crlf-chars", make_charset("\r\n"));

  // Only a skeleton: options and standard start as none, and the boot block and
  // finish_system_object fill in the rest.
  Value sys = new_object(nullptr);
  Rooted keep(sys);
  Context* sc = sys.obj;
  uint8_t ver[3] = {2, 7, 8}, plat[3] = {0, 3, 1};
  ctx_append(sc, intern("version"), make_tuple(ver, 3));
  ctx_append(sc, intern("product"), make_word(TypeId::Word, "core"));
  ctx_append(sc, intern("platform"), make_tuple(plat, 3));
  ctx_append(sc, intern("options"), make_none());
  ctx_append(sc, intern("standard"), make_none());
  define("system", sys);
}

// Called after the boot block ran; if that left `system` as something other than an object,
// nothing is added.
void finish_system_object() {
  Value sys = system_object();
  if (sys.type != TypeId::Object) return;
  Context* sc = sys.obj;
  // system/words is an object over the root context itself, not a copy.
  ctx_define(sc, S_words, make_object(g_root));
  Value script = new_object(g_root);
  ctx_define(sc, S_script, script);
  ctx_append(script.obj, S_path, make_string("./", TypeId::File));
  ctx_append(script.obj, S_args, make_block());
  ctx_append(script.obj, S_title, make_string("Untitled"));
  // The header of system/script is standard/script when the boot block defined it, else none.
  Value* standard = field(sys, "standard");
  Value* std_script = standard ? field(*standard, "script") : nullptr;
  ctx_append(script.obj, S_header, std_script ? *std_script : make_none());
  ctx_append(script.obj, S_parent, make_none());
  Value options = new_object(g_root);
  ctx_define(sc, S_options, options);
  ctx_append(options.obj, intern("boot"), make_none());
  ctx_append(options.obj, intern("home"), make_string("./"));
  ctx_append(options.obj, S_args, make_block());
  ctx_append(options.obj, S_script, make_none());
  ctx_append(options.obj, intern("quiet"), make_logic(false));
  // The version texts go through load_text, so each value has whatever type the loader gives that
  // spelling.
  ctx_define(sc, S_version, load_result(load_text(kVersion)));
  ctx_define(sc, intern("core"), load_result(load_text(kCoreVersion)));
  ctx_define(sc, intern("build"), load_result(load_text(kBuildDate)));
  ctx_define(sc, S_product, make_word(TypeId::Word, "Vora"));

  // The pointer is taken again after the words added above, not kept across them.
  standard = field(sys, "standard");
  if (standard && standard->type == TypeId::Object) {
    // The standard prototypes present are copied to global words; face and feel among them are
    // replaced again below.
    for (const char* n : {"face", "feel", "error", "port", "para", "font", "sound"}) {
      Value* f = field(*standard, n);
      if (f) define(n, *f);
    }
  }
  // These fresh face and feel objects are always defined globally and, when standard is an object,
  // overwrite standard/face and standard/feel.
  Value feel = new_object(g_root);
  for (const char* n : {"detect", "over", "engage", "redo"}) ctx_append(feel.obj, intern(n), make_none());
  Value face = new_object(g_root);
  Context* fc = face.obj;
  ctx_append(fc, intern("pane"), make_block());
  ctx_append(fc, intern("feel"), feel);
  ctx_append(fc, intern("offset"), make_pair(0, 0));
  ctx_append(fc, intern("size"), make_pair(100, 100));
  ctx_append(fc, intern("text"), make_string(""));
  {
    static const uint8_t kBlack[3] = {0, 0, 0};
    ctx_append(fc, intern("color"), make_tuple(kBlack, 3));
  }
  for (const char* n : {"image", "draw", "effect", "font", "para", "edge", "data", "rate", "actors"})
    ctx_append(fc, intern(n), make_none());
  for (const char* n : {"options", "flags", "state"}) ctx_append(fc, intern(n), make_block());
  for (const char* n : {"edge", "parent", "action", "alt-action"}) ctx_append(fc, intern(n), make_none());
  define("face", face);
  define("feel", feel);
  standard = field(sys, "standard");
  if (standard && standard->type == TypeId::Object) {
    ctx_define(standard->obj, intern("face"), face);
    ctx_define(standard->obj, intern("feel"), feel);
  }
}

// register_native_groups fills the native table, and boot_symbols_init must run before anything
// else is interned.
void run_boot() {
  register_native_groups();
  ffi_init();
  ports_init();
  boot_symbols_init();
  set_face_renderer(render_face);   // to image! of a face
  // wait's window duties: Vora's event loop (nothing runs until a window opens).
  set_wait_duties({view_pump_pending, view_any_window_open, view_popup_wait, view_run_until_closed});
  eval_init();
  {
    // Loaded before the word space is built (loading binds nothing), so that
    // the rows its first section replaces are known.
    Rooted boot(load_boot_text(BootText::Boot));
#if NV_STARTUP_CHECKS
    fail_when_unsound(native_spec_problems(boot.v));
#endif
    // The deferred rows come from the loaded but not yet evaluated boot block, so its first
    // section can supply those natives itself.
    build_word_space(names_set_first(boot.v));
    Value top;
    // The boot block evaluates to a block of sections; up to the first four that are blocks are
    // then run in order.
    do_block(top, boot.v);
    Rooted keep(top);
    g_pending = Pending::Normal;
    if (top.type == TypeId::Block) {
      for (int64_t k = 0; k < 4 && k < top.ser.s->length; k++) {
        Value sec = top.ser.s->values[k];
        if (sec.type != TypeId::Block) continue;
        Value ignored;
        do_block(ignored, sec);
        g_pending = Pending::Normal;
      }
    }
  }
  // Put back after the boot sections, which may have bound these words.
  register_again({"forall", "forskip", "round"});
  finish_system_object();
  // Unguarded: an error in any of these modules ends start-up through nuvik_main.
  for (BootText text : {BootText::Mezz, BootText::Protocols, BootText::Graphics, BootText::Draw, BootText::View})
    run_module_text(text);
  // Any value of N2_SKIP_VIEW, even empty, skips the desktop module and the natives put back after
  // it.
  if (!getenv("N2_SKIP_VIEW")) {
    Rooted blk(load_boot_text(BootText::Desktop));
    if (blk.v.type == TypeId::Block) run_module_guarded(blk.v, "Vora Desktop");
    register_again({"alert", "unview", "request-file"});
  }
  // Run after every module, so these words end up as the table's natives whatever the modules
  // defined.
  register_again({"round", "forall", "forskip", "exists?", "rename", "delete", "with", "size?", "dir?",
                  "make-dir", "clean-path", "split-path", "dirize", "suffix?", "apply"});
  const char* extra = getenv("N2_EXTRA_MODULE");
  if (extra && *extra) {
    // A file that cannot be read is the module's failure like any other:
    // its one line, and start-up goes on.
    Rooted blk(make_none());
    // A load failure leaves blk as none, so only the report is written and the module is not run.
    try {
      blk.v = load_script_file(make_string(extra, TypeId::File), nullptr);
    } catch (ScriptError&) {
      g_error.flag = false;
      report_module_error(extra);
    }
    if (blk.v.type == TypeId::Block) run_module_guarded(blk.v, extra);
  }
}

// The command-line error frame: evaluates, reports an error, answers none.
// `failed` (when given) tells whether an error ended the evaluation.
Value run_guarded(const Value& block, bool* failed = nullptr) {
  // `result` is none after a script error or an uncaught throw; otherwise it is the block's last
  // value.
  StackMark mark;
  CurrentContext cc(g_current);
  Value result;
  if (failed) *failed = false;
  try {
    do_block(result, block);
  } catch (ScriptError&) {
    g_error.flag = false;
    print_script_error();
    // where_lines adds the location of the error when it has any.
    if (std::string where = where_lines(); !where.empty()) write_diagnostic(where);
    result = make_none();
    if (failed) *failed = true;
  } catch (ThrowSignal&) {
    // A throw with no catch active is raised as no-catch before it is thrown.
    result = make_none();
    if (failed) *failed = true;
  }
  return result;
}

// The header is stored whole; the title is the value after the last `title:` set-word whose value
// is a file, url or string, so [Title: "A" Title: %b.r] gives %b.r; otherwise "Untitled".
void record_script_header(const Value& header) {
  Value sys = system_object();
  Value* script = field(sys, "script");
  if (!script || script->type != TypeId::Object) return;
  ctx_define(script->obj, S_header, header);
  Value title = make_string("Untitled");
  if (header.type == TypeId::Block) {
    Series* s = header.ser.s;
    // The bound k + 1 < length keeps the pair inside the block; an empty or one-value header gives
    // no title.
    for (int64_t k = 0; k + 1 < s->length; k++) {
      const Value& w = s->values[k];
      const Value& v = s->values[k + 1];
      if (w.type == TypeId::SetWord && canon(w.word.sym) == S_title &&
          (v.type == TypeId::File || v.type == TypeId::Url || v.type == TypeId::String))
        title = v;
    }
  }
  ctx_define(script->obj, S_title, title);
}

// The command-line arguments after the script, as strings, become
// system/options/args and system/script/args (both empty blocks otherwise).
void record_script_args(int argc, char** argv, int first) {
  // Both fields get the same block; for `prog a.r x y`, first is 2 and args is ["x" "y"]. With no
  // arguments the block is empty, made with capacity 1.
  Value system = system_object();
  Rooted args(make_block(argc > first ? argc - first : 1));
  for (int k = first; k < argc; k++) series_append_value(args.v.ser.s, make_string(argv[k]));
  for (const char* name : {"options", "script"}) {
    Value* obj = field(system, name);
    if (obj && obj->type == TypeId::Object) ctx_define(obj->obj, S_args, args.v);
  }
}

// Runs a script file ("-": the text of standard input); answers the exit
// status (1 when an error ended it).
int run_script_file(const char* path) {
  Value header = make_none();
  Rooted blk(make_none());
  if (!strcmp(path, "-")) {
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) text.append(buf, n);
    // Standard input is cut at its first NUL byte before loading.
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    blk.v = load_script_text(text, "stdin", &header);
  } else {
    blk.v = load_script_file(make_string(path, TypeId::File), &header);
  }
  if (header.type == TypeId::Block) record_script_header(header);
  bool failed = false;
  // When loading gives no block, nothing runs and the status is 0.
  if (blk.v.type == TypeId::Block) run_guarded(blk.v, &failed);
  return failed ? 1 : 0;
}

}  // namespace

// ---- the prompt ---------------------------------------------------------------

// The prompt for a line that continues input whose blocks, parens or braced
// strings are still open.
static const char kContinuationPrompt[] = ".. ";

// Words typed alone by users of other languages who want to leave.
static bool wants_to_leave(const std::string& line) {
  // Trims spaces, tabs and carriage returns: "  exit \t" gives b = 2 and e = 5, so w is "exit". A
  // bare "quit" does not match and runs as code.
  size_t b = line.find_first_not_of(" \t\r");
  size_t e = line.find_last_not_of(" \t\r");
  if (b == std::string::npos) return false;
  std::string w = line.substr(b, e - b + 1);
  return w == "exit" || w == "quit()" || w == "exit()";
}

// `pending` collects lines while blocks, parens or braced strings stay open; the continuation
// prompt shows while it is not empty.
static void prompt_loop() {
  prompt_setup();
  std::string pending, line;
  for (;;) {
    PromptRead got = read_prompt_line(line, pending.empty() ? ">> " : kContinuationPrompt);
    if (got == PromptRead::End) return;
    if (got == PromptRead::Interrupted) {   // Ctrl-C drops the lines typed so far
      pending.clear();
      continue;
    }
    if (pending.empty()) {
      if (line.empty() || line[0] == '\n') continue;
      if (wants_to_leave(line)) {
        fputs("Type quit (or press Ctrl-D) to leave.\n", stdout);
        fflush(stdout);
        continue;
      }
      pending = line;
    } else {
      pending += '\n';
      pending += line;
    }
    try {
      SourceReport report;
      Rooted blk(load_source(pending, "prompt", nullptr, &report));
      // Still open: wait for more lines. An unclosed quoted string is not continued; it is warned
      // about and run as loaded.
      if (report.line && report.opener && report.opener != '"') continue;   // still open: read on
      if (report.line) write_diagnostic(unbalanced_warning("prompt", report));
      pending.clear();
      // Clears a Ctrl-C that arrived while nothing was running, so it does not stop the new
      // evaluation.
      eval_take_interrupt();   // a Ctrl-C typed while nothing ran is not kept
      Value result = run_guarded(blk.v);
      g_pending = Pending::Normal;
      // None and unset results print nothing.
      if (result.type != TypeId::None && result.type != TypeId::Unset) {
        std::string text = "== ";
        mold_value(text, result, true);
        text += '\n';
        fwrite(text.data(), 1, text.size(), stdout);
        fflush(stdout);
      }
    } catch (InterruptSignal&) {
      g_pending = Pending::Normal;
      pending.clear();
      fputs("\n** interrupted\n", stderr);
    }
  }
}

// -q or --quiet among the options before the script or --do code.
static bool quiet_option(int argc, char** argv) {
  // Stops at the first non-option, "-", "-s" or "--do": `prog -v -q` is quiet, `prog a.r -q` is
  // not.
  for (int k = 1; k < argc; k++) {
    const char* a = argv[k];
    if (!strcmp(a, "-q") || !strcmp(a, "--quiet")) return true;
    if (a[0] != '-' || !strcmp(a, "-") || !strcmp(a, "-s") || !strcmp(a, "--do")) return false;
  }
  return false;
}

// N2_GC_STRESS: a collection at every safe point from start-up on, or at
// every Nth one when the value is a number N above 1 ("0" or empty: off).
static void gc_stress_from_env() {
  // "3" collects at every third safe point; "1", a negative number or text that strtol reads as 0
  // collects at every one.
  const char* s = getenv("N2_GC_STRESS");
  if (!s || !*s || !strcmp(s, "0")) return;
  long n = strtol(s, nullptr, 10);
  gc_set_stress(n > 1 ? unsigned(n) : 1u);
}

int nuvik_main(int argc, char** argv) {
  try {
    gc_stress_from_env();
    run_boot();
    // Quiet suppresses the banner and sets system/options/quiet to true.
    bool quiet = quiet_option(argc, argv);
    if (quiet) {
      Value* options = field(system_object(), "options");
      if (options && options->type == TypeId::Object) ctx_define(options->obj, intern("quiet"), make_logic(true));
    } else {
      printf("NUVIK 2 clone -- %s (%s)\n", kVersion, kBuildTag);
      fflush(stdout);
    }
    // With no arguments, or only -q and --quiet, the prompt runs; any other argument means no
    // prompt.
    bool only_quiet = true;   // the prompt runs with no arguments but -q/--quiet
    for (int k = 1; k < argc; k++) only_quiet &= !strcmp(argv[k], "-q") || !strcmp(argv[k], "--quiet");
    if (only_quiet) {
      prompt_loop();
      return 0;
    }
    // Outside the prompt a second Ctrl-C, before the first is taken, ends the process with 130.
    install_interrupt_handler(true);
    // The first script, -s file or --do code ends the scan; unrecognised options are passed over,
    // and -s or --do with nothing after it is ignored.
    for (int k = 1; k < argc; k++) {
      const char* a = argv[k];
      // A script name, or "-" for standard input; the arguments after it become the script's args.
      if (a[0] != '-' || !strcmp(a, "-")) {
        record_script_args(argc, argv, k + 1);
        return run_script_file(a);
      }
      if (!strcmp(a, "-s")) {
        if (k + 1 < argc) {
          record_script_args(argc, argv, k + 2);
          return run_script_file(argv[k + 1]);
        }
        continue;
      }
      if (!strcmp(a, "--do")) {
        if (k + 1 < argc) {
          Rooted blk(load_script_text(argv[k + 1], "--do", nullptr));
          bool failed = false;
          run_guarded(blk.v, &failed);
          return failed ? 1 : 0;
        }
        continue;
      }
      if (!strcmp(a, "-v") || !strcmp(a, "--version")) {
        printf("NUVIK/Vora %s (%s)\n", kVersion, kBuildTag);
        return 0;
      }
      if (!strcmp(a, "-h") || !strcmp(a, "--help")) {
        printf("Usage: nuvik-view [options] [script]\n");
        printf("  -s file   run script\n  -q        quiet\n  --do code run code\n");
        return 0;
      }
    }
    // Only unrecognised options were given: nothing ran, status 0.
    return 0;
  } catch (ScriptError&) {
    print_script_error();
    return 1;
  } catch (ThrowSignal&) {
    return 1;
  } catch (HaltSignal& h) {
    // A halt ends the process with the status it carries.
    return h.status;
  } catch (InterruptSignal&) {
    fflush(stdout);
    fputs("** interrupted\n", stderr);
    // 130 is the status also used by the signal handler's immediate exit.
    return 130;
  } catch (std::bad_alloc&) {
    fflush(stdout);
    // An allocation failure outside any error frame is reported as a script error and ends with
    // status 1.
    fputs("** Script error: out-of-memory  \n", stderr);
    return 1;
  }
}

}  // namespace nv
