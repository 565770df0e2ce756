// Files and the operating system: read and write (files, directories, ports,
// port specs and URLs), the file-system queries and edits, path text helpers,
// the environment, and starting other programs.
//
// Every file name goes through script-relative resolution (filepath.h) and
// every system call through the small OS interface (core/os.h). File problems
// are answered, not raised: a missing file reads as none, a failed write
// answers none. The one error of these natives is "cannot-open" for a
// directory read without a trailing "/".
#include <cstdio>
#include <string>
#include <vector>
#include "core/series.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/native.h"
#include "core/filepath.h"
#include "core/os.h"
#include "ports/port.h"
#include "syntax/mold.h"

namespace nv {

namespace {

// A /part size (refinement `part` of the routine's list): an integer,
// clamped at 0. False when /part was not used or its size is not an integer.
bool part_size(const Refs& ref, int part, int64_t& n) {
  const Value* p = ref.arg_if_given(part);
  if (!p || p->type != TypeId::Integer) return false;
  n = p->i < 0 ? 0 : p->i;
  return true;
}

bool is_file_name(const Value& v) { return v.type == TypeId::File || v.type == TypeId::String; }

bool starts_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); k++)
    if (tolower(uint8_t(text[k])) != tolower(uint8_t(prefix[k]))) return false;
  return true;
}

// Bytes cut into lines: every line feed ends a line and is dropped with a
// carriage return just before it; a last line without a line feed is kept.
Value lines_block(std::string_view bytes) {
  Value blk = make_block(8);
  size_t i = 0;
  while (i < bytes.size()) {
    size_t j = bytes.find('\n', i);
    if (j == std::string_view::npos) {
      series_append_value(blk.ser.s, make_string(bytes.substr(i)));
      break;
    }
    size_t end = j;
    if (end > i && bytes[end - 1] == '\r') end--;
    series_append_value(blk.ser.s, make_string(bytes.substr(i, end - i)));
    i = j + 1;
  }
  return blk;
}

// The text of a value from its index for the path helpers; false for values
// that are not text.
bool path_text(const Value& v, std::string& out) {
  if (v.type != TypeId::File && v.type != TypeId::String && v.type != TypeId::Url) return false;
  out = std::string(text_of(v));
  return true;
}

Value read_url(const Value& url, bool binary, bool lines) {
  Value got = make_none();
  const UrlScheme* scheme = url_scheme(text_of(url));
  if (!scheme || !scheme->read || !scheme->read(text_of(url), binary, lines, got)) return make_none();
  std::string_view t = text_of(url);
  bool own_answer = starts_ci(t, "dns://") || starts_ci(t, "ftp://") || starts_ci(t, "pop://") ||
                    starts_ci(t, "imap://");
  // The web client answers text; /binary and /lines shape it here.
  if (own_answer || got.type != TypeId::String) return got;
  if (binary) {
    std::string_view b = text_of(got);
    return make_binary(b.data(), b.size());
  }
  if (lines) return lines_block(text_of(got));
  return got;
}

Value read_file_value(const Value& source, bool binary, bool lines, bool part, int64_t part_len) {
  std::string path = resolve_script_path(source);
  os::FileStatus st;
  bool known = os::status(path, st);
  if (known && st.is_dir) return directory_read(source, path);
  if (known && st.size > os::kMaxReadBytes && !(part && part_len <= os::kMaxReadBytes))
    raise_error(ErrorId::OutOfRange, std::string(text_of(source)));
  std::string data;
  bool too_large = false;
  if (!os::read_file(path, data, part ? part_len : -1, &too_large)) {
    if (too_large) raise_error(ErrorId::OutOfRange, std::string(text_of(source)));
    return make_none();
  }
  if (binary) return make_binary(data.data(), data.size());
  if (lines) return lines_block(data);
  return make_string(data);
}

// The bytes `write` puts in a file (or sends to a URL).
std::string write_bytes(const Value& v, bool lines, bool part, int64_t part_len) {
  std::string out;
  if (lines) {
    if (v.type == TypeId::Block) {
      for (int64_t k = clamped_index(v); k < v.ser.s->length; k++) {
        mold_value(out, v.ser.s->values[k], false);
        out += '\n';
      }
    } else {
      mold_value(out, v, false);
      out += '\n';
    }
    return out;
  }
  if (v.type == TypeId::String) {
    std::string_view t = text_of(v);
    if (part && int64_t(t.size()) > part_len) t = t.substr(0, size_t(part_len));
    return std::string(t);
  }
  if (v.type == TypeId::Binary) {
    // A binary is written from its head, whatever its position.
    std::string_view b = v.ser.s->view(0);
    if (part && int64_t(b.size()) > part_len) b = b.substr(0, size_t(part_len));
    return std::string(b);
  }
  return mold_text(v);
}

// The bytes sent to a URL: a binary's whole content, a string from its index,
// else the molded value.
std::string url_bytes(const Value& v) {
  if (v.type == TypeId::Binary) return std::string(v.ser.s->view(0));
  if (v.type == TypeId::String) return std::string(text_of(v));
  return mold_text(v);
}

// A block or object that may be a port spec (a port object itself is not).
bool is_spec(const Value& v) {
  return v.type == TypeId::Block || (v.type == TypeId::Object && !is_port_object(v));
}

}  // namespace

// ---- read and write --------------------------------------------------------------

constexpr RefNames kReadRefs{"binary", "lines", "part"};
static NV_NATIVE(files_read) {
  Value source = arg(args, nargs, 0);
  Refs ref(args, nargs);
  bool binary = ref.given(kReadRefs["binary"]);
  bool lines = ref.given(kReadRefs["lines"]);
  int64_t part_len = -1;
  bool part = part_size(ref, kReadRefs["part"], part_len);
  out = make_none();

  if (port_handle(source)) {
    out = port_read(source, part, part ? part_len : -1);
    return;
  }
  if (is_port_object(source)) return;   // a port of another layer: nothing to read
  if (is_spec(source)) {
    PortSpec ps;
    if (!parse_port_spec(source, ps)) return;
    Value target;
    if (spec_to_target(ps, target)) {
      source = target;
    } else {
      OpenFlags f;
      f.binary = binary;
      f.lines = lines;
      f.read = true;
      Rooted port(make_none());
      if (!open_port_from_spec(ps, f, false, std::string(), port.v)) return;
      out = port_read(port.v, part, part ? part_len : -1);
      port_close(port.v);
      return;
    }
  }
  if (source.type == TypeId::Url) {
    out = read_url(source, binary, lines);
    return;
  }
  out = read_file_value(source, binary, lines, part, part_len);
}

constexpr RefNames kWriteRefs{"append", "lines", "part"};
static NV_NATIVE(files_write) {
  Value dest = arg(args, nargs, 0);
  const Value& value = arg(args, nargs, 1);
  Refs ref(args, nargs);
  bool append = ref.given(kWriteRefs["append"]);
  bool lines = ref.given(kWriteRefs["lines"]);
  int64_t part_len = -1;
  bool part = part_size(ref, kWriteRefs["part"], part_len);
  out = make_none();

  if (port_handle(dest)) {
    if (port_write(dest, value)) out = dest;
    return;
  }
  if (is_port_object(dest)) return;
  if (is_spec(dest)) {
    PortSpec ps;
    if (!parse_port_spec(dest, ps)) return;
    Value target;
    if (spec_to_target(ps, target)) {
      dest = target;
    } else {
      OpenFlags f;
      f.lines = lines;
      f.write = true;
      Rooted port(make_none());
      if (!open_port_from_spec(ps, f, false, std::string(), port.v)) return;
      bool written = port_write(port.v, value);
      port_close(port.v);
      if (written) out = arg(args, nargs, 0);
      return;
    }
  }
  if (dest.type == TypeId::Url) {
    const UrlScheme* scheme = url_scheme(text_of(dest));
    if (!scheme || !scheme->write) return;
    if (scheme->write(text_of(dest), url_bytes(value), append)) out = dest;
    return;
  }
  std::string path = resolve_script_path(dest);
  // The file may be this process's own output (/dev/stdout, a pipe): what was
  // printed before goes first.
  fflush(stdout);
  if (!os::write_file(path, write_bytes(value, lines, part, part_len), append)) return;
  out = dest;
}

// ---- file-system queries and edits ------------------------------------------------

// Only file names are looked up: any other value names no file.
static NV_NATIVE(files_exists_q) {
  const Value& v = arg(args, nargs, 0);
  os::FileStatus st;
  out = make_logic(is_file_name(v) && os::status(resolve_script_path(v), st));
}

static NV_NATIVE(files_size_q) {
  const Value& v = arg(args, nargs, 0);
  os::FileStatus st;
  if (is_file_name(v) && os::status(resolve_script_path(v), st)) out = make_integer(st.size);
}

static NV_NATIVE(files_dir_q) {
  const Value& v = arg(args, nargs, 0);
  if (v.type == TypeId::Url) {
    const UrlScheme* scheme = url_scheme(text_of(v));
    out = make_logic(scheme && scheme->dir && scheme->dir(text_of(v)));
    return;
  }
  os::FileStatus st;
  out = make_logic(is_file_name(v) && os::status(resolve_script_path(v), st) && st.is_dir);
}

constexpr RefNames kMakeDirRefs{"deep"};
static NV_NATIVE(files_make_dir) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (!is_file_name(v)) return;
  std::string path = resolve_script_path(v);
  if (Refs(args, nargs).given(kMakeDirRefs["deep"])) {
    for (size_t k = 1; k < path.size(); k++)
      if (path[k] == '/') os::make_dir(path.substr(0, k));
  }
  os::make_dir(path);
}

static NV_NATIVE(files_delete) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (v.type == TypeId::File) os::remove_path(resolve_script_path(v));
}

static NV_NATIVE(files_rename) {
  const Value& from = arg(args, nargs, 0);
  const Value& to = arg(args, nargs, 1);
  out = from;
  if (from.type == TypeId::File && to.type == TypeId::File)
    os::rename_noreplace(resolve_script_path(from), resolve_script_path(to));
}

// ---- path text --------------------------------------------------------------------

static NV_NATIVE(files_clean_path) {
  const Value& v = arg(args, nargs, 0);
  out = v;
  if (!is_file_name(v)) return;
  std::string text(text_of(v));
  if (text.empty() || text[0] != '/') {
    std::string cwd;
    if (!os::current_dir(cwd)) return;
    text = cwd + "/" + text;
  }
  out = make_string(script_form_path(text), TypeId::File);   // absolute: each ".." drops its parent
}

static NV_NATIVE(files_split_path) {
  const Value& v = arg(args, nargs, 0);
  out = make_block(2);
  if (!is_file_name(v)) return;
  std::string_view t = text_of(v);
  size_t nul = t.find('\0');
  if (nul != std::string_view::npos) t = t.substr(0, nul);
  size_t slash = t.rfind('/');
  if (slash == std::string_view::npos || t.empty()) {
    series_append_value(out.ser.s, make_string("./", TypeId::File));
    series_append_value(out.ser.s, make_string(t, TypeId::File));
    return;
  }
  series_append_value(out.ser.s, make_string(t.substr(0, slash + 1), TypeId::File));
  series_append_value(out.ser.s, make_string(t.substr(slash + 1), TypeId::File));
}

static NV_NATIVE(files_dirize) {
  const Value& v = arg(args, nargs, 0);
  std::string t;
  if (!path_text(v, t)) {
    out = v;
    return;
  }
  if (t.empty() || t.back() != '/') t += '/';
  out = make_string(t, v.type);
}

static NV_NATIVE(files_suffix_q) {
  const Value& v = arg(args, nargs, 0);
  std::string t;
  if (!path_text(v, t)) return;
  for (size_t k = t.size(); k-- > 0;) {
    if (t[k] == '/') return;
    if (t[k] == '.') {
      out = make_string(std::string_view(t).substr(k), TypeId::File);
      return;
    }
  }
}

// The local form of a path is its POSIX form: both conversions keep the text
// and change only the datatype.
static NV_NATIVE(files_to_local_file) {
  const Value& v = arg(args, nargs, 0);
  out = is_file_name(v) ? make_string(text_of(v), TypeId::String) : v;
}

static NV_NATIVE(files_to_nuvik_file) {
  const Value& v = arg(args, nargs, 0);
  out = is_file_name(v) ? make_string(text_of(v), TypeId::File) : v;
}

// ---- environment -------------------------------------------------------------------

static NV_NATIVE(files_get_env) {
  std::string value;
  if (os::get_env(form_text(arg(args, nargs, 0)), value)) out = make_string(value);
}

static NV_NATIVE(files_set_env) {
  os::set_env(form_text(arg(args, nargs, 0)), form_text(arg(args, nargs, 1)));
  eval_trace_setting_changed();   // N2_TRACE turns traces on
}


// ---- other programs ----------------------------------------------------------------

namespace {

// The argument text of launch and run: a string, file or URL from its index,
// any other value but none its formed text. False for none.
bool program_text(const Value& v, std::string& out) {
  if (v.type == TypeId::None) return false;
  if (v.type == TypeId::String || v.type == TypeId::File || v.type == TypeId::Url) out = std::string(text_of(v));
  else out = form_text(v);
  return true;
}

}  // namespace

// Starts the interpreter's own executable with an argument vector: the
// option, then "-s" and the script. With /as-is the text is split at blanks
// into separate arguments; otherwise it is one argument. No shell is involved,
// so no character of the text is interpreted.
constexpr RefNames kLaunchRefs{"install", "uninstall", "as-is", "quit"};
static NV_NATIVE(files_launch) {
  Refs ref(args, nargs);
  std::string text;
  bool has_text = program_text(arg(args, nargs, 0), text);
  std::string exe = os::self_exe();
  if (!exe.empty()) {
    std::vector<std::string> argv{exe};
    if (ref.given(kLaunchRefs["install"])) argv.push_back("-i");
    else if (ref.given(kLaunchRefs["uninstall"])) argv.push_back("-u");
    if (has_text) {
      argv.push_back("-s");
      if (ref.given(kLaunchRefs["as-is"])) {
        size_t i = 0;
        while (i < text.size()) {
          size_t j = text.find_first_of(" \t\r\n", i);
          if (j == std::string::npos) j = text.size();
          if (j > i) argv.push_back(text.substr(i, j - i));
          i = j + 1;
        }
      } else {
        argv.push_back(text);
      }
    }
    os::spawn_detached(argv, false);
  }
  if (ref.given(kLaunchRefs["quit"])) {
    fflush(stdout);
    throw HaltSignal{0};
  }
}

// Opens the text with the desktop's opener as its one argument.
static NV_NATIVE(files_run) {
  std::string text;
  if (!program_text(arg(args, nargs, 0), text)) return;
  os::spawn_detached({"xdg-open", text}, true);
}

// The natives of this group that answer a fixed value (update, list-env,
// script? ...) are registered with control's (eval/control.cpp).

static const NativeRow rows[] = {
    {"read", "source /binary /string /direct /no-wait /lines /part size /with end-of-line /mode args /custom params "
             "/skip length", files_read, kReadRefs},
    {"write", "destination value /binary /string /direct /append /no-wait /lines /part size /with end-of-line "
              "/allow access /mode args /custom params", files_write, kWriteRefs},
    {"exists?", "file", files_exists_q},
    {"size?", "target", files_size_q},
    {"dir?", "target", files_dir_q},
    {"make-dir", "path /deep", files_make_dir, kMakeDirRefs},
    {"delete", "target", files_delete},
    {"rename", "old new", files_rename},
    {"clean-path", "target", files_clean_path},
    {"split-path", "target", files_split_path},
    {"dirize", "path", files_dirize},
    {"suffix?", "path", files_suffix_q},
    {"to-local-file", "path", files_to_local_file},
    {"to-nuvik-file", "path", files_to_nuvik_file},
    {"get-env", "var", files_get_env},
    {"set-env", "var value", files_set_env},
    {"launch", "value /reboot /uninstall /link url /quit /secure-cmd /as-is /install", files_launch, kLaunchRefs},
    {"run", "file /as suffix", files_run},
};
extern const NativeGroup natives_files = {rows, std::size(rows)};

}  // namespace nv
