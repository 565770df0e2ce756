// A hash index over the elements of a large block, for find and select.
//
// A block used as a map (key, value, key, value ...) is searched for one
// string or word at a time. Past kFindIndexMin elements the block gets an
// index kept beside it: every string! and word! element is filed under a
// hash of what find compares (a string's ASCII-folded text from its
// position, a word's canonical spelling), in chains of positions in both
// directions. A search walks the chain of its key and checks each position
// with the same comparison the linear search uses, so the answers are the
// same; only which positions get looked at differs.
//
// The index is made once linear searches have looked at as many elements as
// the block holds, and holds while the block's kSeriesCellsMoved flag stays clear (see
// core/series.h): elements added at the tail are filed on the next search,
// anything else rebuilds it. A string filed as a key is marked
// kSeriesKeyed, and any write of it moves g_key_epoch, which the index
// compares too (the key's text would no longer match its chain).
//
// N2_FIND_INDEX=linear turns the index off; N2_FIND_INDEX=check uses it on
// every block of two or more elements, runs the linear search beside it and
// aborts on any difference (a writer that forgot to record its write).
#pragma once
#include <cstdint>
#include <vector>
#include "core/series.h"

namespace nv {

constexpr int64_t kFindIndexMin = 64;

enum class FindIndexMode : uint8_t { On, Linear, Check };
FindIndexMode find_index_mode();

struct FindIndex;

// The index of s, brought up to date, or nullptr when the search is to be
// linear: s is too short, the mode is Linear, or the index is missing or out
// of date and the linear searches since have not yet looked at as many
// elements as s holds (a block written between searches is not rebuilt
// for each of them). A linear search then reports its work through
// find_index_paid.
FindIndex* find_index_of(Series* s);
void find_index_paid(Series* s, int64_t looked_at);

// The first position in [lo, hi] (the last when !earliest) whose element
// may equal key (a string! or word!) and for which ok(position) holds; -1
// when none. Answers -2 when the chain holds too many positions outside
// the range, so that the caller's linear search is the cheaper one.
template <class Ok>
int64_t find_index_scan(const FindIndex* ix, const Value& key, int64_t lo, int64_t hi, bool earliest, Ok&& ok);

// ---- internals the template needs ----------------------------------------------------

uint64_t find_index_hash(const Value& v);

struct FindIndex {
  bool built = false;
  int64_t debt = 0;                   // elements the linear searches looked at while not built
  uint64_t key_epoch = 0;
  int64_t filed = 0;                  // positions [0, filed) are filed
  uint64_t mask = 0;                  // bucket count - 1
  std::vector<int32_t> head, tail;    // per bucket: first and last position, -1 for none
  std::vector<int32_t> next, prev;    // per position: the neighbours in its chain, -1 for none
};

template <class Ok>
int64_t find_index_scan(const FindIndex* ix, const Value& key, int64_t lo, int64_t hi, bool earliest, Ok&& ok) {
  constexpr int kMaxOutside = 32;
  uint64_t b = find_index_hash(key) & ix->mask;
  int outside = 0;
  if (earliest) {
    for (int32_t p = ix->head[b]; p >= 0; p = ix->next[size_t(p)]) {
      if (p < lo) {
        if (++outside > kMaxOutside) return -2;
        continue;
      }
      if (p > hi) return -1;
      if (ok(int64_t(p))) return p;
    }
  } else {
    for (int32_t p = ix->tail[b]; p >= 0; p = ix->prev[size_t(p)]) {
      if (p > hi) {
        if (++outside > kMaxOutside) return -2;
        continue;
      }
      if (p < lo) return -1;
      if (ok(int64_t(p))) return p;
    }
  }
  return -1;
}

}  // namespace nv
