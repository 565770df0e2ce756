// The hash index behind find and select on large blocks (see find_index.h).
#include "natives/find_index.h"
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include "core/symbols.h"

namespace nv {

namespace {

// Indexes by series; an entry goes when its series is freed.
std::unordered_map<Series*, std::unique_ptr<FindIndex>>& indexes() {
  static auto* m = new std::unordered_map<Series*, std::unique_ptr<FindIndex>>();
  return *m;
}

void forget_index(Series* s) { indexes().erase(s); }

inline uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

void file_position(FindIndex& ix, Series* s, int64_t i) {
  Value& e = s->values[i];
  size_t p = size_t(i);
  ix.next[p] = ix.prev[p] = -1;
  if (!index_kind(e.type)) return;
  if (e.type == TypeId::String) e.ser.s->flags |= kSeriesKeyed;
  uint64_t b = find_index_hash(e) & ix.mask;
  int32_t t = ix.tail[b];
  ix.prev[p] = t;
  if (t >= 0) ix.next[size_t(t)] = int32_t(i);
  else ix.head[b] = int32_t(i);
  ix.tail[b] = int32_t(i);
}

void build(FindIndex& ix, Series* s) {
  uint64_t buckets = 64;
  while (buckets < uint64_t(s->length)) buckets *= 2;
  ix.mask = buckets - 1;
  ix.head.assign(buckets, -1);
  ix.tail.assign(buckets, -1);
  ix.next.assign(size_t(s->length), -1);
  ix.prev.assign(size_t(s->length), -1);
  for (int64_t i = 0; i < s->length; i++) file_position(ix, s, i);
  ix.filed = s->length;
  ix.key_epoch = g_key_epoch;
  ix.built = true;
  s->flags = uint8_t(s->flags & ~kSeriesCellsMoved);
}

}  // namespace

FindIndexMode find_index_mode() {
  static const FindIndexMode mode = [] {
    const char* e = std::getenv("N2_FIND_INDEX");
    if (e && std::strcmp(e, "linear") == 0) return FindIndexMode::Linear;
    if (e && std::strcmp(e, "check") == 0) return FindIndexMode::Check;
    return FindIndexMode::On;
  }();
  return mode;
}

// A string's ASCII-folded bytes from its position, or a word's canonical
// spelling; the two kinds never share a chain by accident of equal numbers.
uint64_t find_index_hash(const Value& v) {
  if (v.type == TypeId::Word) return mix(uint64_t(canon(v.word.sym)) * 2 + 1);
  uint64_t h = 0xcbf29ce484222325ULL;
  const uint8_t* p = v.ser.s->bytes + clamped_index(v);
  for (int64_t k = 0, n = remaining(v); k < n; k++) {
    uint8_t c = p[k];
    if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
    h = (h ^ c) * 0x100000001b3ULL;
  }
  return mix(h * 2);
}

FindIndex* find_index_of(Series* s) {
  FindIndexMode mode = find_index_mode();
  if (mode == FindIndexMode::Linear) return nullptr;
  bool check = mode == FindIndexMode::Check;
  if (s->length < (check ? 2 : kFindIndexMin) || s->length > INT32_MAX) return nullptr;
  if (!g_forget_series_index) g_forget_series_index = forget_index;
  s->flags |= kSeriesIndexed;
  std::unique_ptr<FindIndex>& slot = indexes()[s];
  if (!slot) slot = std::make_unique<FindIndex>();
  FindIndex& ix = *slot;
  if (ix.built && ((s->flags & kSeriesCellsMoved) || ix.key_epoch != g_key_epoch || s->length < ix.filed)) {
    ix.built = false;
    ix.debt = 0;
  }
  if (!ix.built) {
    // (Re)built once the linear searches since the last write have looked
    // at as many elements as the block holds.
    if (!check && ix.debt < s->length) return nullptr;
    build(ix, s);
    return &ix;
  }
  if (uint64_t(s->length) > 2 * (ix.mask + 1)) {
    build(ix, s);
    return &ix;
  }
  if (s->length > ix.filed) {
    ix.next.resize(size_t(s->length));
    ix.prev.resize(size_t(s->length));
    for (int64_t i = ix.filed; i < s->length; i++) file_position(ix, s, i);
    ix.filed = s->length;
  }
  return &ix;
}

void find_index_paid(Series* s, int64_t looked_at) {
  auto it = indexes().find(s);
  if (it != indexes().end()) it->second->debt += looked_at;
}

}  // namespace nv
