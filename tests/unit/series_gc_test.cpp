// Short series under a collection at every safe point of the evaluator: their
// records are reused as soon as they are freed, and their elements live in
// the record until they outgrow it, so kept series must come through many
// collections intact while dropped ones are recycled around them.
#include <gtest/gtest.h>
#include <string>
#include "stressed_run.h"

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

}  // namespace
