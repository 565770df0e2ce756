// Molding and forming of every datatype, the molding natives, and the
// writer's behaviour on cyclic and very deep data.
#include <gtest/gtest.h>
#include <pthread.h>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>
#include "boot/startup.h"
#include "core/context.h"
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "eval/eval.h"
#include "eval/function.h"
#include "eval/native.h"
#include "media/image.h"
#include "syntax/mold.h"
#include "syntax/scan.h"

namespace nv {
// The natives under test (natives/mold.cpp).
void mold_mold(Value& out, Value* args, int nargs);
// Each native writes its result into out and reads nargs cells from args; the tests call them
// directly, without the evaluator.
void mold_form(Value& out, Value* args, int nargs);
void mold_reform(Value& out, Value* args, int nargs);
void mold_rejoin(Value& out, Value* args, int nargs);
void mold_prin(Value& out, Value* args, int nargs);
void mold_probe(Value& out, Value* args, int nargs);
}  // namespace nv

using namespace nv;

namespace {

// Builds a text value of the given type, so this one helper also makes the file, url, email, issue
// and tag values used below.
Value str(std::string_view t, TypeId type = TypeId::String) { return make_string(t, type); }
// The arguments are passed to make_word in the other order: type first, then the spelling.
Value word(std::string_view t, TypeId type = TypeId::Word) { return make_word(type, t); }

// Builds any block-like series (block, paren or one of the path types) by appending the items in
// list order; 8 is only the starting capacity passed to make_block.
Value blk(std::initializer_list<Value> items, TypeId type = TypeId::Block) {
  Value b = make_block(8, type);
  for (const Value& v : items) series_append_value(b.ser.s, v);
  return b;
}

Value bin(const std::vector<uint8_t>& bytes) { return make_binary(bytes.data(), bytes.size()); }

// Byte i holds i truncated to 8 bits, so its expected hex is exactly hex_counting(0, n).
Value bin_counting(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(i);
  return bin(b);
}

// Upper-case hex for the byte values from..to-1, each masked to one byte, two digits per byte; for
// example, hex_counting(32, 33) is "20".
std::string hex_counting(size_t from, size_t to) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  // The high nibble comes first, then the low one: i = 26 gives '1' then 'A'.
  for (size_t i = from; i < to; i++) { s += d[(i & 255) >> 4]; s += d[i & 15]; }
  return s;
}

// Makes a parentless context and appends the fields in list order; the object expectations below
// rely on that order.
Value object(std::initializer_list<std::pair<const char*, Value>> fields) {
  Context* c = ctx_new(nullptr);
  for (auto& f : fields) ctx_append(c, intern(f.first), f.second);
  return make_object(c);
}

// One expectation: the text mold must give and the text form must give for the same value.
struct Case {
  const char* name;
  Value v;
  const char* mold;
  const char* form;   // null: same as mold
};

// Both texts are checked for every case, and the case name is streamed into each failure message
// so a failing row can be identified.
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(mold_text(c.v), c.mold) << c.name;
    EXPECT_EQ(form_text(c.v), c.form ? c.form : c.mold) << c.name;
  }
}

// Every test starts with symbols interned and the native groups registered, and with a stack
// budget of 1 << 20 bytes counted from this frame; the deep-nesting tests depend on that budget
// being too small.
class Mold : public ::testing::Test {
 protected:
  void SetUp() override {
    symbols_init();
    register_native_groups();
    set_stack_limit_here(1 << 20);
  }
};

// ---- scalars -----------------------------------------------------------------

TEST_F(Mold, Scalars) {
  // Ten parts, for the tuple made by make_tuple.
  uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The count field is forced to 0 on a valid tuple; the case below expects this to mold as three
  // parts.
  Value zero_count = make_tuple4(1, 2, 3, 255);
  zero_count.count = 0;
  // A fourth part of 255 from make_tuple4 is expected to give a three-part tuple. A datatype molds
  // with its trailing "!" and forms without it.
  check_cases({
      {"none", make_none(), "none", nullptr},
      {"unset", make_unset(), "unset", nullptr},
      {"true", make_logic(true), "true", nullptr},
      {"false", make_logic(false), "false", nullptr},
      {"integer", make_integer(3), "3", nullptr},
      {"negative integer", make_integer(-42), "-42", nullptr},
      {"int64 min", make_integer(INT64_MIN), "-9223372036854775808", nullptr},
      {"int64 max", make_integer(INT64_MAX), "9223372036854775807", nullptr},
      {"three-part tuple", make_tuple4(1, 2, 3, 255), "1.2.3", nullptr},
      {"four-part tuple", make_tuple4(1, 2, 3, 4), "1.2.3.4", nullptr},
      {"ten-part tuple", make_tuple(ten, 10), "1.2.3.4.5.6.7.8.9.10", nullptr},
      {"tuple count 0 reads as 3", zero_count, "1.2.3", nullptr},
      {"pair", make_pair(10, 20), "10x20", nullptr},
      {"negative pair", make_pair(-1, -2), "-1x-2", nullptr},
      {"datatype", make_datatype(TypeId::Integer), "integer!", "integer"},
      {"datatype lit-path", make_datatype(TypeId::LitPath), "lit-path!", "lit-path"},
  });
}

// Mold and form must agree for decimals. Whole values keep ".0", 1/3 shows 15 significant digits,
// and 1e15 switches to exponent form while 123456789012345.0, also 15 digits, stays plain.
TEST_F(Mold, Decimals) {
  struct { double d; const char* text; } cases[] = {
      {1.0, "1.0"}, {100.0, "100.0"}, {0.1, "0.1"}, {1.5, "1.5"}, {-2.0, "-2.0"},
      {-0.0, "-0.0"}, {1e20, "1e+20"}, {1e15, "1e+15"}, {123456789012345.0, "123456789012345.0"},
      {1.0 / 3, "0.333333333333333"}, {2.5e-7, "2.5e-07"},
      {INFINITY, "inf"}, {-INFINITY, "-inf"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(mold_text(make_decimal(c.d)), c.text) << c.d;
    EXPECT_EQ(form_text(make_decimal(c.d)), c.text) << c.d;
  }
  // NaN is checked apart from the table because the sign the platform prints for it may be either.
  std::string nan = mold_text(make_decimal(NAN));
  EXPECT_TRUE(nan == "nan" || nan == "-nan") << nan;
}

// Mold writes #"..." with caret escapes, while form writes the raw byte. Code 30 takes the hex
// form ^(1E), because ^^ already stands for the caret itself.
TEST_F(Mold, Chars) {
  check_cases({
      {"letter", make_char('a'), "#\"a\"", "a"},
      {"tab", make_char('\t'), "#\"^-\"", "\t"},
      {"line feed", make_char('\n'), "#\"^/\"", "\n"},
      {"carriage return", make_char('\r'), "#\"^M\"", "\r"},
      {"double quote", make_char('"'), "#\"^\"\"", "\""},
      {"caret", make_char('^'), "#\"^^\"", "^"},
      {"delete", make_char(127), "#\"^~\"", "\x7f"},
      {"escape", make_char(27), "#\"^[\"", "\x1b"},
      {"record separator in hex, not ^^", make_char(30), "#\"^(1E)\"", "\x1e"},
      {"high byte", make_char(200), "#\"\xc8\"", "\xc8"},
      {"brace", make_char('{'), "#\"{\"", "{"},
  });
  // The NUL character molds as ^@ and forms as a single NUL byte.
  EXPECT_EQ(mold_text(make_char(0)), "#\"^@\"");
  // A length-1 std::string is needed here; a "" literal with a NUL in it would compare as empty.
  EXPECT_EQ(form_text(make_char(0)), std::string(1, '\0'));
}

// The cases show the stored unit is 1/10000: 12550 is 1.2550, which truncates to $1.25, and 99
// gives $0.00. The sign goes before the "$". INT64_MAX / 10000 = 922337203685477.5807, which gives
// $922337203685477.58. INT64_MIN has the same digits with a minus sign.
TEST_F(Mold, Money) {
  check_cases({
      {"1.255 truncates", make_money(12550), "$1.25", nullptr},
      {"zero", make_money(0), "$0.00", nullptr},
      {"negative", make_money(-12500), "-$1.25", nullptr},
      {"below a cent", make_money(99), "$0.00", nullptr},
      {"negative below one", make_money(-5000), "-$0.50", nullptr},
      {"large", make_money(123456789), "$12345.67", nullptr},
      {"int64 min", make_money(INT64_MIN), "-$922337203685477.58", nullptr},
      {"int64 max", make_money(INT64_MAX), "$922337203685477.58", nullptr},
  });
}

// Hours and minutes are always written. Seconds appear only when they are nonzero or a fraction
// follows, and trailing zeros are dropped from the fraction (500000000 ns gives ".5"). For
// INT64_MAX: 9223372036854775807 = 2562047788015215 * 3600 + 1807, and 1807 s is 30:07.
TEST_F(Mold, Times) {
  struct { int64_t secs, ns; const char* text; } cases[] = {
      {0, 0, "0:00"},
      {5400, 0, "1:30"},
      {5405, 0, "1:30:05"},
      {5400, 500000000, "1:30:00.5"},
      {3723, 250000000, "1:02:03.25"},
      {0, 1, "0:00:00.000000001"},
      {0, 500000000, "0:00:00.5"},
      {100 * 3600, 0, "100:00"},
      {-5400, 0, "-1:30"},
      {-1800, 0, "-0:30"},
      {-5405, 0, "-1:30:05"},
      {0, -500000000, "-0:00:00.5"},       // normalised to (-1, 500000000)
      {-1, -250000000, "-0:00:01.25"},     // (-2, 750000000)
      {-5400, -500000000, "-1:30:00.5"},
      {INT64_MAX, 0, "2562047788015215:30:07"},
      {INT64_MIN, 0, "-2562047788015215:30:08"},
      {INT64_MAX, 999999999, "2562047788015215:30:07.999999999"},
  };
  for (auto& c : cases) {
    Value t = make_time(c.secs, c.ns);
    EXPECT_EQ(mold_text(t), c.text) << c.secs << " " << c.ns;
    EXPECT_EQ(form_text(t), c.text) << c.secs << " " << c.ns;
  }
  // A cell holding INT64_MIN seconds and a positive fraction.
  Value t = make_time(0, 0);
  t.time.secs = INT64_MIN;
  t.aux = 500000000;
  // -9223372036854775808 + 0.5 = -9223372036854775807.5 s. The magnitude is 2562047788015215 h
  // plus 1807.5 s, which gives 30:07.5 behind the minus sign.
  EXPECT_EQ(mold_text(t), "-2562047788015215:30:07.5");
}

// make_date takes a day count, whether a time is present, seconds, nanoseconds and a zone in
// minutes. Day 0 is 1-Jan-1970. The zone is written only with a time and only when nonzero (60
// gives +1:00, -330 gives -5:30), and years are padded to four digits.
TEST_F(Mold, Dates) {
  const int64_t feb1 = 19754;   // 1-Feb-2024
  check_cases({
      {"date only", make_date(feb1, false, 0, 0, 0), "1-Feb-2024", nullptr},
      {"date only ignores zone", make_date(feb1, false, 0, 0, 60), "1-Feb-2024", nullptr},
      {"day 0", make_date(0, false, 0, 0, 0), "1-Jan-1970", nullptr},
      {"day -1", make_date(-1, false, 0, 0, 0), "31-Dec-1969", nullptr},
      {"leap day", make_date(11016, false, 0, 0, 0), "29-Feb-2000", nullptr},
      {"short year", make_date(-683305, false, 0, 0, 0), "5-Mar-0099", nullptr},
      {"hours and minutes", make_date(feb1, true, 37200, 0, 0), "1-Feb-2024/10:20", nullptr},
      {"zone +1:00", make_date(feb1, true, 37200, 0, 60), "1-Feb-2024/10:20+1:00", nullptr},
      {"zone -5:30", make_date(feb1, true, 37200, 0, -330), "1-Feb-2024/10:20-5:30", nullptr},
      {"seconds", make_date(feb1, true, 37230, 0, 0), "1-Feb-2024/10:20:30", nullptr},
      {"fraction", make_date(feb1, true, 37200, 500000000, 0), "1-Feb-2024/10:20:00.5", nullptr},
      {"midnight", make_date(feb1, true, 0, 0, 0), "1-Feb-2024/0:00", nullptr},
  });
}

// Extreme day counts, INT64_MIN seconds and the lowest 16-bit zone only need to produce some text;
// the exact output is not checked.
TEST_F(Mold, ExtremeDatesDoNotCrash) {
  for (int64_t day : {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 1}) {
    Value d = make_date(day, true, INT64_MIN, 0, -32768);
    std::string text = mold_text(d);
    EXPECT_FALSE(text.empty());
  }
}

// ---- text ------------------------------------------------------------------

TEST_F(Mold, Strings) {
  // Quotes are used up to 50 bytes and with up to two line feeds; 51 bytes, three line feeds or a
  // double quote switch to braces. Inside quotes, controls and the caret are escaped while braces
  // and high bytes stay raw. Inside braces, balanced braces stay raw, any imbalance escapes every
  // brace, carets are doubled and controls stay raw.
  std::string fifty(50, 'a'), fifty_one(51, 'a');
  check_cases({
      {"empty", str(""), "\"\"", ""},
      {"plain", str("abc"), "\"abc\"", "abc"},
      {"50 bytes quoted", str(fifty), ("\"" + fifty + "\"").c_str(), fifty.c_str()},
      {"51 bytes braced", str(fifty_one), ("{" + fifty_one + "}").c_str(), fifty_one.c_str()},
      {"double quote braced", str("a\"b"), "{a\"b}", "a\"b"},
      {"two line feeds quoted", str("a\nb\nc"), "\"a^/b^/c\"", "a\nb\nc"},
      {"three line feeds braced", str("a\nb\nc\nd"), "{a\nb\nc\nd}", "a\nb\nc\nd"},
      {"escapes in quotes", str("t\tc\r^\x7f\x01\x1e"), "\"t^-c^M^^^~^A^(1E)\"", "t\tc\r^\x7f\x01\x1e"},
      {"braces in quotes as they are", str("a{b"), "\"a{b\"", "a{b"},
      {"high bytes as they are", str("\xe9t\xe9"), "\"\xe9t\xe9\"", "\xe9t\xe9"},
      {"braced: balanced braces unescaped", str("{x} \"q\""), "{{x} \"q\"}", "{x} \"q\""},
      {"braced: one extra open escapes all", str("{{x} \""), "{^{^{x^} \"}", "{{x} \""},
      {"braced: one extra close escapes all", str("x}\""), "{x^}\"}", "x}\""},
      {"braced: caret doubled, controls raw", str("^\t\"\x01"), "{^^\t\"\x01}", "^\t\"\x01"},
  });
}

// Text is taken from the series index. An index past the tail, 99 against 5 bytes, yields empty
// text rather than failing.
TEST_F(Mold, StringsFromTheirIndex) {
  Value s = str("hello");
  s.ser.index = 2;
  EXPECT_EQ(mold_text(s), "\"llo\"");
  EXPECT_EQ(form_text(s), "llo");
  s.ser.index = 99;
  EXPECT_EQ(mold_text(s), "\"\"");
  EXPECT_EQ(form_text(s), "");
  // Length counts from the index: 60 bytes with 10 skipped is quoted.
  Value long_one = str(std::string(60, 'x'));
  // 60 - 10 = 50 bytes remain, which is still within the quoted limit.
  long_one.ser.index = 10;
  EXPECT_EQ(mold_text(long_one), "\"" + std::string(50, 'x') + "\"");
}

// The length-3 constructor keeps the embedded NUL. Mold writes it as ^@, and form passes the byte
// through.
TEST_F(Mold, StringWithNulByte) {
  Value s = str(std::string("a\0b", 3));
  EXPECT_EQ(mold_text(s), std::string("\"a^@b\""));
  EXPECT_EQ(form_text(s), std::string("a\0b", 3));
}

// A file gets % and caret escapes. Urls and emails are bare, with only control bytes escaped. An
// issue gets # and a tag gets <>, and tags keep their brackets when formed.
TEST_F(Mold, OtherTextTypes) {
  check_cases({
      {"file", str("dir/a.txt", TypeId::File), "%dir/a.txt", "dir/a.txt"},
      {"file with escapes", str("a\tb^", TypeId::File), "%a^-b^^", "a\tb^"},
      {"url", str("http://x.org/a", TypeId::Url), "http://x.org/a", nullptr},
      {"url with line feed", str("http://x\n", TypeId::Url), "http://x^/", "http://x\n"},
      {"email", str("me@x.org", TypeId::Email), "me@x.org", nullptr},
      {"issue", str("abc", TypeId::Issue), "#abc", "abc"},
      {"empty issue", str("", TypeId::Issue), "#", ""},
      {"tag", str("a href=\"x\"", TypeId::Tag), "<a href=\"x\">", nullptr},
      {"tag with tab", str("a\tb", TypeId::Tag), "<a^-b>", "<a\tb>"},
  });
}

// ---- binaries ----------------------------------------------------------------

TEST_F(Mold, BinariesInBase16) {
  // Each of these holds 64 hex digits, which is one full line of 32 bytes.
  std::string h32 = hex_counting(0, 32), h64 = hex_counting(32, 64);
  // Under 32 bytes, the hex sits on one line inside #{}. From 32 bytes on, a line feed follows
  // "#{", each 32-byte line ends with a line feed, and the brace closes on its own line.
  check_cases({
      {"empty", bin({}), "#{}", nullptr},
      {"three bytes", bin({0x00, 0xff, 0x1a}), "#{00FF1A}", nullptr},
      {"31 bytes one line", bin_counting(31), ("#{" + hex_counting(0, 31) + "}").c_str(), nullptr},
      {"32 bytes on three lines", bin_counting(32), ("#{\n" + h32 + "\n}").c_str(), nullptr},
      {"33 bytes", bin_counting(33), ("#{\n" + h32 + "\n" + hex_counting(32, 33) + "\n}").c_str(), nullptr},
      {"64 bytes", bin_counting(64), ("#{\n" + h32 + "\n" + h64 + "\n}").c_str(), nullptr},
  });
  Value b = bin({1, 2, 3});
  // With the index at 1 the first byte is skipped, leaving 02 and 03.
  b.ser.index = 1;
  EXPECT_EQ(mold_text(b), "#{0203}");
}

// Sets system/options/binary-base in a root context of its own for the test.
class MoldBinaryBase : public Mold {
 protected:
  // The global root in place before the test; TearDown puts it back so later tests see the real
  // one.
  Context* saved_root = nullptr;
  // The context that set_base writes binary-base into.
  Context* options = nullptr;
  // The base SetUp must run first so that S_options and the other symbols exist. Then root, system
  // and options are chained as objects, so the writer can find system/options/binary-base under
  // g_root.
  void SetUp() override {
    Mold::SetUp();
    saved_root = g_root;
    g_root = ctx_new(nullptr);
    Context* sys = ctx_new(nullptr);
    options = ctx_new(nullptr);
    ctx_append(sys, S_options, make_object(options));
    ctx_append(g_root, S_system, make_object(sys));
  }
  void TearDown() override { g_root = saved_root; }
  // Defines or overwrites binary-base in the options context.
  void set_base(const Value& v) { ctx_define(options, S_binary_base, v); }
};

// Base 2 writes eight bits per byte with the most significant bit first: 0x61 gives 01100001. The
// prefix "2#" is written even when the binary is empty.
TEST_F(MoldBinaryBase, Base2) {
  set_base(make_integer(2));
  EXPECT_EQ(mold_text(bin({0x61, 0x01})), "2#{0110000100000001}");
  EXPECT_EQ(form_text(bin({0x80})), "2#{10000000}");
  EXPECT_EQ(mold_text(bin({})), "2#{}");
}

// Base 64 uses standard padding with "=", and the text wraps only when it exceeds 64 characters.
TEST_F(MoldBinaryBase, Base64) {
  set_base(make_integer(64));
  struct { Value v; std::string text; } cases[] = {
      {bin({}), "64#{}"},
      {bin({'H', 'e', 'l', 'l', 'o'}), "64#{SGVsbG8=}"},
      {bin({'a', 'b', 'c'}), "64#{YWJj}"},
      {bin({'a'}), "64#{YQ==}"},
      // 48 bytes make exactly 64 characters: one line, no wrapping.
      {bin(std::vector<uint8_t>(48, 0)), "64#{" + std::string(64, 'A') + "}"},
      // 49 bytes make 68: wrapped, final line feed after the short last line.
      {bin(std::vector<uint8_t>(49, 0)),
       "64#{\n" + std::string(64, 'A') + "\n" + "AA==" + "\n}"},
      // 96 bytes make 128: a line feed after every 64th and none extra.
      {bin(std::vector<uint8_t>(96, 0)),
       "64#{\n" + std::string(64, 'A') + "\n" + std::string(64, 'A') + "\n}"},
  };
  for (auto& c : cases) EXPECT_EQ(mold_text(c.v), c.text);
}

// Only integer 2 and integer 64 change the output; the other integers, a decimal, a string and
// none all fall back to base 16.
TEST_F(MoldBinaryBase, OtherSettingsMeanBase16) {
  for (Value v : {make_integer(16), make_integer(8), make_decimal(64.0), str("64"), make_none()}) {
    set_base(v);
    EXPECT_EQ(mold_text(bin({0xab})), "#{AB}");
  }
  // With system no longer an object, the lookup can't reach options, and the default of base 16
  // applies.
  ctx_define(g_root, S_system, make_integer(1));   // system not an object
  EXPECT_EQ(mold_text(bin({0xab})), "#{AB}");
  // With no root at all, the default still applies; TearDown restores the saved root.
  g_root = nullptr;
  EXPECT_EQ(mold_text(bin({0xab})), "#{AB}");
}

// The cases expect "make bitset! #{" followed by a line feed and the hex of at most the first 32
// bytes; 40 bytes are cut to 32.
TEST_F(Mold, Bitsets) {
  auto bitset = [](size_t n) {
    // The series is created with room for n bytes and then filled with 0, 1, 2 and so on, one byte
    // per step.
    Series* s = series_make(SeriesKind::Bytes, int64_t(n));
    for (size_t i = 0; i < n; i++) series_append_byte(s, uint8_t(i));
    return make_series(TypeId::Bitset, s);
  };
  check_cases({
      {"three bytes", bitset(3), "make bitset! #{\n000102}", nullptr},
      {"32 bytes", bitset(32), ("make bitset! #{\n" + hex_counting(0, 32) + "\n}").c_str(), nullptr},
      {"only the first 32", bitset(40), ("make bitset! #{\n" + hex_counting(0, 32) + "\n}").c_str(), nullptr},
  });
}

// Pixels take 4 bytes each, so a 2x1 image holds 8 bytes. The first hex block holds the first
// three bytes of every pixel. A second block, holding the fourth bytes, appears only once one of
// them is nonzero, as after pixels[7] = 0x80.
TEST_F(Mold, Images) {
  Value img = make_image(2, 1);
  img.img->pixels = {0x10, 0x20, 0x30, 0, 0xff, 0xfe, 0xfd, 0};
  EXPECT_EQ(mold_text(img), "make image! [2x1 #{\n102030FFFEFD\n}]");
  img.img->pixels[7] = 0x80;
  EXPECT_EQ(mold_text(img), "make image! [2x1 #{\n102030FFFEFD\n} #{\n0080\n}]");
  EXPECT_EQ(form_text(img), mold_text(img));

  // With 11 pixels, the colour block has 10 pixels (60 hex digits) on the first line and the 11th
  // on the next. The fourth-byte block splits the same way, 10 then 1. The expected zeros assume
  // the new image's other bytes are zero.
  Value wide = make_image(11, 1);
  wide.img->pixels[10 * 4 + 3] = 1;
  std::string black(60, '0');
  EXPECT_EQ(mold_text(wide), "make image! [11x1 #{\n" + black + "\n000000\n} #{\n" +
                                 std::string(20, '0') + "\n01\n}]");

  // An image-typed cell with a none payload molds as an empty spec.
  Value none_img = make_none();
  none_img.type = TypeId::Image;
  EXPECT_EQ(mold_text(none_img), "make image! []");
}

// ---- blocks, words, paths --------------------------------------------------------

TEST_F(Mold, BlocksAndParens) {
  Value nested = blk({make_integer(1), str("a"), blk({word("b"), word("c")})});
  Value with_paren = blk({make_integer(1), blk({word("a"), str("b")}, TypeId::Paren)});
  Value at_index = blk({make_integer(1), make_integer(2), make_integer(3)});
  at_index.ser.index = 1;
  // Form flattens nested blocks into space-separated items but keeps parens. An empty inner block
  // forms as nothing, which leaves two spaces between 1 and 2.
  check_cases({
      {"empty block", blk({}), "[]", ""},
      {"empty paren", blk({}, TypeId::Paren), "()", "()"},
      {"nested", nested, "[1 \"a\" [b c]]", "1 a b c"},
      {"form flattens", blk({make_integer(1), blk({make_integer(2), make_integer(3)})}), "[1 [2 3]]", "1 2 3"},
      {"paren keeps parens when formed", with_paren, "[1 (a \"b\")]", "1 (a b)"},
      {"from the index", at_index, "[2 3]", "2 3"},
      {"empty inner block forms as nothing", blk({make_integer(1), blk({}), make_integer(2)}), "[1 [] 2]", "1  2"},
  });
}

// A series flagged tail_newline molds with a line feed before its closing bracket or paren, also
// when nested. Form ignores the flag.
TEST_F(Mold, TailNewline) {
  Value b = blk({make_integer(1), make_integer(2)});
  b.ser.s->tail_newline = true;
  EXPECT_EQ(mold_text(b), "[1 2\n]");
  EXPECT_EQ(form_text(b), "1 2");
  Value p = blk({make_integer(1)}, TypeId::Paren);
  p.ser.s->tail_newline = true;
  EXPECT_EQ(mold_text(p), "(1\n)");
  EXPECT_EQ(form_text(p), "(1)");
  Value outer = blk({b});
  EXPECT_EQ(mold_text(outer), "[[1 2\n]]");
}

// Each word kind molds with its own decoration and forms as the bare spelling, and case is kept.
TEST_F(Mold, Words) {
  check_cases({
      {"word", word("foo"), "foo", nullptr},
      {"set-word", word("foo", TypeId::SetWord), "foo:", "foo"},
      {"get-word", word("foo", TypeId::GetWord), ":foo", "foo"},
      {"lit-word", word("foo", TypeId::LitWord), "'foo", "foo"},
      {"refinement", word("only", TypeId::Refinement), "/only", "only"},
      {"case kept", word("FooBar"), "FooBar", nullptr},
  });
}

// In a path, only words of any kind (written bare) and integers are spelled out; every other
// element becomes "?". The index is ignored, and an empty path is just its decoration.
TEST_F(Mold, Paths) {
  // A path is built as a block series that carries a path type.
  auto path = [](TypeId t, std::initializer_list<Value> items) { return blk(items, t); };
  Value a = word("a"), b = word("b");
  Value at_index = path(TypeId::Path, {a, b});
  at_index.ser.index = 1;
  check_cases({
      {"path", path(TypeId::Path, {a, b}), "a/b", nullptr},
      {"set-path", path(TypeId::SetPath, {a, b}), "a/b:", nullptr},
      {"get-path", path(TypeId::GetPath, {a, b}), ":a/b", nullptr},
      {"lit-path", path(TypeId::LitPath, {a, b}), "'a/b", nullptr},
      {"integer element", path(TypeId::Path, {a, make_integer(1), word("c")}), "a/1/c", nullptr},
      {"negative integer", path(TypeId::Path, {a, make_integer(-2)}), "a/-2", nullptr},
      {"word kinds bare", path(TypeId::Path, {a, word("x", TypeId::GetWord), word("y", TypeId::LitWord),
                                              word("z", TypeId::SetWord), word("r", TypeId::Refinement)}),
       "a/x/y/z/r", nullptr},
      {"string element", path(TypeId::Path, {a, str("s")}), "a/?", nullptr},
      {"other elements", path(TypeId::Path, {blk({}), make_decimal(1.5), make_none()}), "?/?/?", nullptr},
      {"index ignored", at_index, "a/b", nullptr},
      {"empty path", path(TypeId::Path, {}), "", nullptr},
      {"empty set-path", path(TypeId::SetPath, {}), ":", nullptr},
      {"empty get-path", path(TypeId::GetPath, {}), ":", nullptr},
      {"empty lit-path", path(TypeId::LitPath, {}), "'", nullptr},
  });
}

// ---- objects, functions, errors, the rest ------------------------------------------

TEST_F(Mold, Objects) {
  // Fields go one per line, indented four spaces per nesting level. A word value gets a leading
  // quote only in mold. The field named exactly "self" is skipped, case-sensitively. Inside a
  // block, the object's fields are indented one level deeper.
  Value inner = object({{"x", make_integer(1)}});
  check_cases({
      {"empty", object({}), "make object! [\n]", nullptr},
      {"fields", object({{"a", make_integer(1)}, {"b", str("x")}}),
       "make object! [\n    a: 1\n    b: \"x\"\n]", "make object! [\n    a: 1\n    b: x\n]"},
      {"word field as lit-word", object({{"w", word("foo")}}),
       "make object! [\n    w: 'foo\n]", "make object! [\n    w: foo\n]"},
      {"other word kinds kept", object({{"w", word("foo", TypeId::SetWord)}}),
       "make object! [\n    w: foo:\n]", "make object! [\n    w: foo\n]"},
      {"self skipped", object({{"self", make_integer(0)}, {"a", make_none()}}),
       "make object! [\n    a: none\n]", nullptr},
      {"only exact self skipped", object({{"Self", make_integer(0)}}),
       "make object! [\n    Self: 0\n]", nullptr},
      {"nested", object({{"o", inner}}),
       "make object! [\n    o: make object! [\n        x: 1\n    ]\n]", nullptr},
      {"inside a block", blk({inner}), "[make object! [\n        x: 1\n    ]]",
       "make object! [\n        x: 1\n    ]"},
  });
}

TEST_F(Mold, SelfContainingObject) {
  Value o = object({{"a", make_integer(1)}});
  // The object now holds itself under "me".
  ctx_append(o.obj, intern("me"), o);
  // When the object is met again while it is still being molded, it is written as "make object!
  // [...]".
  EXPECT_EQ(mold_text(o), "make object! [\n    a: 1\n    me: make object! [...]\n]");
  // Through a block and back.
  Value b = blk({o});
  // o holds b and b holds o, so the block met again inside o is written as "[...]".
  ctx_append(o.obj, intern("list"), b);
  EXPECT_EQ(mold_text(b),
            "[make object! [\n        a: 1\n        me: make object! [...]\n        list: [...]\n    ]]");
}

// A chain of objects each holding the next; the last holds the object at
// `back_to`, closing a cycle that may lie beyond the first 64 levels.
Value object_chain(int n, int back_to) {
  // The objects are kept in a vector so they can be linked by position.
  std::vector<Value> objs;
  for (int i = 0; i < n; i++) objs.push_back(object({}));
  // Object i holds object i + 1 under "next".
  for (int i = 0; i + 1 < n; i++) ctx_append(objs[size_t(i)].obj, intern("next"), objs[size_t(i + 1)]);
  // The last object holds objs[back_to] under "back"; for n = 3 and back_to = 0 that closes 0 → 1
  // → 2 → 0.
  ctx_append(objs.back().obj, intern("back"), objs[size_t(back_to)]);
  return objs[0];
}

// The search restarts one past each hit, so overlapping occurrences are counted too.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

// Each chain has exactly one cycle, whatever its depth. For {100, 70}, the last object points back
// to the 71st, 29 levels above it and beyond the first 64.
TEST_F(Mold, ObjectCyclesDeeperThan64) {
  struct { int n, back_to; } cases[] = {{3, 0}, {64, 0}, {65, 64}, {100, 70}, {200, 199}};
  for (auto& c : cases) {
    std::string text = mold_text(object_chain(c.n, c.back_to));
    EXPECT_EQ(count_of(text, "make object! [...]"), 1u) << c.n;
    // n objects are each opened once, and the one "make object! [...]" marker also contains "make
    // object! [", so the count is n + 1.
    EXPECT_EQ(count_of(text, "make object! ["), size_t(c.n) + 1) << c.n;
  }
}

TEST_F(Mold, CyclicBlocks) {
  Value b = blk({make_integer(1)});
  // The block now holds itself as its second element.
  series_append_value(b.ser.s, b);
  EXPECT_EQ(mold_text(b), "[1 [...]]");
  // Form writes the cycle marker as a bare "...".
  EXPECT_EQ(form_text(b), "1 ...");

  Value x = blk({}), y = blk({});
  series_append_value(x.ser.s, y);
  series_append_value(y.ser.s, x);
  // x holds y and y holds x; the marker is written where x is entered a second time.
  EXPECT_EQ(mold_text(x), "[[[...]]]");

  Value p = blk({}, TypeId::Paren);
  Value q = blk({p});
  series_append_value(p.ser.s, q);
  // The marker takes the brackets of the series met again, here the paren p.
  EXPECT_EQ(mold_text(p), "([(...)])");
  // Form flattens the block q in between but keeps both parens.
  EXPECT_EQ(form_text(p), "((...))");

  // A series met twice side by side is not a cycle.
  Value shared = blk({make_integer(7)});
  // The same series twice as siblings is not a cycle, so the guard must be released after each
  // element is molded.
  EXPECT_EQ(mold_text(blk({shared, shared})), "[[7] [7]]");
}

TEST_F(Mold, Functions) {
  Value none_fn = make_none();
  none_fn.type = TypeId::Function;
  // A function-typed cell with a none payload molds as "?function".
  EXPECT_EQ(mold_text(none_fn), "?function");

  Value f = make_function(blk({word("a"), word("b", TypeId::Refinement)}),
                          blk({word("a"), word("+"), make_integer(1)}));
  // Spec and body are written as blocks with no space between them, and form gives the same text.
  EXPECT_EQ(mold_text(f), "func [a /b][a + 1]");
  EXPECT_EQ(form_text(f), "func [a /b][a + 1]");

  Value n = make_none();
  n.type = TypeId::Native;
  // A native-typed cell with a none payload molds as "?native".
  EXPECT_EQ(mold_text(n), "?native");
}

TEST_F(Mold, Errors) {
  // raise_error throws a ScriptError. It is caught here only so the test can go on and build an
  // error from the state that was recorded.
  try {
    raise_error(ErrorId::NoField, "foo");
  } catch (const ScriptError&) {
  }
  Value e = error_from_state(make_none());
  // An error molds and forms as "make error!" followed by its id as a quoted string.
  EXPECT_EQ(mold_text(e), "make error! \"no-field\"");
  EXPECT_EQ(form_text(e), "make error! \"no-field\"");
  // An error with an empty id gives an empty quoted string.
  EXPECT_EQ(mold_text(make_empty_error()), "make error! \"\"");
}

TEST_F(Mold, RemainingTypes) {
  // Cells of other types with a none payload; struct gets two empty blocks, and the types without
  // their own writer give "?".
  auto cell = [](TypeId t) { Value v = make_none(); v.type = t; return v; };
  check_cases({
      {"library", cell(TypeId::Library), "library", nullptr},
      {"routine", cell(TypeId::Routine), "routine", nullptr},
      {"struct", cell(TypeId::Struct), "make struct! [] []", nullptr},
      {"op", cell(TypeId::Op), "?", nullptr},
      {"vector", cell(TypeId::Vector), "?", nullptr},
      {"port type id", cell(TypeId::Port), "?", nullptr},
  });
}

TEST_F(Mold, ToTextValue) {
  // The flag chooses between mold (true) and form (false). The result is a string value whose
  // index is 0.
  Value s = to_text_value(blk({make_integer(1), str("a")}), true);
  ASSERT_EQ(s.type, TypeId::String);
  EXPECT_EQ(s.ser.index, 0);
  EXPECT_EQ(text_of(s), "[1 \"a\"]");
  EXPECT_EQ(text_of(to_text_value(blk({make_integer(1), str("a")}), false)), "1 a");
}

// ---- depth ---------------------------------------------------------------------

Value nested_blocks(int depth) {
  // Each new empty block is appended into the previous one. The outermost block is returned, so
  // depth 1 gives a single empty block.
  Value b = blk({});
  Value top = b;
  for (int i = 1; i < depth; i++) {
    Value inner = blk({});
    series_append_value(b.ser.s, inner);
    b = inner;
  }
  return top;
}

TEST_F(Mold, DeepNestingRaisesStackOverflow) {
  // 100000 levels of nesting are more than the 1 << 20 byte budget set in SetUp allows.
  Value deep = nested_blocks(100000);
  // The error state is cleared first, so an id found afterwards can only have come from this mold.
  g_error = ErrorState{};
  EXPECT_THROW(mold_text(deep), ScriptError);
  ASSERT_TRUE(g_error.id.has_value());
  EXPECT_EQ(*g_error.id, "stack-overflow");
  // Indent and guards are back: a plain object and the innermost block mold normally.
  EXPECT_EQ(mold_text(blk({object({{"a", make_integer(1)}})})), "[make object! [\n        a: 1\n    ]]");
}

// 100000 objects, each holding the next. After the overflow, the last two must mold in full; a
// cycle guard left over from the aborted mold would turn them into "make object! [...]".
TEST_F(Mold, DeepObjectsRaiseAndLeaveNoGuardBehind) {
  std::vector<Value> chain;
  // Each object holds its own position under "a", so the texts can be told apart.
  for (int i = 0; i < 100000; i++) chain.push_back(object({{"a", make_integer(i)}}));
  for (size_t i = 0; i + 1 < chain.size(); i++) ctx_append(chain[i].obj, intern("next"), chain[i + 1]);
  EXPECT_THROW(mold_text(chain[0]), ScriptError);
  EXPECT_EQ(mold_text(chain.back()), "make object! [\n    a: 99999\n]");
  EXPECT_EQ(mold_text(chain[chain.size() - 2]),
            "make object! [\n    a: 99998\n    next: make object! [\n        a: 99999\n    ]\n]");
}

// The error trace molds the evaluation position while the stack overflow
// unwinds; that nested mold starts past the stack limit and must not raise again.
TEST_F(Mold, OverflowTraceDoesNotRecurse) {
  Value deep = nested_blocks(100000);
  // The evaluation position is saved so it can be restored after the test.
  Value saved = g_eval_block;
  // Tracing is switched on through the environment, and eval_trace_setting_changed makes the new
  // setting take effect.
  setenv("N2_TRACE", "1", 1);
  eval_trace_setting_changed();
  // The evaluation position is set to a block containing the deep value, so the trace's mold meets
  // the same depth during the unwind.
  g_eval_block = blk({deep, make_integer(1)});
  g_eval_cell = &g_eval_block;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(mold_text(deep), ScriptError);
  // Everything written to stderr during the throw, trace included.
  std::string trace = ::testing::internal::GetCapturedStderr();
  unsetenv("N2_TRACE");
  eval_trace_setting_changed();
  g_eval_block = saved;
  // Only the first 200 characters are printed on failure, to keep a huge trace out of the log.
  EXPECT_NE(trace.find("stack-overflow"), std::string::npos) << trace.substr(0, 200);
  // An ordinary mold afterwards shows that the writer is usable again.
  EXPECT_EQ(mold_text(blk({make_integer(1)})), "[1]");
}

// Runs fn on a thread with a stack of `bytes`, its stack limit set near the end.
void on_big_stack(size_t bytes, const std::function<void()>& fn) {
  // pthread_create passes a single pointer, so the function and the size travel together in Arg.
  // Arg can live on this frame because pthread_join below waits for the thread to finish.
  struct Arg { const std::function<void()>* fn; size_t bytes; } a{&fn, bytes};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t t;
  // set_stack_limit_here on the new thread writes the global g_stack_limit, so the caller's value
  // is saved here and put back after the join.
  char* saved = g_stack_limit;
  // A lambda without captures converts to the plain function pointer that pthread_create needs.
  auto run = [](void* p) -> void* {
    auto* arg = static_cast<Arg*>(p);
    // The budget is the thread's stack size minus 1 MiB, counted from the thread's entry frame,
    // which leaves that much room below the limit.
    set_stack_limit_here(arg->bytes - (1 << 20));
    (*arg->fn)();
    return nullptr;
  };
  // ASSERT_EQ returns from this void function if the thread can't be created.
  ASSERT_EQ(pthread_create(&t, &attr, run, &a), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  g_stack_limit = saved;
}

// On a 512 MiB stack, 100000 levels fit. Mold gives 100000 opening brackets, then 100000 closing
// ones, and form of nothing but empty blocks is empty.
TEST_F(Mold, DeepNestingWithEnoughStackGivesTheText) {
  Value deep = nested_blocks(100000);
  std::string text;
  on_big_stack(size_t(512) << 20, [&] { text = mold_text(deep); });
  EXPECT_EQ(text, std::string(100000, '[') + std::string(100000, ']'));
  std::string formed;
  on_big_stack(size_t(512) << 20, [&] { formed = form_text(deep); });
  EXPECT_EQ(formed, "");
}

// ---- scanned text molded back -----------------------------------------------------

Value scan_one(std::string_view text) { return load_result(load_text(text)); }

// The expected text is often a normalised form of the source. "1e3" gives 1000.0, a tuple part of
// 300 becomes 255, "10x2.5" becomes 10x3, "10:30PM" becomes 22:30, the ISO date is rewritten, "Z"
// is dropped, "^(tab)" becomes ^-, a short braced string becomes quoted, base 64 binaries come
// back in base 16, and "a//b" loses the empty element.
TEST_F(Mold, ScannedTextMoldsBack) {
  struct { const char* src; const char* mold; } cases[] = {
      {"1.0", "1.0"}, {"1e3", "1000.0"}, {".5", "0.5"}, {"-7", "-7"},
      {"1.2.3", "1.2.3"}, {"1.2.300", "1.2.255"}, {"#FF8000", "255.128.0"},
      {"10x20", "10x20"}, {"10x2.5", "10x3"}, {"$1.255", "$1.25"}, {"$-0.5", "-$0.50"},
      {"1:30", "1:30"}, {"-0:30", "-0:30"}, {"1:02:03.25", "1:02:03.25"}, {"10:30PM", "22:30"},
      {"-0:00:00.5", "-0:00:00.5"},
      {"15-Jan-2024", "15-Jan-2024"}, {"2024-01-15", "15-Jan-2024"},
      {"1-Feb-2024/10:20:30+5:30", "1-Feb-2024/10:20:30+5:30"}, {"1-Feb-2024/10:20Z", "1-Feb-2024/10:20"},
      {"#\"a\"", "#\"a\""}, {"#\"^-\"", "#\"^-\""}, {"#\"^(tab)\"", "#\"^-\""}, {"#\"\"", "#\"^@\""},
      {"\"a^/b\"", "\"a^/b\""}, {"{a\nb\nc\nd}", "{a\nb\nc\nd}"}, {"{x{y}z}", "\"x{y}z\""},
      {"#{0a1B}", "#{0A1B}"}, {"64#{SGVsbG8=}", "#{48656C6C6F}"},
      {"%dir/file.txt", "%dir/file.txt"}, {"http://x.org/a", "http://x.org/a"}, {"me@x.org", "me@x.org"},
      {"<a b>", "<a b>"}, {"#abc", "#abc"},
      {"a/b/c", "a/b/c"}, {":a/b", ":a/b"}, {"'a/b", "'a/b"}, {"a/1/c:", "a/1/c:"}, {"a//b", "a/b"},
      {"[a [b] (c)]", "[a [b] (c)]"}, {"foo:", "foo:"}, {":foo", ":foo"}, {"'foo", "'foo"},
      {"/only", "/only"}, {"#[none]", "none"}, {"#[true]", "true"},
  };
  // Each source is loaded as a single value, then molded.
  for (auto& c : cases) EXPECT_EQ(mold_text(scan_one(c.src)), c.mold) << c.src;
  // The loader's block keeps a line feed before its closing bracket.
  EXPECT_EQ(mold_text(load_text("1 2")), "[1 2\n]");
}

// Each string must scan back to the same bytes. The cases cover every byte value and the quote,
// brace and escape choices tested in Strings. ASSERT stops before text_of if the result is not a
// string.
TEST_F(Mold, MoldedStringsReadBack) {
  std::string all;
  for (int c = 0; c < 256; c++) all += char(c);
  std::string controls;
  for (int c = 1; c < 32; c++) controls += char(c);
  const std::string cases[] = {
      "", "plain", "a\"b", "^", "^^x^", "a\nb\nc\nd", "{{x} \"", "x}\"", "}{", "{}" + std::string(60, '-'),
      std::string(51, 'z'), controls, controls + "\"", std::string("nul\0byte", 8), all,
      "tab\there", "\x7f\x80\xff",
  };
  for (const std::string& s : cases) {
    std::string molded = mold_text(str(s));
    Value back = scan_one(molded);
    ASSERT_EQ(back.type, TypeId::String) << molded;
    EXPECT_EQ(text_of(back), s) << molded;
  }
}

TEST_F(Mold, MoldedCharsReadBack) {
  // Every byte value must survive mold and scan as a char; back.i holds its code.
  for (int c = 0; c < 256; c++) {
    std::string molded = mold_text(make_char(uint8_t(c)));
    Value back = scan_one(molded);
    ASSERT_EQ(back.type, TypeId::Char) << molded;
    EXPECT_EQ(back.i, c) << molded;
  }
}

// The check is that the molded text is stable, mold(scan(text)) == text, not that the scanned
// value equals the original cell.
TEST_F(Mold, MoldedScalarsReadBack) {
  const Value cases[] = {
      make_integer(INT64_MIN + 1), make_decimal(0.1), make_decimal(-2.5e-7), make_decimal(1e300),
      make_tuple4(0, 128, 255, 255), make_tuple4(1, 2, 3, 4), make_pair(-5, 7), make_money(12300),
      make_time(5405, 0), make_time(-5400, -500000000), make_time(0, 1),
      make_date(19754, false, 0, 0, 0), make_date(19754, true, 37230, 250000000, -330),
      make_date(-683305, true, 0, 0, 0),
  };
  for (const Value& v : cases) {
    std::string molded = mold_text(v);
    EXPECT_EQ(mold_text(scan_one(molded)), molded);
  }
}

// ---- the natives ----------------------------------------------------------------

// Runs the routine as the native of its table row (whose spec places the
// refinement slots) and answers its string result.
std::string text_result(void (*fn)(Value&, Value*, int), std::vector<Value> args) {
  // The record is allocated through gc_new, and Rooted keeps the native value, and with it the
  // record, alive while the native runs.
  FuncRec* rec = gc_new<FuncRec>();
  Rooted keep(make_native_value(rec));
  rec->is_native = true;
  // The native table row whose routine matches fn gives the index, the routine and the spec.
  // Parsing that spec is what places the refinement slots in the argument array.
  const auto& rows = native_table();
  for (size_t k = 0; k < rows.size(); k++)
    if (rows[k].fn == fn) {
      rec->native_index = int(k);
      set_native_fn(rec, fn);
      rec->spec = load_text_compact(rows[k].spec);
      parse_spec(rec, rec->spec);
      break;
    }
  // The native being tested is made current for the duration of the call, and the previous one is
  // put back afterwards.
  FuncRec* saved = g_current_native;
  g_current_native = rec;
  Value out = make_none();
  fn(out, args.data(), int(args.size()));
  g_current_native = saved;
  EXPECT_EQ(out.type, TypeId::String);
  // On a non-string result, the EXPECT above records the failure, and an empty string is returned
  // so text_of is never called on it.
  return out.type == TypeId::String ? std::string(text_of(out)) : std::string();
}

// The second argument fills the refinement slot. With none, the result is an ordinary mold. With
// true, a block, paren or empty block loses its outer brackets, while a string keeps its quotes
// and a path is unchanged.
TEST_F(Mold, MoldNative) {
  Value b = blk({make_integer(1), str("a")});
  Value p = blk({make_integer(1)}, TypeId::Paren);
  struct { std::vector<Value> args; const char* text; } cases[] = {
      {{b}, "[1 \"a\"]"},
      {{b, make_none()}, "[1 \"a\"]"},
      {{b, make_logic(true)}, "1 \"a\""},
      {{blk({}), make_logic(true)}, ""},
      {{p, make_logic(true)}, "1"},
      {{str("abc"), make_logic(true)}, "\"abc\""},
      {{blk({word("a"), word("b")}, TypeId::Path), make_logic(true)}, "a/b"},
      {{make_integer(5)}, "5"},
  };
  for (auto& c : cases) EXPECT_EQ(text_result(mold_mold, c.args), c.text);
}

// form works from the index; reform and rejoin start at the head. reform joins the formed elements
// with spaces, while rejoin concatenates them: 1, "a b", "x y" and w give "1a bx yw".
TEST_F(Mold, FormReformRejoin) {
  Value b = blk({make_integer(1), str("a b"), blk({word("x"), word("y")}), word("w", TypeId::SetWord)});
  b.ser.index = 1;   // reform and rejoin start from the head
  EXPECT_EQ(text_result(mold_form, {b}), "a b x y w");
  EXPECT_EQ(text_result(mold_reform, {b}), "1 a b x y w");
  EXPECT_EQ(text_result(mold_rejoin, {b}), "1a bx yw");
  EXPECT_EQ(text_result(mold_reform, {blk({})}), "");
  EXPECT_EQ(text_result(mold_rejoin, {blk({str("a"), make_char('b'), make_integer(3)})}), "ab3");
  // Elements are not evaluated: a paren stays a paren.
  EXPECT_EQ(text_result(mold_rejoin, {blk({blk({word("a")}, TypeId::Paren)})}), "(a)");
  // An argument that is not a block is formed on its own.
  EXPECT_EQ(text_result(mold_reform, {make_integer(4)}), "4");
  EXPECT_EQ(text_result(mold_rejoin, {str("abc")}), "abc");
}

TEST_F(Mold, PrinAndProbeWrite) {
  // prin writes up to the first NUL byte, without a line feed, and answers none.
  std::vector<Value> args = {str(std::string("hi\0there", 8))};
  // out starts as an integer, so the check below shows that prin really overwrites it with none.
  Value out = make_integer(9);
  ::testing::internal::CaptureStdout();
  mold_prin(out, args.data(), 1);
  std::vector<Value> pargs = {blk({make_integer(1), str("x")})};
  Value probed = make_none();
  mold_probe(probed, pargs.data(), 1);
  // Both natives ran inside one capture, so the text is prin's output directly followed by
  // probe's.
  std::string written = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(written, "hi[1 \"x\"]\n");
  EXPECT_EQ(out.type, TypeId::None);
  EXPECT_EQ(probed.type, TypeId::Block);
  // probe answers its own argument: the same series, not a copy.
  EXPECT_EQ(probed.ser.s, pargs[0].ser.s);
}

}  // namespace
