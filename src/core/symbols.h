// Interned spellings. Interning is exact (case-sensitive): Print and print are
// two symbols. Every symbol also has a canonical id, the symbol of its
// ASCII-lower-cased spelling, which contexts use as their key, so that lookups
// ignore case without comparing text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include "core/value.h"

namespace nv {

Sym intern(std::string_view text);
std::string_view spelling(Sym s);
const char* spelling_cstr(Sym s);
namespace detail {
extern const Sym* g_canon_data;   // the canonical id of each symbol, by id
}
// The case-folded id (canon(canon(s)) == canon(s)). Inline: every lookup uses it.
inline Sym canon(Sym s) { return detail::g_canon_data[s]; }
namespace detail {
extern const uint8_t* g_infix_syms;   // by id, see maybe_infix_sym()
}
// True when the symbol's canonical id has ever held an infix operator: only
// then can a word spelled so be an operator (the evaluator's test after each
// term). By spelling, so that the test needs no canon().
inline bool maybe_infix_sym(Sym s) { return detail::g_infix_syms[s]; }
// Names that have held an infix operator are numbered from 1 to 254 in the
// order they first did (every spelling of a name has its number); the later
// ones all share kSharedOperatorNumber. 0: the name never held one.
constexpr uint8_t kSharedOperatorNumber = 255;
inline uint8_t operator_number(Sym s) { return detail::g_infix_syms[s]; }
// Marks the canonical id c, and every spelling of it, as having held one.
void mark_infix_name(Sym c);
size_t symbol_count();
// ASCII-only case-insensitive equality of two spellings.
bool same_word(Sym a, Sym b);

// Well-known words, interned first so their ids are constants.
#define NV_WELL_KNOWN(X) \
  X(self, "self") X(local, "local") X(nuvik, "nuvik") X(do_, "do") X(make, "make") \
  X(title, "title") X(system, "system") X(none, "none") X(true_, "true") X(false_, "false") \
  X(script, "script") X(options, "options") X(standard, "standard") X(unset, "unset") \
  X(x, "x") X(y, "y") X(size, "size") X(width, "width") X(height, "height") \
  X(year, "year") X(month, "month") X(day, "day") X(date, "date") X(time, "time") \
  X(weekday, "weekday") X(yearday, "yearday") X(zone, "zone") X(hour, "hour") \
  X(minute, "minute") X(second, "second") X(path, "path") X(header, "header") \
  X(args, "args") X(parent, "parent") X(words, "words") X(version, "version") \
  X(product, "product") X(binary_base, "binary-base") X(only, "only") X(all, "all") \
  X(library, "library") X(png, "png") X(default_, "default")

enum : Sym {
#define NV_ENUM(id, text) S_##id,
  NV_WELL_KNOWN(NV_ENUM)
#undef NV_ENUM
  S_count_
};
void symbols_init();   // interns the well-known words in order
// Fills the empty table with `count` symbols, id k spelled by the bytes from
// text + offsets[k] up to text + offsets[k + 1] - 1 (each spelling followed by
// a NUL; offsets has count + 1 entries), used in place: the text must live as
// long as the program. A spelling with upper-case letters gets the id of its
// lower-cased spelling as canonical id (interned after the others when the
// list lacks it). The first S_count_ spellings must be the well-known words
// in order. `hashes` and `canons`, when given, are what symbol_hash() and
// canon() answered for those ids in a program of the same sources (the boot
// image's generator): then they are not computed again. False, changing
// nothing, when the table is not empty.
bool symbols_seed(size_t count, const char* text, const uint32_t* offsets, const uint32_t* hashes = nullptr,
                  const Sym* canons = nullptr);
// The hash the table keeps for a symbol's spelling.
uint32_t symbol_hash(Sym s);

}  // namespace nv
