// The boot modules and the natives' argument specs, and their pre-scanned image.
//
// At build time tools/bootgen.cpp scans every boot module text and every
// native row's spec with the interpreter's own loader (load_text_compact) and
// writes the values, the series behind them and the symbols they name as
// constant arrays (generated/boot_image.cpp, linked into the nuvik program
// only). Start-up then seeds the symbol table with those symbols, so every
// word of the image keeps its symbol id, and builds each loaded block by
// copying cells instead of scanning text.
//
// Whatever is built from the image is exactly what loading the text gives:
// the same values, series kinds, lengths, capacities and flags. A program
// linked without the image (the unit tests, the generator itself), or one
// whose image does not match its native table and texts, loads the texts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include "core/value.h"

namespace nv {

enum class BootText : uint8_t { Boot, Mezz, Protocols, Graphics, Draw, View, Desktop };
constexpr size_t kBootTextCount = 7;

// The embedded text of a boot module (the boot block with the native specs
// and standard functions pasted in).
const char* boot_text(BootText which);

// Interns the well-known words, after seeding the symbol table with the
// image's symbols when the image is usable. Call instead of symbols_init()
// before anything else is interned.
void boot_symbols_init();

// load_text_compact of the module text / of native row `row`'s spec.
Value load_boot_text(BootText which);
Value load_row_spec(size_t row);

// ---- the image (written by the generator) ------------------------------------

struct BootSeries {
  uint8_t type;        // TypeId of the root value (roots only), else 0
  uint8_t kind;        // SeriesKind
  uint8_t tail_newline;
  uint8_t unused;
  uint32_t length;
  uint32_t capacity;
  uint32_t first;      // Values: index of the first cell; else offset in bytes
};

struct BootImage {
  // Checked against the running program before anything is used.
  uint32_t text_lengths[kBootTextCount];
  uint32_t row_count;
  uint64_t row_text_bytes;      // sum of the rows' name and spec lengths
  // Symbols, in id order: NUL-terminated spellings at sym_text + sym_offsets[k].
  uint32_t sym_count;
  const char* sym_text;
  const uint32_t* sym_offsets;
  const uint32_t* sym_hashes;   // symbol_hash() of each
  const Sym* sym_canons;        // canon() of each
  // Series, each tree in depth-first order from its root; a series cell holds
  // the index of its series in ser.s (the rest of every cell is as loaded).
  uint32_t series_count;
  const BootSeries* series;
  const uint64_t* cells;        // three words per cell
  const uint8_t* bytes;
  // Roots: the texts, then one per native row; each is a range of series,
  // root first, or empty (first == end) when that text was not pre-scanned.
  uint32_t root_count;
  const uint32_t* root_first;   // root_count + 1 entries
};

// Writes the image of this program's boot texts and native rows as C++
// source defining the image of the nuvik program. False on failure.
bool write_boot_image(std::FILE* out);

}  // namespace nv
