// The native table is sound: every native is registered once, and each
// routine reads only refinements that its native's spec declares.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "eval/native.h"

using namespace nv;

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

static NV_NATIVE(answer_one) { out = make_integer(1); }
static NV_NATIVE(answer_two) { out = make_integer(2); }

TEST(NativeTable, EveryNameIsRegisteredOnce) {
  auto problems = native_table_problems();
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(NativeTable, ANameRegisteredTwiceIsReported) {
  static const NativeRow first[] = {{"alpha", "value", answer_one}, {"beta", "", answer_one}};
  static const NativeRow second[] = {{"gamma", "", answer_two}, {"alpha", "value", answer_two}};
  static const NativeGroup a = {first, std::size(first)}, b = {second, std::size(second)};
  const NativeGroup* const groups[] = {&a, &b};
  auto problems = native_table_problems(groups);
  ASSERT_EQ(problems.size(), 1u) << joined(problems);
  EXPECT_NE(problems[0].find("alpha"), std::string::npos);

  const NativeGroup* const sound[] = {&a};
  EXPECT_TRUE(native_table_problems(sound).empty());
}

}  // namespace
