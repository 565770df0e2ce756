// Series storage: the growable buffer behind every series-backed datatype.
//
// Three element kinds: Value cells (blocks, parens, paths), text bytes kept
// NUL-terminated (strings, files, URLs, emails, issues, tags) and raw bytes
// (binaries, bitsets). Copies of a series value share the Series and keep
// their own index. Capacity grows by doubling and never shrinks.
//
// Positions and lengths are 64-bit; every primitive clamps out-of-range
// positions, so a position taken from a script can be passed straight in.
#pragma once
#include <cstdint>
#include <string_view>
#include "core/gc.h"
#include "core/value.h"

namespace nv {

enum class SeriesKind : uint8_t { Bytes = 3, Text = 5, Values = 10 };

// Largest element count a series may hold; larger requests raise "out-of-range".
constexpr int64_t kMaxSeriesLength = int64_t(1) << 34;

// Bytes of element storage inside the Series record itself: a text of up to
// 31 bytes or one value cell needs no buffer of its own.
constexpr size_t kSeriesInline = 32;

struct Series final : GcObject {
  SeriesKind kind;
  bool tail_newline = false;
  bool has_lines = false;      // has an entry in the loader's line table
  uint8_t flags = 0;           // kSeries... bits below
  // Modification count: every write of elements adds one (series_touch and
  // friends below), so an equal count means the same elements as before.
  // Wraps after 2^32 writes; holders compare for equality only.
  uint32_t mods = 0;
  uint32_t visit = 0;          // epoch mark of graph walks (binding, copying)
  int64_t length = 0;
  int64_t capacity = 0;
  union {
    Value* values;
    uint8_t* bytes;
    void* data;
  };
  // The elements while they fit (data then points here); a series that grows
  // beyond it moves to a heap buffer and never comes back.
  alignas(8) uint8_t inline_data[kSeriesInline];
  Series(SeriesKind k, int64_t cap);
  ~Series() override;
  void trace(Marker& m) override;
  size_t extra_bytes() const override;
  bool data_inline() const { return data == static_cast<const void*>(inline_data); }
  // Records come from a free list of same-size blocks (series are made and
  // dropped by the thousand); see series.cpp.
  static void* operator new(size_t n);
  static void operator delete(void* p, size_t n);

  bool is_values() const { return kind == SeriesKind::Values; }
  bool is_text() const { return kind == SeriesKind::Text; }
  char* chars() { return reinterpret_cast<char*>(bytes); }
  std::string_view view(int64_t from = 0) const {
    if (from < 0) from = 0;
    if (from > length) from = length;
    return std::string_view(reinterpret_cast<const char*>(bytes) + from, size_t(length - from));
  }
};

// Series::flags bits. An index kept beside a series (find's hash index)
// holds while kSeriesCellsMoved stays clear: writers that may change an
// indexed element set it, writers that only add at the tail or change cells
// of other kinds leave it. kSeriesKeyed marks a text that is a key in some
// index: any write of it moves g_key_epoch, which every index checks.
// kSeriesPlanned marks a block that some cache keeps a plan for (object
// specs): the plan is dropped when the series is freed.
constexpr uint8_t kSeriesIndexed = 1, kSeriesCellsMoved = 2, kSeriesKeyed = 4, kSeriesPlanned = 8;
extern uint64_t g_key_epoch;

// The element kinds an index files (find compares them by spelling).
inline bool index_kind(TypeId t) { return t == TypeId::String || t == TypeId::Word; }

// Records a write of any elements of s (moved, removed, replaced, reordered).
inline void series_touch(Series* s) {
  s->mods++;
  s->flags |= kSeriesCellsMoved;
  if (__builtin_expect(s->flags & kSeriesKeyed, 0)) g_key_epoch++;
}
// Records elements added at the tail only (the ones before stay as they were).
inline void series_touch_tail(Series* s) {
  s->mods++;
  if (__builtin_expect(s->flags & kSeriesKeyed, 0)) g_key_epoch++;
}
// Records word cells rebound in place (same spelling and kind, new context).
inline void series_touch_binding(Series* s) { s->mods++; }
// Records a change inside one cell of a value series that keeps its kind.
inline void series_touch_cell(Series* s, TypeId kind) {
  s->mods++;
  if (index_kind(kind)) s->flags |= kSeriesCellsMoved;
}
// Replaces one cell of a value series, recording it.
inline void series_set_cell(Series* s, Value* cell, const Value& v) {
  series_touch_cell(s, index_kind(cell->type) ? cell->type : v.type);
  *cell = v;
}

// Called when a series with has_lines set is freed (set by the line table).
extern void (*g_forget_series_lines)(Series*);
// Called when a series with kSeriesIndexed set is freed (set by find's index).
extern void (*g_forget_series_index)(Series*);
// Called when a series with kSeriesPlanned set is freed (set by make object!).
extern void (*g_forget_series_plan)(Series*);

Series* series_make(SeriesKind kind, int64_t capacity);
// Grows capacity (doubling) to hold at least `needed` elements. Raises
// "out-of-range" when needed exceeds kMaxSeriesLength.
void series_ensure(Series* s, int64_t needed);
void series_append_value(Series* s, const Value& v);
void series_append_byte(Series* s, uint8_t b);
void series_append_bytes(Series* s, const void* p, int64_t n);
inline void series_append_text(Series* s, std::string_view t) { series_append_bytes(s, t.data(), int64_t(t.size())); }
// Inserts n elements at pos (clamped to 0..length). For value series `src`
// points to Values, else to bytes. The source may lie inside s itself.
void series_insert(Series* s, int64_t pos, const void* src, int64_t n);
inline void series_insert_value(Series* s, int64_t pos, const Value& v) { series_insert(s, pos, &v, 1); }
inline void series_insert_byte(Series* s, int64_t pos, uint8_t b) { series_insert(s, pos, &b, 1); }
// Removes up to count elements from start (clamped; nothing when start > length).
void series_remove(Series* s, int64_t start, int64_t count);
// Sets the length (clamped to 0..capacity after ensuring), re-terminating text.
void series_set_length(Series* s, int64_t n);
void series_clear(Series* s);
// Copy of the elements [from, from+n) (clamped) into a new series of the same kind.
Series* series_copy(const Series* s, int64_t from, int64_t n);

// ---- helpers on series values ---------------------------------------------

// Index of a series value clamped to 0..length.
inline int64_t clamped_index(const Value& v) {
  int64_t i = v.ser.index, n = v.ser.s->length;
  return i < 0 ? 0 : (i > n ? n : i);
}
// Elements from the value's index to the tail (0 when the index is past it).
inline int64_t remaining(const Value& v) { return v.ser.s->length - clamped_index(v); }
inline Value* value_at(const Value& v, int64_t k = 0) { return v.ser.s->values + clamped_index(v) + k; }
inline std::string_view text_of(const Value& v) { return v.ser.s->view(clamped_index(v)); }

}  // namespace nv
