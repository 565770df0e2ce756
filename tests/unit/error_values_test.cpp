// The error! values try builds and the objects disarm makes of them: the
// expected-types text recorded by a native becomes a block of datatypes.
#include <gtest/gtest.h>
#include <string>
#include "core/context.h"
#include "core/error.h"
#include "core/gc.h"
#include "core/symbols.h"
#include "syntax/mold.h"

namespace {

// Raises expect-arg with `types` recorded and answers disarm's arg3, molded.
std::string arg3_for(const char* types) {
  nv::g_error = {};
  nv::g_error.expected_types = types;
  try {
    nv::raise_error(nv::ErrorId::ExpectArg, "checksum", "data");
  } catch (nv::ScriptError&) {
  }
  nv::Rooted err(nv::error_from_state(nv::make_none()));
  EXPECT_FALSE(nv::g_error.expected_types.has_value());   // read once, then cleared
  nv::Rooted obj(nv::disarm_error(err.v));
  nv::Value* a3 = nv::ctx_lookup(obj.v.obj, nv::intern("arg3"));
  std::string text;
  if (a3) nv::mold_value(text, *a3, true);
  return text;
}

TEST(ErrorValues, ExpectedTypesBecomeDatatypes) {
  struct Case { const char* types; const char* arg3; };
  const std::string long_name(200, 'x');
  const Case cases[] = {
      {"any-string! foo word!", "[string! word!]"},
      {"SERIES!  Integer!", "[block! integer!]"},
      {"", "[]"},
      {long_name.c_str(), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(arg3_for(c.types), c.arg3) << c.types;
}

TEST(ErrorValues, NoTypesRecordedGivesNone) {
  nv::g_error = {};
  try {
    nv::raise_error(nv::ErrorId::ExpectArg, "checksum", "data");
  } catch (nv::ScriptError&) {
  }
  nv::Rooted obj(nv::disarm_error(nv::error_from_state(nv::make_none())));
  nv::Value* a3 = nv::ctx_lookup(obj.v.obj, nv::intern("arg3"));
  ASSERT_NE(a3, nullptr);
  EXPECT_EQ(a3->type, nv::TypeId::None);
}

}  // namespace
