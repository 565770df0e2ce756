// Faces rendered to images under a collection at every safe point: the faces
// an iterated pane answers, and panes that pane functions replace while the
// walk goes on, must stay alive until their part of the image is done.
#include <gtest/gtest.h>
#include <string>
#include "stressed_run.h"

namespace {

using nv_test::run_stressed;

TEST(RenderFaceGc, IteratedPaneAnswersAndReplacedPanesStayAlive) {
  const char* code = R"(
    plain: make face [color: none pane: none text: none edge: none font: none para: none effect: none]
    p: make plain [size: 4x1 color: 1.1.1]
    p/pane: func [f n] [
        if n <= 3 [
            make plain [size: 1x1 offset: to pair! reduce [n 0] color: to tuple! reduce [n * 10 0 0]
                pane: func [g k] [if k <= 2 [recycle make plain [size: 1x1 color: g/color + either k = 1 [0.5.0] [0.9.0]]]]]
        ]
    ]
    i: to image! p
    print [pick i 1 pick i 2 pick i 3 pick i 4]
    q: make plain [size: 3x1 color: 1.1.1]
    q/pane: reduce [
        make plain [size: 1x1 offset: 0x0 color: 5.5.5 pane: func [f n] [q/pane: copy [] recycle none]]
        make plain [size: 1x1 offset: 1x0 color: 6.6.6]
    ]
    i: to image! q
    print [pick i 1 pick i 2 pick i 3]
  )";
  EXPECT_EQ(run_stressed(code),
            "1.1.1.0 10.9.0.0 20.9.0.0 30.9.0.0\n"
            "5.5.5.0 6.6.6.0 1.1.1.0\n");
}

}  // namespace
