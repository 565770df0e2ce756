// The native table is sound: every native is registered once, and each
// routine reads only refinements that its native's spec declares.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "boot/boot_image.h"
#include "boot/startup.h"
#include "core/gc.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/native.h"
#include "syntax/scan.h"

using namespace nv;

namespace {

// Puts a newline after each line, including the last, so a failing expectation prints one problem
// per line.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// A minimal routine used only as the function pointer of test rows; the two differ by their result
// so the rows are not identical.
static NV_NATIVE(answer_one) { out = make_integer(1); }
static NV_NATIVE(answer_two) { out = make_integer(2); }

// Registration must run before native_table() is filled; the check then runs over the table that
// was just registered.
TEST(NativeTable, EveryNameIsRegisteredOnce) {
  register_native_groups();
  ASSERT_FALSE(native_table().empty());
  auto problems = native_table_problems();
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

// "alpha" is in both groups while "beta" and "gamma" are unique, so exactly one problem must come
// back and it must name alpha.
TEST(NativeTable, ANameRegisteredTwiceIsReported) {
  static const NativeRow first[] = {{"alpha", "value", answer_one}, {"beta", "", answer_one}};
  static const NativeRow second[] = {{"gamma", "", answer_two}, {"alpha", "value", answer_two}};
  static const NativeGroup a = {first, std::size(first)}, b = {second, std::size(second)};
  const NativeGroup* const groups[] = {&a, &b};
  auto problems = native_table_problems(groups);
  ASSERT_EQ(problems.size(), 1u) << joined(problems);
  EXPECT_NE(problems[0].find("alpha"), std::string::npos);

  // Group a alone holds no repeated name, so the check finds nothing; the duplicate above is
  // reported only across groups.
  const NativeGroup* const sound[] = {&a};
  EXPECT_TRUE(native_table_problems(sound).empty());
}

class NativeSpecs : public ::testing::Test {
 protected:
  void SetUp() override {
    // Symbols are set up before registration, and each test in this fixture starts from both.
    symbols_init();
    register_native_groups();
  }
};

TEST_F(NativeSpecs, EveryRoutineReadsOnlyRefinementsItsSpecDeclares) {
  // Kept rooted so the loaded boot block stays alive while native_spec_problems walks it.
  Rooted boot(load_boot_text(BootText::Boot));
  auto problems = native_spec_problems(boot.v);
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST_F(NativeSpecs, ASpecLackingARefinementTheRoutineReadsIsReported) {
  // round reads /down and /to among others; mold reads /only.
  Rooted boot(load_text("section: [round: native [n /even /floor] mold: native [value /only]]"));
  // The spec gives round only /even and /floor, so /down and /to are reported, /even is not, and
  // mold's spec declares /only, so mold gets no report.
  auto problems = native_spec_problems(boot.v);
  std::string all = joined(problems);
  EXPECT_NE(all.find("round reads /down"), std::string::npos) << all;
  EXPECT_NE(all.find("round reads /to"), std::string::npos) << all;
  EXPECT_EQ(all.find("round reads /even"), std::string::npos) << all;
  EXPECT_EQ(all.find("native mold"), std::string::npos) << all;
}

// The mold routine run as the native of a record with the given spec.
std::string mold_with_spec(const char* spec, std::vector<Value> slots) {
  // EXPECT rather than ASSERT, because ASSERT may only be used in a function returning void.
  int row = native_index("mold");
  EXPECT_GE(row, 0);
  FuncRec* rec = gc_new<FuncRec>();
  // The record is rooted before its fields are filled, so it stays reachable while
  // load_text_compact and parse_spec run.
  Rooted keep(make_native_value(rec));
  rec->is_native = true;
  rec->native_index = row;
  set_native_fn(rec, native_table()[size_t(row)].fn);
  rec->spec = load_text_compact(spec);
  // Parsing the spec fixes which argument slot each refinement takes, which is what the routine
  // looks up by name.
  parse_spec(rec, rec->spec);
  // The routine reads its refinements through g_current_native, so the record is installed for the
  // call and the previous one is put back afterwards.
  FuncRec* saved = g_current_native;
  g_current_native = rec;
  Value out = make_none();
  rec->fn(out, slots.data(), int(slots.size()));
  g_current_native = saved;
  // A non-string result maps to "?", which matches no expected text.
  return out.type == TypeId::String ? std::string(text_of(out)) : "?";
}

TEST_F(NativeSpecs, RoutinesFindTheirRefinementsByNameWhereverTheSpecPutsThem) {
  Rooted blk(load_text("[1 2]"));
  Value b = blk.v.ser.s->values[0];
  Value t = make_logic(true), n = make_none();
  // Slot 1 is the /only flag: true molds the block's contents without brackets, and none keeps the
  // brackets.
  EXPECT_EQ(mold_with_spec("value /only", {b, t}), "1 2");
  EXPECT_EQ(mold_with_spec("value /only", {b, n}), "[1 2]");
  // another refinement first: /only is the third slot now
  EXPECT_EQ(mold_with_spec("value /all /ONLY", {b, n, t}), "1 2");
  EXPECT_EQ(mold_with_spec("value /all /only", {b, t, n}), "[1 2]");
  // a spec without /only: never given
  EXPECT_EQ(mold_with_spec("value /all", {b, t}), "[1 2]");
}

}  // namespace
