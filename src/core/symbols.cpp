// The symbol table: exact interning with a hash index, plus canonical ids.
//
// Layout, chosen so that start-up (about 600 symbols) touches few pages and
// makes few allocations:
//   - spellings live NUL-terminated in large text chunks that never move;
//   - one 16-byte entry per symbol (spelling pointer, length, hash);
//   - the canonical ids in an array of their own (canon() reads it inline);
//   - an open-addressed index of 32-bit slots (symbol id + 1, 0 when empty),
//     kept at most half full, rebuilt from the stored hashes when it grows.
// The table is constant-initialised (no guard on each call) and takes its
// memory at the first intern.
#include "core/symbols.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace nv {

namespace detail {
const Sym* g_canon_data = nullptr;
const uint8_t* g_infix_syms = nullptr;
}

namespace {

constexpr size_t kChunkBytes = 8192;      // text chunk size (long spellings get their own block)
constexpr uint32_t kInitialSymbols = 1024; // room taken at the first intern

struct Entry {
  const char* text;
  uint32_t len;
  uint32_t hash;
};

uint32_t g_no_slots[1] = {0};   // the index before the first intern: one empty slot

struct Table {
  Entry* entries = nullptr;
  Sym* canons = nullptr;
  uint8_t* infix = nullptr;     // by id: the canonical id has held an infix operator
  uint32_t count = 0, cap = 0;
  uint32_t* slots = g_no_slots;
  uint32_t mask = 0;
  char* chunk = nullptr;        // current text chunk and the room left in it
  size_t room = 0;
};
constinit Table g_table;

void* checked_realloc(void* p, size_t bytes) {
  void* q = std::realloc(p, bytes);
  if (!q) throw std::bad_alloc();
  return q;
}

inline uint64_t load64(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline uint32_t load32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A hash of the bytes read a word at a time (overlapping reads at the end).
inline uint32_t hash_of(const char* p, size_t n) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  uint64_t h = uint64_t(n) * kMul;
  if (n >= 8) {
    const char* e = p + n - 8;
    for (; p < e; p += 8) h = (h ^ load64(p)) * kMul;
    h = (h ^ load64(e)) * kMul;
  } else if (n >= 4) {
    h = (h ^ (uint64_t(load32(p)) << 32 | load32(p + n - 4))) * kMul;
  } else if (n > 0) {
    h = (h ^ (uint64_t(uint8_t(p[0])) << 16 | uint64_t(uint8_t(p[n >> 1])) << 8 | uint8_t(p[n - 1]))) * kMul;
  }
  return uint32_t(h >> 32);
}

inline bool same_bytes(const char* a, const char* b, size_t n) {
  if (n >= 8) {
    for (size_t k = 0; k + 8 < n; k += 8)
      if (load64(a + k) != load64(b + k)) return false;
    return load64(a + n - 8) == load64(b + n - 8);
  }
  if (n >= 4) return load32(a) == load32(b) && load32(a + n - 4) == load32(b + n - 4);
  for (size_t k = 0; k < n; k++)
    if (a[k] != b[k]) return false;
  return true;
}

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }

// A stable NUL-terminated copy of [p, p+n).
const char* store_text(Table& t, const char* p, size_t n) {
  if (n + 1 > t.room) {
    if (n + 1 > kChunkBytes / 4) {   // a long spelling: a block of its own, the chunk stays
      char* c = static_cast<char*>(checked_realloc(nullptr, n + 1));
      std::memcpy(c, p, n);
      c[n] = 0;
      return c;
    }
    t.chunk = static_cast<char*>(checked_realloc(nullptr, kChunkBytes));
    t.room = kChunkBytes;
  }
  char* d = t.chunk;
  std::memcpy(d, p, n);
  d[n] = 0;
  t.chunk += n + 1;
  t.room -= n + 1;
  return d;
}

void grow_index(Table& t, size_t nslots) {
  auto* slots = static_cast<uint32_t*>(std::calloc(nslots, sizeof(uint32_t)));
  if (!slots) throw std::bad_alloc();
  uint32_t mask = uint32_t(nslots - 1);
  for (uint32_t id = 0; id < t.count; id++) {
    uint32_t i = t.entries[id].hash & mask;
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = id + 1;
  }
  if (t.slots != g_no_slots) std::free(t.slots);
  t.slots = slots;
  t.mask = mask;
}

// A new symbol for [p, p+n) with hash h; its canonical id is provisionally itself.
Sym add(Table& t, const char* p, size_t n, uint32_t h) {
  if (t.count == t.cap) {
    uint32_t cap = t.cap ? t.cap * 2 : kInitialSymbols;
    t.entries = static_cast<Entry*>(checked_realloc(t.entries, size_t(cap) * sizeof(Entry)));
    t.canons = static_cast<Sym*>(checked_realloc(t.canons, size_t(cap) * sizeof(Sym)));
    t.infix = static_cast<uint8_t*>(checked_realloc(t.infix, cap));
    t.cap = cap;
    detail::g_canon_data = t.canons;
    detail::g_infix_syms = t.infix;
  }
  Sym id = t.count;
  t.entries[id] = {store_text(t, p, n), uint32_t(n), h};
  t.canons[id] = id;
  t.infix[id] = 0;
  t.count++;
  if (size_t(t.count) * 2 > size_t(t.mask) + 1) {
    grow_index(t, t.slots == g_no_slots ? size_t(kInitialSymbols) * 2 : (size_t(t.mask) + 1) * 2);
  } else {
    uint32_t i = h & t.mask;
    while (t.slots[i]) i = (i + 1) & t.mask;
    t.slots[i] = id + 1;
  }
  return id;
}

Sym intern_in(Table& t, const char* p, size_t n);

// The new symbol `id` spelled [p, p+n) has an upper-case letter at k: its
// canonical id is the symbol of the lower-cased spelling, interned after it.
__attribute__((noinline)) void fold_canon(Table& t, Sym id, const char* p, size_t n, size_t k) {
  char small[64];
  char* f = n <= sizeof small ? small : static_cast<char*>(checked_realloc(nullptr, n));
  std::memcpy(f, p, n);
  for (size_t j = k; j < n; j++) f[j] = lower(f[j]);
  Sym folded = intern_in(t, f, n);
  if (f != small) std::free(f);
  t.canons[id] = folded;
  t.infix[id] = t.infix[folded];
}

Sym intern_in(Table& t, const char* p, size_t n) {
  uint32_t h = hash_of(p, n);
  for (uint32_t i = h & t.mask;; i = (i + 1) & t.mask) {
    uint32_t s = t.slots[i];
    if (s == 0) break;
    const Entry& e = t.entries[s - 1];
    if (e.hash == h && e.len == n && same_bytes(e.text, p, n)) return s - 1;
  }
  Sym id = add(t, p, n, h);
  for (size_t k = 0; k < n; k++)
    if (p[k] >= 'A' && p[k] <= 'Z') {
      fold_canon(t, id, p, n, k);
      break;
    }
  return id;
}

}  // namespace

Sym intern(std::string_view text) { return intern_in(g_table, text.data(), text.size()); }

std::string_view spelling(Sym s) {
  const Entry& e = g_table.entries[s];
  return std::string_view(e.text, e.len);
}
const char* spelling_cstr(Sym s) { return g_table.entries[s].text; }
size_t symbol_count() { return g_table.count; }
uint32_t symbol_hash(Sym s) { return g_table.entries[s].hash; }
bool same_word(Sym a, Sym b) { return canon(a) == canon(b); }

void mark_infix_name(Sym c) {
  Table& t = g_table;
  if (t.infix[c]) return;
  static unsigned numbered = 0;
  uint8_t number = numbered < kSharedOperatorNumber - 1u ? uint8_t(++numbered) : kSharedOperatorNumber;
  for (uint32_t s = 0; s < t.count; s++)
    if (t.canons[s] == c) t.infix[s] = number;
}

bool symbols_seed(size_t count, const char* text, const uint32_t* offsets, const uint32_t* hashes,
                  const Sym* canons) {
  Table& t = g_table;
  if (t.count != 0) return false;
  if (count == 0) return true;
  uint32_t cap = kInitialSymbols;
  while (cap < count + count / 2) cap *= 2;
  t.entries = static_cast<Entry*>(checked_realloc(t.entries, size_t(cap) * sizeof(Entry)));
  t.canons = static_cast<Sym*>(checked_realloc(t.canons, size_t(cap) * sizeof(Sym)));
  t.infix = static_cast<uint8_t*>(checked_realloc(t.infix, cap));
  std::memset(t.infix, 0, cap);
  t.cap = cap;
  detail::g_canon_data = t.canons;
  detail::g_infix_syms = t.infix;
  for (size_t k = 0; k < count; k++) {
    const char* p = text + offsets[k];
    uint32_t n = offsets[k + 1] - offsets[k] - 1;
    t.entries[k] = {p, n, hashes ? hashes[k] : hash_of(p, n)};
    t.canons[k] = canons && canons[k] < count ? canons[k] : Sym(k);
  }
  t.count = uint32_t(count);
  size_t nslots = size_t(kInitialSymbols) * 2;
  while (nslots < size_t(count) * 2) nslots *= 2;
  grow_index(t, nslots);
  if (canons) return true;
  // Canonical ids, once every spelling can be found.
  for (size_t k = 0; k < count; k++) {
    const Entry& e = t.entries[k];
    for (size_t j = 0; j < e.len; j++)
      if (e.text[j] >= 'A' && e.text[j] <= 'Z') {
        fold_canon(t, Sym(k), e.text, e.len, j);
        break;
      }
  }
  return true;
}

void symbols_init() {
  if (g_table.count) return;
#define NV_INTERN(id, text) intern(text);
  NV_WELL_KNOWN(NV_INTERN)
#undef NV_INTERN
}

}  // namespace nv
