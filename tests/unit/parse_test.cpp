// Parse under a collection at every safe point of the evaluator: the rule
// blocks, sub-inputs and capture words the matcher holds while paren actions
// run must survive actions that drop every other reference to them.
#include <gtest/gtest.h>
#include <string>
#include "stressed_run.h"

namespace {

using nv_test::run_stressed;

TEST(ParseGc, ValuesHeldAcrossActionsSurviveCollections) {
  // (Each rule is made by copying and followed by `none`, so that neither the
  // script's text nor the value of the previous expression refers to it.)
  const char* code = R"(
    sub: copy/deep ["a" (sub: none  loop 20 [make block! 10]) some ["b" (make string! 100)] "c"]  none
    print parse "abbc" [sub]
    inner: copy/deep ["x" (inner: none  loop 20 [make block! 10]) copy w "y"]  none
    print parse [["x" "y"] 1] [into inner integer!]
    probe w
    b: reduce [copy ["p" "q"]]  none
    print parse b [into ["p" (clear b  loop 20 [make block! 10]) "q"]]
    words: copy []
    print parse "one two three" [some [copy w some alpha (append words w  make string! 50)]]
    print parse/all "a b" [some [copy w alpha (append words w) | skip]]
    probe words
    rule: reduce [to set-word! "v" 'copy to word! "cap" 'skip to paren! [rule: none make block! 10]]
    print parse "z" rule
    probe reduce [v cap]
  )";
  EXPECT_EQ(run_stressed(code),
            "true\n"
            "true\n"
            "[\"y\"]\n"
            "true\n"
            "true\n"
            "true\n"
            "[\"one two three\" \"a\" \"b\"]\n"
            "true\n"
            "[\"z\" \"z\"]\n");
}

}  // namespace
