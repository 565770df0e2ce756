// The evaluator's call paths under a collection at every safe point: a
// function or operator whose word is redefined while its arguments are being
// evaluated, and blocks that live only in an argument slot while they run,
// must stay alive until the call is over.
#include <gtest/gtest.h>
#include <string>
#include "stressed_run.h"

namespace {

using nv_test::run_stressed;

TEST(EvalGc, CalledValuesOutliveTheirWords) {
  const char* code = R"(
    f: func [a b] [join a b]
    print f (f: none copy "x") (copy "y")
    print none? :f
    g: func [a /tail b] [either tail [join a b] [a]]
    print g (g: none copy "p")
    h: func [a /tail b] [either tail [join a b] [a]]
    print h (h: none copy "p") /tail (copy "q")
    plus: :+
    print 1 + (set '+ none 2)
    set '+ :plus
    print 3 + 4
  )";
  EXPECT_EQ(run_stressed(code),
            "xy\n"
            "true\n"
            "p\n"
            "pq\n"
            "3\n"
            "7\n");
}

TEST(EvalGc, BlocksHeldOnlyByArgumentSlotsRunToTheEnd) {
  const char* code = R"(
    print either true copy [x: copy "a" append x "b"] [0]
    print if 1 < 2 copy [y: make block! 10 append y "c" length? y]
    n: 0
    while copy [n < 3] copy [n: n + 1 junk: make string! 100]
    print n
    print do copy [z: copy "d" append z "e"]
    print loop 2 copy [copy "f"]
  )";
  EXPECT_EQ(run_stressed(code),
            "ab\n"
            "1\n"
            "3\n"
            "de\n"
            "f\n");
}

TEST(EvalGc, BranchesTakenInPlaceOutliveTheirBlock) {
  // The block holding the branches loses its last word while its condition
  // or its branch runs; the one-value branch reads a word, and the one-term
  // condition a word whose value the branch replaces.
  const char* code = R"(
    b1: copy/deep [either true [b1: none x: copy "m" append x "n"] [0]]
    print do b1
    b2: copy/deep [if (b2: none 1 < 2) [y: copy "o" append y "p"]]
    print do b2
    v: copy "r"
    b3: copy/deep [either v [b3: none v] [0]]
    print do b3
    k: 5
    b4: copy/deep [unless k < 3 [b4: none k: copy "s" append k "t"]]
    print do b4
  )";
  EXPECT_EQ(run_stressed(code),
            "mn\n"
            "op\n"
            "r\n"
            "st\n");
}

}  // namespace
