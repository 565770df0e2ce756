// Series storage primitives.
#include "core/series.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>
#include "core/error.h"
#include "core/free_list.h"

namespace nv {

// Allocates and reshapes series element storage. Records come from a free list. Elements sit
// either in the record's inline room or in a buffer sized by data_bytes: one Value per cell for
// value series, one byte otherwise, plus a terminating zero byte for text. Mutators record each
// write with series_touch or series_touch_tail, grow through series_ensure, move the bytes, then
// re-terminate text. Every buffer byte gained is reported to gc_account.
static size_t elem_size(SeriesKind k) { return k == SeriesKind::Values ? sizeof(Value) : 1; }

static size_t data_bytes(SeriesKind k, int64_t cap) {
  // A text of capacity 10 needs 11 bytes; a byte series of capacity 10 needs 10.
  return size_t(cap) * elem_size(k) + (k == SeriesKind::Text ? 1 : 0);
}

// ---- records and small element buffers ------------------------------------
// Series records come from a free list (core/free_list.h). So do element
// buffers of up to 512 bytes (a block of 21 values, a text of 511 bytes): one
// list per size class (64, 128, 256, 512 bytes); larger ones from malloc. The
// class is a function of the series' kind and capacity, so a buffer is given
// back to the list it came from, and one that grows within its class stays
// where it is.
namespace {
FreeList g_series_records(sizeof(Series), 256);

constexpr int kBufferClasses = 4;
constexpr size_t kSmallestBuffer = 64;
FreeList g_buffers[kBufferClasses] = {{64, 256}, {128, 128}, {256, 64}, {512, 32}};

inline int buffer_class(size_t bytes) {
  // Class c holds buffers of 64<<c bytes: 100 bytes gives c=1 (128), while 600 bytes, or kPooled
  // false, gives -1 (malloc).
  if (!kPooled || bytes > kSmallestBuffer << (kBufferClasses - 1)) return -1;
  int c = 0;
  while ((kSmallestBuffer << c) < bytes) c++;
  return c;
}

void* buffer_alloc(size_t bytes) {
  int c = buffer_class(bytes);
  if (c >= 0) return g_buffers[c].take();
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  return p;
}

void buffer_free(void* p, size_t bytes) {
  int c = buffer_class(bytes);
  if (c >= 0) g_buffers[c].give(p);
  else std::free(p);
}

// The buffer p of old_bytes enlarged to new_bytes, its contents kept.
void* buffer_grow(void* p, size_t old_bytes, size_t new_bytes) {
  int oc = buffer_class(old_bytes), nc = buffer_class(new_bytes);
  if (oc < 0 && nc < 0) {
    void* q = std::realloc(p, new_bytes);
    if (!q) throw std::bad_alloc();
    return q;
  }
  // Growing within one class keeps the block, which is already as large as its class.
  if (oc == nc) return p;
  // Crossing classes, or between pool and malloc, copies into the new block and returns the old
  // one to where it came from.
  void* q = buffer_alloc(new_bytes);
  std::memcpy(q, p, old_bytes);
  buffer_free(p, old_bytes);
  return q;
}
}  // namespace

void* Series::operator new(size_t n) { return record_new(g_series_records, n, sizeof(Series)); }
void Series::operator delete(void* p, size_t n) { record_delete(g_series_records, p, n, sizeof(Series)); }

Series::Series(SeriesKind k, int64_t cap) : GcObject(GcKind::Series), kind(k) {
  // A zero or negative capacity still gets one element of room.
  if (cap <= 0) cap = 1;
  if (cap > kMaxSeriesLength) raise_error(ErrorId::OutOfRange);
  capacity = cap;
  size_t need = data_bytes(k, cap);
  // Asking for a 5-byte text gives capacity 31 inline; a byte series gets 32.
  if (need <= kSeriesInline) {
    data = inline_data;
    // The whole inline room is usable.
    capacity = int64_t((kSeriesInline - (k == SeriesKind::Text ? 1 : 0)) / elem_size(k));
  } else {
    data = buffer_alloc(need);
  }
  if (k == SeriesKind::Text) bytes[0] = 0;
}

void (*g_forget_series_lines)(Series*) = nullptr;
void (*g_forget_series_index)(Series*) = nullptr;
void (*g_forget_series_plan)(Series*) = nullptr;

Series::~Series() {
  // Each hook drops side-table entries keyed by this record before it is freed.
  if (has_lines && g_forget_series_lines) g_forget_series_lines(this);
  if ((flags & kSeriesIndexed) && g_forget_series_index) g_forget_series_index(this);
  if ((flags & kSeriesPlanned) && g_forget_series_plan) g_forget_series_plan(this);
  // The size is recomputed from kind and capacity, matching the class the buffer was taken from.
  if (!data_inline()) buffer_free(data, data_bytes(kind, capacity));
}

void Series::trace(Marker& m) {
  // Only value series hold references, and only cells below length are marked.
  if (kind == SeriesKind::Values) m.mark_values(values, size_t(length));
}

size_t Series::extra_bytes() const { return data_inline() ? 0 : size_t(capacity) * elem_size(kind); }

Series* series_make(SeriesKind kind, int64_t capacity) {
  if (capacity > kMaxSeriesLength) raise_error(ErrorId::OutOfRange);
  Series* s = gc_new<Series>(kind, capacity);
  if (!s->data_inline()) gc_account(size_t(s->capacity) * elem_size(kind));
  return s;
}

void series_ensure(Series* s, int64_t needed) {
  if (needed <= s->capacity) return;
  if (needed > kMaxSeriesLength || needed < 0) raise_error(ErrorId::OutOfRange);
  int64_t cap = s->capacity;
  while (cap < needed) cap *= 2;
  size_t bytes = data_bytes(s->kind, cap);
  void* p;
  // Leaving inline room copies everything, terminator included, and accounts the whole new
  // capacity, since inline bytes were never counted.
  if (s->data_inline()) {
    p = buffer_alloc(bytes);
    std::memcpy(p, s->data, data_bytes(s->kind, s->capacity));
    gc_account(size_t(cap) * elem_size(s->kind));
  } else {
    p = buffer_grow(s->data, data_bytes(s->kind, s->capacity), bytes);
    // Only the added elements are accounted.
    gc_account(size_t(cap - s->capacity) * elem_size(s->kind));
  }
  s->data = p;
  s->capacity = cap;
}

static inline void terminate(Series* s) {
  if (s->kind == SeriesKind::Text) s->bytes[s->length] = 0;
}

uint64_t g_key_epoch = 0;

void series_append_value(Series* s, const Value& v) {
  series_touch_tail(s);
  if (s->length + 1 > s->capacity) {
    // Growth may move or free the buffer v points into, so the copy is taken before series_ensure.
    Value copy = v;   // v may live inside s
    series_ensure(s, s->length + 1);
    s->values[s->length++] = copy;
    return;
  }
  s->values[s->length++] = v;
}

void series_append_byte(Series* s, uint8_t b) {
  series_touch_tail(s);
  series_ensure(s, s->length + 1);
  s->bytes[s->length++] = b;
  terminate(s);
}

void series_append_bytes(Series* s, const void* p, int64_t n) {
  if (n <= 0) return;
  series_insert(s, s->length, p, n);
}

void series_insert(Series* s, int64_t pos, const void* src, int64_t n) {
  if (n <= 0) return;
  pos = std::clamp<int64_t>(pos, 0, s->length);
  // An insert at the tail leaves earlier cells untouched, so kSeriesCellsMoved stays clear.
  if (pos == s->length) series_touch_tail(s);
  else series_touch(s);
  size_t es = elem_size(s->kind);
  // The source may point into s itself: take a snapshot before moving anything.
  const char* base = static_cast<const char*>(s->data);
  const char* csrc = static_cast<const char*>(src);
  // Growth may free the old buffer and the memmove shifts the source, so a source inside s is
  // copied out first.
  bool inside = csrc >= base && csrc < base + size_t(s->capacity) * es;
  void* tmp = nullptr;
  if (inside) {
    tmp = std::malloc(size_t(n) * es);
    if (!tmp) throw std::bad_alloc();
    std::memcpy(tmp, src, size_t(n) * es);
    src = tmp;
  }
  series_ensure(s, s->length + n);
  char* d = static_cast<char*>(s->data);
  // The tail moves right by n, opening the gap the source fills.
  std::memmove(d + size_t(pos + n) * es, d + size_t(pos) * es, size_t(s->length - pos) * es);
  std::memcpy(d + size_t(pos) * es, src, size_t(n) * es);
  s->length += n;
  terminate(s);
  // tmp is null when the source lay outside s, which makes this a no-op.
  std::free(tmp);
}

void series_remove(Series* s, int64_t start, int64_t count) {
  if (start < 0) start = 0;
  if (start > s->length) return;
  // Length 10, start 8, count 5: count becomes 2, removing elements 8 and 9.
  if (count > s->length - start) count = s->length - start;
  if (count <= 0) return;
  series_touch(s);
  size_t es = elem_size(s->kind);
  char* d = static_cast<char*>(s->data);
  std::memmove(d + size_t(start) * es, d + size_t(start + count) * es,
               size_t(s->length - start - count) * es);
  s->length -= count;
  terminate(s);
}

void series_set_length(Series* s, int64_t n) {
  if (n < 0) n = 0;
  series_ensure(s, n);
  series_touch(s);
  if (n > s->length) {
    size_t es = elem_size(s->kind);
    // The new elements between the old and new length are zero bytes.
    std::memset(static_cast<char*>(s->data) + size_t(s->length) * es, 0, size_t(n - s->length) * es);
  }
  s->length = n;
  terminate(s);
}

void series_clear(Series* s) {
  series_touch(s);
  // Capacity is kept; only the length drops.
  s->length = 0;
  terminate(s);
}

Series* series_copy(const Series* s, int64_t from, int64_t n) {
  from = std::clamp<int64_t>(from, 0, s->length);
  // Length 10, from 12, n 5: from becomes 10, n becomes 0, giving an empty series.
  n = std::clamp<int64_t>(n, 0, s->length - from);
  Series* c = series_make(s->kind, n);
  size_t es = elem_size(s->kind);
  std::memcpy(c->data, static_cast<const char*>(s->data) + size_t(from) * es, size_t(n) * es);
  c->length = n;
  terminate(c);
  return c;
}

}  // namespace nv
