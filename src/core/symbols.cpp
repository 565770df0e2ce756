// The symbol table: exact interning with a hash index, plus canonical ids.
#include "core/symbols.h"
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace nv {

namespace detail {
const Sym* g_canon_data = nullptr;
}

namespace {
struct Table {
  std::deque<std::string> texts;                  // stable storage
  std::vector<Sym> canons;
  std::unordered_map<std::string_view, Sym> index;
};
Table& table() {
  static Table t;
  return t;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
}  // namespace

Sym intern(std::string_view text) {
  Table& t = table();
  auto it = t.index.find(text);
  if (it != t.index.end()) return it->second;
  Sym id = Sym(t.texts.size());
  t.texts.emplace_back(text);
  std::string_view stored = t.texts.back();
  t.index.emplace(stored, id);
  t.canons.push_back(id);   // provisional, fixed below
  std::string folded(text);
  bool changed = false;
  for (char& c : folded) {
    char l = lower(c);
    if (l != c) { c = l; changed = true; }
  }
  if (changed) {
    Sym folded_id = intern(folded);
    t.canons[id] = folded_id;
  }
  detail::g_canon_data = t.canons.data();
  return id;
}

std::string_view spelling(Sym s) { return table().texts[s]; }
const char* spelling_cstr(Sym s) { return table().texts[s].c_str(); }
size_t symbol_count() { return table().texts.size(); }
bool same_word(Sym a, Sym b) { return canon(a) == canon(b); }

void symbols_init() {
  if (!table().texts.empty()) return;
#define NV_INTERN(id, text) intern(text);
  NV_WELL_KNOWN(NV_INTERN)
#undef NV_INTERN
}

}  // namespace nv
