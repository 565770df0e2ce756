// Script-relative path resolution, the script form of paths, and whole-file I/O.
#include "core/filepath.h"
#include <vector>
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "core/os.h"

namespace nv {

// system/script/path when system, its script object and the field exist.
static const Value* script_path_field() {
  Value* sys = ctx_lookup(g_root, S_system);
  if (!sys || sys->type != TypeId::Object) return nullptr;
  Value* script = ctx_lookup(sys->obj, S_script);
  if (!script || script->type != TypeId::Object) return nullptr;
  // Still null when the script object has no path field.
  return ctx_lookup(script->obj, S_path);
}

// Non-text values, empty text, "." and "./" give the base itself. A leading slash ignores the
// base. Anything else is joined with no separator added: "dir/" and "a.txt" give "dir/a.txt".
static std::string resolve_against(const std::string& base, const Value& v) {
  if (v.type != TypeId::File && v.type != TypeId::String) return base;
  std::string t(text_of(v));
  if (t.empty() || t == "." || t == "./") return base;
  if (t[0] == '/') return t;
  return base + t;
}

std::string resolve_script_path(const Value& v) {
  const Value* p = script_path_field();
  std::string base = p && p->type == TypeId::File ? std::string(text_of(*p)) : "./";
  return resolve_against(base, v);
}

// Unlike resolve_script_path, a string! base is accepted too, and an empty one falls back to "./".
std::string resolve_port_path(const Value& v) {
  const Value* p = script_path_field();
  std::string base = "./";
  if (p && (p->type == TypeId::File || p->type == TypeId::String) && remaining(*p) > 0)
    base = std::string(text_of(*p));
  return resolve_against(base, v);
}

// Drops empty and "." segments and collapses ".." only in absolute paths, where ".." at the root
// is dropped. "/a/./b/../c/" gives "/a/c", "x/../y" stays as it is, "/" stays "/", and "" gives
// ".".
std::string script_form_path(const std::string& os_path) {
  bool absolute = !os_path.empty() && os_path[0] == '/';
  std::vector<std::string> kept;
  size_t i = 0;
  // Uses <= so the segment after the last slash is included.
  while (i <= os_path.size()) {
    size_t j = os_path.find('/', i);
    if (j == std::string::npos) j = os_path.size();
    std::string seg = os_path.substr(i, j - i);
    i = j + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." && absolute) {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out = absolute ? "/" : "";
  for (size_t k = 0; k < kept.size(); k++) {
    if (k) out += '/';
    out += kept[k];
  }
  return out.empty() ? std::string(".") : out;
}

bool names_listing(const std::string& text) {
  return (!text.empty() && text.back() == '/') || text == "." || text == "..";
}

Value directory_listing(const std::string& path) {
  std::vector<std::pair<std::string, bool>> entries;
  // None when the directory cannot be listed. Subdirectories get a trailing slash, so each entry
  // again names a listing.
  if (!os::list_dir(path, entries)) return make_none();
  Value blk = make_block(int64_t(entries.size()) + 1);
  for (const auto& [name, dir] : entries)
    series_append_value(blk.ser.s, make_string(dir ? name + "/" : name, TypeId::File));
  return blk;
}

Value directory_read(const Value& given, const std::string& path) {
  std::string name;
  if (given.type == TypeId::File || given.type == TypeId::String) name = std::string(text_of(given));
  // Either the name as given or the resolved path may ask for a listing. Otherwise the path is not
  // readable as a file.
  if (names_listing(name) || names_listing(path)) return directory_listing(path);
  raise_error(ErrorId::CannotOpen, os::absolute_path(path));
}

bool is_directory(const std::string& path) {
  os::FileStatus st;
  return os::status(path, st) && st.is_dir;
}

bool read_whole_file(const std::string& path, std::string& data) { return os::read_file(path, data); }

bool write_file_atomically(const std::string& path, const std::string& data) {
  return os::write_file(path, data, false);
}

}  // namespace nv
