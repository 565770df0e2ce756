// Object building under a collection at every safe point of the evaluator:
// the new object, the copy of its spec and the prototype's rebound methods
// must survive spec code that drops every other reference to them.
#include <gtest/gtest.h>
#include <string>
#include "stressed_run.h"

namespace {

using nv_test::run_stressed;

TEST(ObjectsGc, ObjectsBuiltWhileSpecCodeRunsSurviveCollections) {
  const char* code = R"(
    mk: func [n] [make object! [v: n  junk: make block! 100  get-v: does [v]  pos: v * 1x2  get-y: does [pos/y]]]
    ob: mk 1
    ob2: make ob [v: 2  pos: 5x6  junk: make string! 100]
    print [ob/get-v ob2/get-v ob/get-y ob2/get-y]
    w: with ob2 [v: 3  extra (make block! 10)  note "n"  get-v: does [v * 10]]
    print [w/get-v ob2/get-v w/note length? w/extra]
    o: to object! compose [a: (copy "x") b: make block! 10 c: a]
    print [o/c length? words-of o]
    c: construct [x: make string! 10  y: append x "abc"]
    print c/y
    spec: copy []
    repeat i 50 [append spec reduce [to set-word! join "f" i  'make 'block! i]]
    big: make object! spec
    print length? values-of big
  )";
  EXPECT_EQ(run_stressed(code),
            "1 2 2 6\n"
            "30 2 n 0\n"
            "x 3\n"
            "abc\n"
            "50\n");
}

}  // namespace
