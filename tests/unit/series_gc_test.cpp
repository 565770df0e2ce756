// Short series under a collection at every safe point of the evaluator: their
// records are reused as soon as they are freed, and their elements live in
// the record until they outgrow it, so kept series must come through many
// collections intact while dropped ones are recycled around them.
#include <gtest/gtest.h>
#include <string>
#include "core/free_list.h"
#include "stressed_run.h"

// Present only when the address sanitizer's runtime is linked in.
extern "C" void __asan_init() __attribute__((weak));

namespace {

using nv_test::run_stressed;

TEST(SeriesGc, ShortSeriesKeptAcrossCollectionsKeepTheirContents) {
  const char* code = R"(
    keep: copy []
    repeat i 300 [
      s: form i
      junk: copy "dropped at once"
      b: reduce [s]
      if i // 3 = 0 [append s "-grown-past-the-room-of-the-record"]
      append/only keep b
      junk: lowercase join "X" i
    ]
    print length? keep
    print [first keep/1 first keep/3 first keep/300]
    t: copy ""
    foreach b keep [append t length? first b]
    print length? t
    parts: parse/all "ab,cd,,ef" #","
    print [length? parts rejoin parts uppercase parts/4]
    m: copy []
    foreach w ["x" "Y" "x" "z" "y"] [either p: find/skip m w 2 [p/2: p/2 + 1] [append m reduce [w 1]]]
    print mold m
  )";
  EXPECT_EQ(run_stressed(code),
            "300\n"
            "1 3-grown-past-the-room-of-the-record 300-grown-past-the-room-of-the-record\n"
            "400\n"
            "4 abcdef EF\n"
            "[\"x\" 2 \"Y\" 2 \"z\" 1]\n");
}

// Element buffers come from per-size free lists and contexts from a record
// free list. Blocks and texts grow here through every buffer size (and past
// the largest, onto the general heap) while objects holding them are made
// and dropped, with a collection at every safe point: each kept value must
// come back with exactly what was put in it.
TEST(SeriesGc, GrowingBuffersAndObjectsReusedAroundKeptOnes) {
  const char* code = R"(
    keep: copy []
    repeat i 120 [
      b: copy []
      repeat k i // 40 [append b k * 10]
      s: copy ""
      insert/dup s "ab" i * 3
      junk: copy b
      append junk [1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22]
      o: make object! [n: i blk: b txt: s]
      gone: make o [n: 0]
      append/only keep reduce [o b s]
    ]
    bad: 0
    repeat i 120 [
      e: pick keep i
      o: first e
      b: second e
      s: third e
      n: i // 40
      if any [o/n <> i  (length? b) <> n  (length? s) <> (i * 6)  not same? b o/blk  not same? s o/txt] [bad: bad + 1]
      repeat k n [if (pick b k) <> (k * 10) [bad: bad + 1]]
      if s <> head insert/dup copy "" "ab" i * 3 [bad: bad + 1]
    ]
    print bad
  )";
  EXPECT_EQ(run_stressed(code), "0\n");
}

// Under the address sanitizer (whichever compiler built it) the free lists
// are off, so that every use of a freed series or context is reported.
TEST(FreeLists, OffWheneverTheAddressSanitizerRuns) {
  if (&__asan_init == nullptr) GTEST_SKIP() << "not an address-sanitizer build";
  EXPECT_FALSE(nv::kPooled);
}

}  // namespace
