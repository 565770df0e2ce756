// The boot module texts, and loading them (and the natives' specs) from the
// pre-scanned image when the program has one. See boot_image.h.
#include "boot/boot_image.h"
#include "boot/startup.h"
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>
#include "core/series.h"
#include "core/symbols.h"
#include "eval/native.h"
#include "syntax/scan.h"

#include "boot_texts.inc"

namespace nv {

// Defined by generated/boot_image.cpp in the nuvik program; null elsewhere.
extern const BootImage kBootImage __attribute__((weak));

namespace {

const char* const kTexts[kBootTextCount] = {boot_text_boot, boot_text_mezz, boot_text_protocols,
                                            boot_text_graphics, boot_text_draw, boot_text_view,
                                            boot_text_desktop};
const uint32_t kTextLengths[kBootTextCount] = {
    sizeof boot_text_boot - 1,     sizeof boot_text_mezz - 1, sizeof boot_text_protocols - 1,
    sizeof boot_text_graphics - 1, sizeof boot_text_draw - 1, sizeof boot_text_view - 1,
    sizeof boot_text_desktop - 1};

uint64_t row_text_bytes() {
  uint64_t n = 0;
  for (const NativeEntry& e : native_table()) n += e.name.size() + e.spec.size();
  return n;
}

// The linked image, when it was made from this program's texts and rows.
const BootImage* matching_image() {
  const BootImage* b = &kBootImage;
  if (!b) return nullptr;
  for (size_t k = 0; k < kBootTextCount; k++)
    if (b->text_lengths[k] != kTextLengths[k]) return nullptr;
  const auto& rows = native_table();
  if (b->row_count != rows.size() || b->root_count != kBootTextCount + rows.size() ||
      b->row_text_bytes != row_text_bytes())
    return nullptr;
  return b;
}

// Set once the symbol table holds the image's symbols under the image's ids.
const BootImage* g_image = nullptr;

// The values of root `root`: its series made with the recorded kinds,
// capacities and flags, filled, and the series cells pointed at them.
Value materialize(const BootImage& b, uint32_t root) {
  uint32_t first = b.root_first[root], end = b.root_first[root + 1];
  Series* local[8];
  std::vector<Series*> many;
  Series** made = local;
  if (end - first > std::size(local)) {
    many.resize(end - first);
    made = many.data();
  }
  for (uint32_t i = first; i < end; i++) {
    const BootSeries& d = b.series[i];
    made[i - first] = series_make(SeriesKind(d.kind), int64_t(d.capacity));
  }
  for (uint32_t i = first; i < end; i++) {
    const BootSeries& d = b.series[i];
    Series* s = made[i - first];
    if (SeriesKind(d.kind) == SeriesKind::Values) {
      const uint64_t* c = b.cells + size_t(d.first) * 3;
      Value* v = s->values;
      for (uint32_t k = 0; k < d.length; k++, c += 3) {
        v[k].hdr = c[0];
        v[k].raw.w1 = c[1];
        v[k].raw.w2 = c[2];
        if (is_series(v[k].type)) v[k].ser.s = made[c[1] - first];
      }
    } else {
      if (d.length) std::memcpy(s->bytes, b.bytes + d.first, d.length);
      if (SeriesKind(d.kind) == SeriesKind::Text) s->bytes[d.length] = 0;
    }
    s->length = int64_t(d.length);
    s->tail_newline = d.tail_newline != 0;
  }
  return make_series(TypeId(b.series[first].type), made[0], 0);
}

bool prescanned(const BootImage* b, uint32_t root) {
  return b && b->root_first[root] != b->root_first[root + 1];
}

}  // namespace

const char* boot_text(BootText which) { return kTexts[size_t(which)]; }

void boot_symbols_init() {
  if (!g_image && symbol_count() == 0) {
    const BootImage* b = matching_image();
    if (b && symbols_seed(b->sym_count, b->sym_text, b->sym_offsets, b->sym_hashes, b->sym_canons)) g_image = b;
  }
  symbols_init();
}

Value load_boot_text(BootText which) {
  uint32_t root = uint32_t(which);
  if (prescanned(g_image, root)) return materialize(*g_image, root);
  return load_text_compact(kTexts[root]);
}

Value load_row_spec(size_t row) {
  uint32_t root = uint32_t(kBootTextCount + row);
  if (prescanned(g_image, root)) return materialize(*g_image, root);
  return load_text_compact(native_table()[row].spec);
}

// ---- the generator's side ------------------------------------------------------

namespace {

struct ImageBuilder {
  std::vector<BootSeries> series;
  std::vector<uint64_t> cells;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> root_first{0};

  // Adds the series tree of a loaded block as the next root; false (nothing
  // added) when it holds a value the image cannot carry.
  bool add_root(const Value& v) {
    if (v.type != TypeId::Block) return false;
    size_t series0 = series.size(), cells0 = cells.size(), bytes0 = bytes.size();
    std::unordered_map<const Series*, uint32_t> index;
    std::vector<const Series*> order{v.ser.s};
    index[v.ser.s] = uint32_t(series0);
    bool ok = true;
    for (size_t k = 0; k < order.size() && ok; k++) {
      const Series* s = order[k];
      BootSeries d{};
      d.type = k == 0 ? uint8_t(v.type) : 0;
      d.kind = uint8_t(s->kind);
      d.tail_newline = s->tail_newline;
      d.length = uint32_t(s->length);
      d.capacity = uint32_t(s->capacity);
      if (s->length < 0 || s->length > INT32_MAX || s->capacity > INT32_MAX) { ok = false; break; }
      if (s->kind == SeriesKind::Values) {
        d.first = uint32_t(cells.size() / 3);
        for (int64_t i = 0; i < s->length; i++) {
          Value c = s->values[i];
          if (is_series(c.type)) {
            auto [it, fresh] = index.emplace(c.ser.s, uint32_t(series0 + order.size()));
            if (fresh) order.push_back(c.ser.s);
            c.ser.s = reinterpret_cast<Series*>(uintptr_t(it->second));
          } else if (is_any_word(c.type)) {
            if (c.word.ctx) ok = false;
          } else if (c.type == TypeId::Object || is_function(c.type) || c.type == TypeId::Image ||
                     c.type == TypeId::Error || c.type == TypeId::Library || c.type == TypeId::Struct ||
                     c.type == TypeId::Port || c.type == TypeId::Vector) {
            ok = false;   // records the scanner never makes
          }
          cells.push_back(c.hdr);
          cells.push_back(c.raw.w1);
          cells.push_back(c.raw.w2);
        }
      } else {
        d.first = uint32_t(bytes.size());
        bytes.insert(bytes.end(), s->bytes, s->bytes + s->length);
      }
      series.push_back(d);
    }
    if (!ok) {
      series.resize(series0);
      cells.resize(cells0);
      bytes.resize(bytes0);
    }
    root_first.push_back(uint32_t(series.size()));
    return ok;
  }
};

// Same values, series shapes and spellings (for the generator's self-check).
bool same_tree(const Value& a, const Value& b) {
  if (a.hdr != b.hdr) return false;
  if (is_series(a.type)) {
    if (a.ser.index != b.ser.index) return false;
    const Series* x = a.ser.s;
    const Series* y = b.ser.s;
    if (x->kind != y->kind || x->length != y->length || x->capacity != y->capacity ||
        x->tail_newline != y->tail_newline)
      return false;
    if (x->kind != SeriesKind::Values)
      return std::memcmp(x->bytes, y->bytes, size_t(x->length) + (x->kind == SeriesKind::Text)) == 0;
    for (int64_t k = 0; k < x->length; k++)
      if (!same_tree(x->values[k], y->values[k])) return false;
    return true;
  }
  return a.raw.w1 == b.raw.w1 && a.raw.w2 == b.raw.w2;
}

template <class T>
void write_array(std::FILE* out, const char* decl, const std::vector<T>& v, bool hex) {
  std::fprintf(out, "%s[] = {", decl);
  for (size_t k = 0; k < v.size(); k++) {
    if (k % 12 == 0) std::fputs("\n ", out);
    if (hex) std::fprintf(out, " 0x%llxull,", static_cast<unsigned long long>(v[k]));
    else std::fprintf(out, " %llu,", static_cast<unsigned long long>(v[k]));
  }
  if (v.empty()) std::fputs(" 0", out);
  std::fputs("\n};\n", out);
}

}  // namespace

bool write_boot_image(std::FILE* out) {
  symbols_init();   // the well-known words keep their ids, as at start-up
  register_native_groups();
  const auto& rows = native_table();
  for (const NativeEntry& e : rows) intern(e.name);
  std::vector<Value> loaded;
  for (const char* t : kTexts) loaded.push_back(load_text_compact(t));
  for (const NativeEntry& e : rows) loaded.push_back(load_text_compact(e.spec));

  ImageBuilder ib;
  for (const Value& v : loaded) ib.add_root(v);

  // The symbols last: every word above is interned by now.
  std::vector<uint8_t> sym_text;
  std::vector<uint32_t> sym_offsets, sym_hashes, sym_canons;
  uint32_t nsym = uint32_t(symbol_count());
  for (Sym s = 0; s < nsym; s++) {
    sym_hashes.push_back(symbol_hash(s));
    sym_canons.push_back(canon(s));
    sym_offsets.push_back(uint32_t(sym_text.size()));
    std::string_view t = spelling(s);
    sym_text.insert(sym_text.end(), t.begin(), t.end());
    sym_text.push_back(0);
  }
  sym_offsets.push_back(uint32_t(sym_text.size()));

  BootImage img{};
  for (size_t k = 0; k < kBootTextCount; k++) img.text_lengths[k] = kTextLengths[k];
  img.row_count = uint32_t(rows.size());
  img.row_text_bytes = row_text_bytes();
  img.sym_count = nsym;
  img.sym_text = reinterpret_cast<const char*>(sym_text.data());
  img.sym_offsets = sym_offsets.data();
  img.sym_hashes = sym_hashes.data();
  img.sym_canons = sym_canons.data();
  img.series_count = uint32_t(ib.series.size());
  img.series = ib.series.data();
  img.cells = ib.cells.data();
  img.bytes = ib.bytes.data();
  img.root_count = uint32_t(loaded.size());
  img.root_first = ib.root_first.data();

  // Self-check: what start-up would build from the image is what was loaded.
  size_t prescanned_roots = 0;
  for (uint32_t r = 0; r < img.root_count; r++) {
    if (!prescanned(&img, r)) continue;
    prescanned_roots++;
    if (!same_tree(materialize(img, r), loaded[r])) {
      std::fprintf(stderr, "bootgen: root %u does not rebuild from the image\n", r);
      return false;
    }
  }
  if (symbol_count() != nsym) {
    std::fprintf(stderr, "bootgen: rebuilding interned new symbols\n");
    return false;
  }

  std::fprintf(out, "// Generated by nuvik_bootgen (tools/bootgen.cpp): the pre-scanned boot image.\n"
                    "// %zu of %u roots pre-scanned, %u symbols, %u series. Do not edit.\n"
                    "#include \"boot/boot_image.h\"\n\nnamespace nv {\nnamespace {\n\n",
               prescanned_roots, img.root_count, nsym, img.series_count);
  // Spellings as char values (bytes above 127 as char(n), which keeps them exact).
  std::fputs("const char kSymText[] = {", out);
  for (size_t k = 0; k < sym_text.size(); k++) {
    if (k % 16 == 0) std::fputs("\n ", out);
    if (sym_text[k] < 128) std::fprintf(out, " %u,", sym_text[k]);
    else std::fprintf(out, " char(%u),", sym_text[k]);
  }
  std::fputs("\n};\n", out);
  write_array(out, "const uint32_t kSymOffsets", sym_offsets, false);
  write_array(out, "const uint32_t kSymHashes", sym_hashes, true);
  write_array(out, "const Sym kSymCanons", sym_canons, false);
  std::fputs("const BootSeries kSeries[] = {", out);
  for (size_t k = 0; k < ib.series.size(); k++) {
    const BootSeries& d = ib.series[k];
    if (k % 4 == 0) std::fputs("\n ", out);
    std::fprintf(out, " {%u, %u, %u, 0, %u, %u, %u},", d.type, d.kind, d.tail_newline, d.length, d.capacity,
                 d.first);
  }
  if (ib.series.empty()) std::fputs(" {}", out);
  std::fputs("\n};\n", out);
  write_array(out, "const uint64_t kCells", ib.cells, true);
  write_array(out, "const uint8_t kBytes", std::vector<unsigned>(ib.bytes.begin(), ib.bytes.end()), false);
  write_array(out, "const uint32_t kRootFirst", ib.root_first, false);
  std::fputs("\n}  // namespace\n\nextern const BootImage kBootImage;\nconst BootImage kBootImage = {\n  {", out);
  for (size_t k = 0; k < kBootTextCount; k++) std::fprintf(out, "%s%u", k ? ", " : "", img.text_lengths[k]);
  std::fprintf(out,
               "},\n  %u, %lluull,\n  %u, kSymText, kSymOffsets, kSymHashes, kSymCanons,\n  %u, kSeries, kCells, kBytes,\n"
               "  %u, kRootFirst,\n};\n\n}  // namespace nv\n",
               img.row_count, static_cast<unsigned long long>(img.row_text_bytes), img.sym_count,
               img.series_count, img.root_count);
  return std::ferror(out) == 0;
}

}  // namespace nv
