// Scanner and text loader: every literal form, its limits and quirks, and
// inputs that must neither crash nor read past the end of the text.
//
// Values are checked through their fields. `describe` spells a value's type
// and payload compactly so that a table row can state a whole loaded block.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include "core/error.h"
#include "core/series.h"
#include "core/symbols.h"
#include "core/calendar.h"
#include "syntax/mold.h"
#include "syntax/scan.h"

namespace nv {
namespace {

// Fixture for every Scan test: the symbol table is set up first, because word values carry symbols
// whose spelling describe reads back, and set_stack_limit_here is called with 1 << 20 before any
// text is loaded.
class Scan : public ::testing::Test {
 protected:
  void SetUp() override {
    symbols_init();
    set_stack_limit_here(1 << 20);
  }
};

// Wraps the bytes in double quotes. Printable ASCII other than the quote and the backslash is
// kept; every other byte becomes \xHH in upper case. A newline gives \x0A and byte E9 gives \xE9,
// so expected rows stay plain one-line C strings.
std::string quote_bytes(std::string_view t) {
  std::string out = "\"";
  // The bytes are read as unsigned char so that bytes from 128 up are escaped as values 80 to FF
  // rather than taken as negative.
  for (unsigned char c : t) {
    if (c < 32 || c >= 127 || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Declared ahead because describe and describe_elements call each other for nested blocks, parens
// and paths.
std::string describe(const Value& v);

// Joins the descriptions of the elements from the value's current index to its tail with single
// spaces. An empty series gives an empty string, so an empty block describes as "[]".
std::string describe_elements(const Value& v) {
  std::string out;
  for (int64_t i = 0; i < remaining(v); i++) {
    if (i) out += ' ';
    out += describe(*value_at(v, i));
  }
  return out;
}

// Each value becomes one token made of a type prefix and its payload. Series types nest by
// recursion, so a whole loaded block can be matched as one string.
std::string describe(const Value& v) {
  char buf[128];
  switch (v.type) {
    case TypeId::None: return "none";
    case TypeId::Unset: return "unset";
    case TypeId::Logic: return v.flag ? "true" : "false";
    case TypeId::Integer: return "int:" + std::to_string(v.i);
    // %.17g prints enough digits to tell any two doubles apart. An overflowed 1e999 prints as inf.
    case TypeId::Decimal: std::snprintf(buf, sizeof buf, "dec:%.17g", v.d); return buf;
    case TypeId::Char: return "char:" + std::to_string(v.i);
    case TypeId::Money: return "money:" + std::to_string(v.i);
    case TypeId::Pair: return "pair:" + std::to_string(v.pair.x) + "x" + std::to_string(v.pair.y);
    case TypeId::Tuple: {
      std::string out = "tuple:";
      for (int i = 0; i < v.count; i++) out += (i ? "." : "") + std::to_string(v.bytes[i]);
      // A three-element tuple also shows its fourth byte in parentheses, so rows check that byte
      // too: "1.2.3" must read as 1.2.3(255).
      if (v.count == 3) out += "(" + std::to_string(v.bytes[3]) + ")";
      return out;
    }
    // The second number is v.aux, which the rows fill with billionths of a second: "1:02:03.25"
    // gives 3723 seconds and 250000000.
    case TypeId::Time: return "time:" + std::to_string(v.time.secs) + "," + std::to_string(v.aux);
    case TypeId::Date: {
      int64_t y;
      int m, d;
      // date.day is turned into year, month and day by civil_from_days, so carried and negative
      // years show as numbers, e.g. "1-Jan--5" gives date:-5-1-1.
      civil_from_days(v.date.day, y, m, d);
      std::snprintf(buf, sizeof buf, "date:%lld-%d-%d", (long long)y, m, d);
      std::string out = buf;
      // The time part appears only when date_has_time holds. The zone is printed as given; the
      // rows show "+5:30" as z330, which is 5 * 60 + 30.
      if (date_has_time(v)) out += "/" + std::to_string(v.date.secs) + "," + std::to_string(v.aux);
      if (date_zone(v)) out += "z" + std::to_string(date_zone(v));
      return out;
    }
    case TypeId::String: return "str:" + quote_bytes(text_of(v));
    case TypeId::File: return "file:" + quote_bytes(text_of(v));
    case TypeId::Url: return "url:" + quote_bytes(text_of(v));
    case TypeId::Email: return "email:" + quote_bytes(text_of(v));
    case TypeId::Issue: return "issue:" + quote_bytes(text_of(v));
    case TypeId::Tag: return "tag:" + quote_bytes(text_of(v));
    case TypeId::Binary: {
      std::string out = "bin:";
      for (int64_t i = 0; i < remaining(v); i++) {
        // Bytes are read from the series' current index, two upper-case hex digits each, so #{abc}
        // shows as AB0C.
        std::snprintf(buf, sizeof buf, "%02X", v.ser.s->bytes[v.ser.index + i]);
        out += buf;
      }
      return out;
    }
    case TypeId::Word: return "word:" + std::string(spelling(v.word.sym));
    case TypeId::SetWord: return "set:" + std::string(spelling(v.word.sym));
    case TypeId::GetWord: return "get:" + std::string(spelling(v.word.sym));
    case TypeId::LitWord: return "lit:" + std::string(spelling(v.word.sym));
    case TypeId::Refinement: return "ref:" + std::string(spelling(v.word.sym));
    case TypeId::Block: return "[" + describe_elements(v) + "]";
    case TypeId::Paren: return "(" + describe_elements(v) + ")";
    case TypeId::Path: return "path[" + describe_elements(v) + "]";
    case TypeId::SetPath: return "setpath[" + describe_elements(v) + "]";
    case TypeId::GetPath: return "getpath[" + describe_elements(v) + "]";
    case TypeId::LitPath: return "litpath[" + describe_elements(v) + "]";
    // Any other type still yields a readable token, "?" and its type name, instead of failing
    // silently.
    default: return std::string("?") + type_name(v.type);
  }
}

// The loaded block of `text`, described element by element.
std::string load_desc(std::string_view text) { return describe_elements(load_text(text)); }

// One table entry: the text to load and the describe_elements string its loaded block must give.
struct Row {
  const char* text;
  const char* expect;
};

void check_rows(const std::vector<Row>& rows) {
  // EXPECT rather than ASSERT, so that every row is checked even after one fails, and each failure
  // carries the text that caused it.
  for (const Row& r : rows) EXPECT_EQ(load_desc(r.text), r.expect) << "text: " << r.text;
}

TEST_F(Scan, Times) {
  // Worked numbers: "10:30PM" is 22 * 3600 + 30 * 60 = 81000; "12:15AM" is 900 and "12:15PM" is
  // 44100. A negative time keeps a non-negative fraction, so "-1:30:00.25" is -5401 seconds plus
  // 0.75.
  check_rows({
    {"1:30", "time:5400,0"},
    {"10:30PM", "time:81000,0"},
    {"10:30pm", "time:81000,0"},
    {"12:15AM", "time:900,0"},
    {"12:15PM", "time:44100,0"},
    {"-1:30", "time:-5400,0"},
    {"-0:30", "time:-1800,0"},
    {"+1:30", "time:5400,0"},
    {"1:02:03.25", "time:3723,250000000"},
    {"1:30.5", "time:5400,500000000"},
    {"0:00", "time:0,0"},
    {"1:", "time:3600,0"},
    {"1:30x", "time:5400,0 word:x"},
    {"1:30.", "time:5400,0 word:."},
    // The sign survives a zero whole-second count; -0.5 s is (-1 s, +0.5 s).
    {"-0:00:00.5", "time:-1,500000000"},
    {"-1:30:00.25", "time:-5401,750000000"},
    // A fraction that rounds to a whole second carries into the seconds.
    {"0:00:00.9999999999", "time:1,0"},
    {"-0:00:00.9999999999", "time:-1,0"},
    {"0:00:00.0000000004", "time:0,0"},
    // Hours beyond the range saturate instead of overflowing.
    {"99999999999999999999:00", "time:9223372036854775806,0"},
    {"-99999999999999999999:00:00.5", "time:-9223372036854775807,500000000"},
  });
}

TEST_F(Scan, Dates) {
  // "1-Feb-2024/10:20:30" gives 10 * 3600 + 20 * 60 + 30 = 37230 seconds. An unknown month name
  // stops the date and leaves an integer and a word. A longer month name keeps only its first
  // three letters, and the rest of the token becomes a word.
  check_rows({
    {"15-Jan-2024", "date:2024-1-15"},
    {"15/jan/2024", "date:2024-1-15"},
    {"2024-01-15", "date:2024-1-15"},
    {"15-JAN-2024", "date:2024-1-15"},
    {"2024/01/15", "int:2024 word:/01/15"},
    {"15-January-2024", "date:0-1-15 word:uary-2024"},
    {"15-Jan", "date:0-1-15"},
    {"15-foo-2024", "int:15 word:-foo-2024"},
    {"15-Ja", "int:15 word:-Ja"},
    {"1-Feb-2024/10:20:30+5:30", "date:2024-2-1/37230,0z330"},
    {"1-Feb-2024/10:20:30-5:30", "date:2024-2-1/37230,0z-330"},
    {"1-Feb-2024/10:20Z", "date:2024-2-1/37200,0"},
    {"1-Feb-2024/10:20z 5", "date:2024-2-1/37200,0 int:5"},
    {"2024-02-01T10:20:30.5", "date:2024-2-1/37230,500000000"},
    {"1-Feb-2024/10", "date:2024-2-1/36000,0"},
    {"1-Feb-2024/x", "date:2024-2-1 ref:x"},
    {"1-Feb-2024/23:59:59.9999999999", "date:2024-2-1/86400,0"},
    // Out-of-range months and days are carried by the calendar.
    {"31-Apr-2024", "date:2024-5-1"},
    {"2024-13-01", "date:2025-1-1"},
    {"2024-03-00", "date:2024-2-29"},
    // Years before 1, in both forms (negative years mold with a sign).
    {"1-Jan--5", "date:-5-1-1"},
    {"1-Jan--0005", "date:-5-1-1"},
    {"-5-03-01", "date:-5-3-1"},
    {"29-Feb-0", "date:0-2-29"},
    {"2024-01-", "date:2023-12-31"},
    // Absurd fields saturate without overflow.
    {"1-Jan-2000/99999999999999999999:00", "date:2000-1-1/9223372036854775806,0"},
    {"1-Jan-2000/1:00+99999:00", "date:2000-1-1/3600,0z32767"},
  });
  // These are read straight from date.day rather than through describe: a year beyond the integer
  // range pins the day count to INT64_MAX, or to INT64_MIN for a negative year.
  EXPECT_EQ(value_at(load_text("1-Jan-99999999999999999999"))->date.day, INT64_MAX);
  EXPECT_EQ(value_at(load_text("1-Jan--99999999999999999999"))->date.day, INT64_MIN);
}

TEST_F(Scan, Numbers) {
  // Integers saturate at the int64 limits. Pair coordinates are rounded half away from zero: 2.5
  // gives 3, -2.5 gives -3 and .5 gives 1. Money is kept in ten-thousandths, so $1.25 is 12500 and
  // $1.00006 rounds to 10001. Tuple parts clamp to 255, and parts past the tenth are dropped.
  check_rows({
    {"0 42 -7 +7", "int:0 int:42 int:-7 int:7"},
    {"12abc", "int:12 word:abc"},
    {"9223372036854775807", "int:9223372036854775807"},
    {"9223372036854775808", "int:9223372036854775807"},
    {"-9223372036854775808", "int:-9223372036854775808"},
    {"-99999999999999999999999", "int:-9223372036854775808"},
    {"1.5 .5 -.5 +.5", "dec:1.5 dec:0.5 dec:-0.5 dec:0.5"},
    {"1.2", "dec:1.2"},
    {"1e3 1E3 1e+3 2.5e-1", "dec:1000 dec:1000 dec:1000 dec:0.25"},
    {"1.e2", "dec:100"},
    {"1e", "int:1 word:e"},
    {"1e+", "int:1 word:e+"},
    {"1.5x", "dec:1.5 word:x"},
    {"1e999", "dec:inf"},
    {"- + -a .", "word:- word:+ word:-a word:."},
    {"1.2.3", "tuple:1.2.3(255)"},
    {"1.2.300", "tuple:1.2.255(255)"},
    {"-1.2.3", "tuple:0.2.3(255)"},
    {"1.2.3.4", "tuple:1.2.3.4"},
    {"1.2.3.4.5.6.7.8.9.10.11.12", "tuple:1.2.3.4.5.6.7.8.9.10"},
    {"1.2.99999999999999999999999", "tuple:1.2.255(255)"},
    {"1..", "tuple:1.0.0(255)"},
    {"1.2.3.", "tuple:1.2.3(255) word:."},
    {"1.5.", "tuple:1.5.0(255)"},
    {"10x20", "pair:10x20"},
    {"10x2.5 10x-2.5 10x2.4", "pair:10x3 pair:10x-3 pair:10x2"},
    {"10X.5 -3x-.5", "pair:10x1 pair:-3x-1"},
    {"10x1e3", "pair:10x1000"},
    {"10x1e300 10x-1e300", "pair:10x9223372036854775807 pair:10x-9223372036854775808"},
    {"10x.a", "pair:10x0 word:.a"},
    {"10xa", "int:10 word:xa"},
    {"$1.25", "money:12500"},
    {"$-1.25 $+2", "money:-12500 money:20000"},
    {"$1.00006 $-1.00006", "money:10001 money:-10001"},
    {"$1.255", "money:12550"},
    {"$1e300 $-1e300", "money:9223372036854775807 money:-9223372036854775808"},
    {"$ $x $.5", "word:$ word:$x money:5000"},
    {"$1abc", "money:10000 word:abc"},
  });
}

TEST_F(Scan, StringsAndEscapes) {
  // Caret escapes: ^- is a tab, ^/ a newline, ^~ DEL, ^@ NUL, and a letter gives its control code.
  // Up to fourteen hex digits in ^( ) give one byte, and 1FF gives FF. A form the rows reject
  // keeps its characters literally.
  check_rows({
    {"\"abc\"", "str:\"abc\""},
    {"\"\"", "str:\"\""},
    {"\"a\nb\"", "str:\"a\\x0Ab\""},
    {"\"a^\"b\"", "str:\"a\\x22b\""},
    {"\"^^^{^}^-^/^~\"", "str:\"^{}\\x09\\x0A\\x7F\""},
    {"\"^@^A^Z^[^\\^]^_\"", "str:\"\\x00\\x01\\x1A\\x1B\\x1C\\x1D\\x1F\""},
    {"\"^a^z\"", "str:\"\\x01\\x1A\""},
    {"\"^!^1^ \"", "str:\"!1 \""},
    {"\"^(41)^(0a)^(1FF)^(00000000000041)\"", "str:\"A\\x0A\\xFFA\""},
    {"\"^(null)^(back)^(TAB)^(line)^(page)^(esc)^(del)^(space)^(cr)\"",
     "str:\"\\x00\\x08\\x09\\x0A\\x0C\\x1B\\x7F \\x0D\""},
    // Not an escape: empty, too long, unknown name, no ")" at all.
    {"\"^()\"", "str:\"()\""},
    {"\"^(000000000000041)\"", "str:\"(000000000000041)\""},
    {"\"^(bogus)\"", "str:\"(bogus)\""},
    {"\"^(41\"", "str:\"(41\""},
    {"{abc}", "str:\"abc\""},
    {"{a{b}c}", "str:\"a{b}c\""},
    {"{a^}b}", "str:\"a}b\""},
    {"{a^{b}", "str:\"a{b\""},
    {"{a\"b}", "str:\"a\\x22b\""},
    {"{^(line)}", "str:\"\\x0A\""},
    {"}", "none"},
    {"a } b", "word:a none word:b"},
    // Unterminated strings end at the end of the text.
    {"\"abc", "str:\"abc\""},
    {"{a{b", "str:\"a{b\""},
  });
}

TEST_F(Scan, HashForms) {
  // #"..." takes the code of its first character. In #{...} an odd number of hex digits pads each
  // lone digit with a zero (abc gives AB 0C, a-b gives 0A 0B). 64# reads base 64. Exactly six hex
  // digits after # make a colour tuple; seven make an issue.
  check_rows({
    {"#\"a\"", "char:97"},
    {"#\"\"", "char:0"},
    {"#\"^-\" #\"^\"\" #\"^(41)\"", "char:9 char:34 char:65"},
    {"#\"ab\"", "char:97 word:b str:\"\""},
    {"#{0A 1b}", "bin:0A1B"},
    {"#{}", "bin:"},
    {"#{abc}", "bin:AB0C"},
    {"#{a-b}", "bin:0A0B"},
    {"#{ff", "bin:FF"},
    {"16#{ff}", "int:16 bin:FF"},
    {"64#{SGVsbG8=}", "bin:48656C6C6F"},
    {"64#\"SGVs bG8\"", "bin:48656C6C6F"},
    {"64#{SGVs\nbG8}", "bin:48656C6C6F"},
    {"64#abc", "int:64 issue:\"abc\""},
    {"#FF0000", "tuple:255.0.0(255)"},
    {"#ff8000", "tuple:255.128.0(255)"},
    {"#abc", "issue:\"abc\""},
    {"#FF00001", "issue:\"FF00001\""},
    {"#", "issue:\"\""},
    {"#a[b]", "issue:\"a\" [word:b]"},
    {"#[none] #[true] #[false]", "none true false"},
    {"#[foo]", "issue:\"foo\""},
    {"#[foo bar]", "issue:\"foo bar\""},
    {"#[None]", "issue:\"None\""},
    // #[unset] is the end marker: it ends the block it is in, or the load.
    {"[a #[unset] b] c", "[word:a] word:b"},
    {"[#[unset]] c", "[] word:c"},
    {"a #[unset] b", "word:a"},
  });
}

TEST_F(Scan, FilesUrlsEmailsTags) {
  // A % file stops at a closing brace or a quote. A token with @ is an email only when it does not
  // start with a digit, and a tag needs something right after "<" other than a blank or "=".
  check_rows({
    {"%a/b.txt", "file:\"a/b.txt\""},
    {"%", "file:\"\""},
    {"%\"x\"", "file:\"\" str:\"x\""},
    {"%a}b", "file:\"a\" none word:b"},
    {"%a^b", "file:\"a^b\""},
    {"http://x.org/a?b=1", "url:\"http://x.org/a?b=1\""},
    {"ftp://a@b", "url:\"ftp://a@b\""},
    {"joe@example.com", "email:\"joe@example.com\""},
    {"a@", "email:\"a@\""},
    {"1@x", "int:1 word:@x"},
    {"a:b", "word:a:b"},
    {"<b>", "tag:\"b\""},
    {"<a href=\"x\">", "tag:\"a href=\\x22x\\x22\""},
    {"<a\nb>", "tag:\"a\\x0Ab\""},
    {"<= < <> << >", "word:<= word:< word:<> tag:\"< \""},
    {"< b>", "word:< word:b>"},
    {"<a", "word:<a"},
    {"<a <b <c", "word:<a word:<b word:<c"},
  });
}

TEST_F(Scan, Words) {
  // A leading quote or colon and a trailing colon choose the word kind. Form feed and bytes above
  // 127 are ordinary word characters here, not separators.
  check_rows({
    {"abc ABC a-b? _x !", "word:abc word:ABC word:a-b? word:_x word:!"},
    {"abc: 'abc :abc", "set:abc lit:abc get:abc"},
    {"'abc: :abc:", "set:abc set:abc"},
    {"' : :: ::a", "word:' word:: set:: word:::a"},
    {"':", "set:"},
    {"/ // /x /_y /1 /x:", "word:/ word:// ref:x ref:_y word:/1 set:/x"},
    {"a;comment\nb", "word:a word:b"},
    {"a[b]", "word:a [word:b]"},
    {"a(b)", "word:a (word:b)"},
    {"a\"b\"", "word:a str:\"b\""},
    {"a{b}", "word:a str:\"b\""},
    {"a\fb", "word:a\fb"},
    {"\f", "word:\f"},
    {"\xE9t\xE9", "word:\xE9t\xE9"},
  });
}

TEST_F(Scan, Paths) {
  // Empty segments between slashes are skipped and a leading slash is dropped. A segment that is
  // not an integer or a word form, such as 1.5 or 2x, stays a plain word.
  check_rows({
    {"a/b", "path[word:a word:b]"},
    {"'a/b", "litpath[word:a word:b]"},
    {":a/b", "getpath[word:a word:b]"},
    {"a/b:", "setpath[word:a word:b]"},
    {"'a/b:", "litpath[word:a word:b]"},
    {"a/1/c", "path[word:a int:1 word:c]"},
    {"a/-1/+2/-", "path[word:a int:-1 int:2 word:-]"},
    {"a//b", "path[word:a word:b]"},
    {"a/", "path[word:a]"},
    {"a/:b/'c/'", "path[word:a get:b lit:c word:']"},
    {"a/1.5/2x", "path[word:a word:1.5 word:2x]"},
    {"/a/b", "path[word:a word:b]"},
    {"a/b(c)", "path[word:a word:b] (word:c)"},
    {"a/99999999999999999999", "path[word:a int:9223372036854775807]"},
  });
}

TEST_F(Scan, BlocksAndClosers) {
  // An unclosed block ends at the end of the text. A mismatched closer ends the block early, and a
  // matching closer immediately after it is consumed with it.
  check_rows({
    {"[]", "[]"},
    {"[1 [2 (3)] 4]", "[int:1 [int:2 (int:3)] int:4]"},
    {"[1 2", "[int:1 int:2]"},
    {"[[[", "[[[]]]"},
    {"(1 2", "(int:1 int:2)"},
    // The other closer ends a block early; its own closer right after goes with it.
    {"[a) b", "[word:a] word:b"},
    {"[a)] b", "[word:a] word:b"},
    {"[a) ] b", "[word:a]"},
    {"(a] b", "(word:a) word:b"},
    {"(a]) b", "(word:a) word:b"},
    // At top level a closer ends the load.
    {"a ] b", "word:a"},
    {"a ) b", "word:a"},
    {"", ""},
    {"  ; only a comment", ""},
    {"a ;x\n;y\n b", "word:a word:b"},
  });
}

TEST_F(Scan, Limits) {
  std::string w600(600, 'w');
  // 600 letters keep only their first 510; the other 90 are dropped, and the next token x is still
  // read.
  Value b = load_text(w600 + " x");
  ASSERT_EQ(remaining(b), 2);
  EXPECT_EQ(spelling(value_at(b)->word.sym), std::string(510, 'w'));
  EXPECT_EQ(describe(*value_at(b, 1)), "word:x");

  // The colon past the cut is lost: the token is a word, not a set-word.
  EXPECT_EQ(describe(*value_at(load_text(std::string(520, 'w') + ":"))), "word:" + std::string(510, 'w'));

  std::string f600(600, 'f');
  // File text is cut at 510 characters, and the remaining 90 become a separate word: 510 + 90 =
  // 600.
  b = load_text("%" + f600);
  ASSERT_EQ(remaining(b), 2);
  EXPECT_EQ(text_of(*value_at(b)), std::string(510, 'f'));
  EXPECT_EQ(describe(*value_at(b, 1)), "word:" + std::string(90, 'f'));

  // Issues are cut at 60 characters; the other 10 of the 70 become a word.
  b = load_text("#" + std::string(70, 'i'));
  ASSERT_EQ(remaining(b), 2);
  EXPECT_EQ(text_of(*value_at(b)), std::string(60, 'i'));
  EXPECT_EQ(describe(*value_at(b, 1)), "word:" + std::string(10, 'i'));

  // #[...]: 29 characters and the "]" is consumed; at 30 it is not.
  EXPECT_EQ(load_desc("#[" + std::string(29, 'c') + "] 1"), "issue:\"" + std::string(29, 'c') + "\" int:1");
  EXPECT_EQ(load_desc("#[" + std::string(30, 'c') + "] 1"), "issue:\"" + std::string(30, 'c') + "\"");
  // Inside a block, 35 characters give a 30-character issue and the word ccccc. The first "]"
  // closes the block and the second, at top level, ends the load, so the 1 is never read.
  EXPECT_EQ(load_desc("[#[" + std::string(35, 'c') + "]] 1"),
            "[issue:\"" + std::string(30, 'c') + "\" word:ccccc]");

  // A url of 499 characters stays a url; at 500 the scanner reads a path instead.
  std::string url = "http://x/" + std::string(490, 'u');   // 499 characters
  EXPECT_EQ(value_at(load_text(url))->type, TypeId::Url);
  url += "u";                                               // 500: a path now
  EXPECT_EQ(value_at(load_text(url))->type, TypeId::Path);
  // 498 letters plus "@x" make 500 characters and give a word; one letter fewer gives an email.
  std::string mail = std::string(498, 'm') + "@x";
  EXPECT_EQ(value_at(load_text(mail))->type, TypeId::Word);
  mail.erase(0, 1);
  EXPECT_EQ(value_at(load_text(mail))->type, TypeId::Email);
}

TEST_F(Scan, LoadTextHeader) {
  Value header = make_unset();
  // A case-insensitive NUVIK word followed by a block at the very start is taken as the header:
  // its block goes to *header and is left out of the result.
  Value b = load_text("NUVIK [title: \"x\"] 1 2", &header);
  EXPECT_EQ(describe_elements(b), "int:1 int:2");
  EXPECT_EQ(describe(header), "[set:title str:\"x\"]");
  EXPECT_TRUE(b.ser.s->tail_newline);

  b = load_text("nuvik [] 5", &header);
  // load_result answers the single loaded value when there is exactly one, and the block itself
  // otherwise.
  EXPECT_EQ(describe(load_result(b)), "int:5");
  EXPECT_EQ(describe(header), "[]");

  // A header word that comes after other values is ordinary data, and the header output is set to
  // none.
  b = load_text("5 NUVIK []", &header);
  EXPECT_EQ(describe_elements(b), "int:5 word:NUVIK []");
  EXPECT_EQ(remaining(b), 3);
  EXPECT_EQ(header.type, TypeId::None);

  // Not a header: a paren, a set-word, or the word alone.
  check_rows({
    {"NUVIK (a) 1", "word:NUVIK (word:a) int:1"},
    {"NUVIK: [] 1", "set:NUVIK [] int:1"},
    {"NuViK", "word:NuViK"},
    {"NuViK [] ", ""},
    {"NUVIK [] NUVIK [] 1", "word:NUVIK [] int:1"},
    {"[NUVIK [] 1]", "[word:NUVIK [] int:1]"},
  });

  // Empty text still gives a block with tail_newline set, and load_result of it stays a block.
  b = load_text("", &header);
  EXPECT_EQ(remaining(b), 0);
  EXPECT_EQ(load_result(b).type, TypeId::Block);
  EXPECT_TRUE(b.ser.s->tail_newline);
  EXPECT_EQ(load_result(load_text("1 2")).type, TypeId::Block);
  EXPECT_EQ(load_result(load_text("[1 2]")).type, TypeId::Block);
  // "[1 2]" loads as one value, so load_result is the inner block with its two elements.
  EXPECT_EQ(remaining(load_result(load_text("[1 2]"))), 2);
}

TEST_F(Scan, ScanValueCursor) {
  std::string text = "  abc ] [1 2] (x";
  // The cursor holds the next byte and the end. Two blanks and abc leave p at offset 5.
  ScanCursor c{text.data(), text.data() + text.size()};
  EXPECT_EQ(describe(scan_value(c)), "word:abc");
  EXPECT_EQ(c.p - text.data(), 5);
  // A closer yields Unset and is consumed: the "]" at offset 6 moves p to 7. At the end, Unset
  // comes back and p stays at end.
  EXPECT_EQ(scan_value(c).type, TypeId::Unset);   // the "]" is consumed
  EXPECT_EQ(c.p - text.data(), 7);
  EXPECT_EQ(describe(scan_value(c)), "[int:1 int:2]");
  EXPECT_EQ(describe(scan_value(c)), "(word:x)");
  EXPECT_EQ(c.p, c.end);
  EXPECT_EQ(scan_value(c).type, TypeId::Unset);
  EXPECT_EQ(c.p, c.end);

  std::string sp = " \t\r\n; c\n\fx";
  ScanCursor s{sp.data(), sp.data() + sp.size()};
  // Blanks, tabs, CR, LF and a ; comment up to its line end are skipped. Form feed is a word
  // character, so the cursor stops on it.
  skip_space(s);
  EXPECT_EQ(*s.p, '\f');
}

// Inputs cut at every position must stay inside the range: each prefix is
// copied into an exactly-sized heap buffer so that the sanitizer build
// catches any read past its end.
TEST_F(Scan, NeverReadsPastTheEnd) {
  // Each sample ends inside a literal, an escape or a date or time field.
  const std::string samples[] = {
    "\"ab^", "{a^", "#\"^", "#\"", "#{a", "#[none", "64#{QQ", "%", "$", "1:", "1:2:",
    "1:2:3.", "1-Jan-", "1-Jan-2000/", "1-Jan-2000/1:", "1-Jan-2000/1:2+", "1-Jan-2000/1:2+1:",
    "2000-1-", "1.2.", "1x", "1x-", "1e", "1e+", "<a", "^", "\"^(", "\"^(4", "\"^(41", "\"^(line",
    "'", ":", "/", "a/", "[(", "1.", "-", "-1", "-.", "10:30P", "10:30A",
    "#FF000", "15-Ja", "15-Jan"};
  for (const std::string& s : samples) {
    // Every length from 0 to the full sample is loaded, so each possible cut is tried.
    for (size_t n = 0; n <= s.size(); n++) {
      // At least one byte is allocated, but the view has length n, so an empty prefix still passes
      // an empty text.
      std::unique_ptr<char[]> buf(new char[n ? n : 1]);
      std::memcpy(buf.get(), s.data(), n);
      load_text(std::string_view(buf.get(), n));
    }
  }
  // A trailing caret with nothing after it adds nothing: "ab^" gives "ab", and #"^ gives char 0.
  EXPECT_EQ(load_desc("\"ab^"), "str:\"ab\"");
  EXPECT_EQ(load_desc("#\"^"), "char:0");
  EXPECT_EQ(load_desc("{a^"), "str:\"a\"");
}

TEST_F(Scan, EmbeddedNulIsAnOrdinaryCharacter) {
  using namespace std::string_literals;
  // The s suffix builds std::string values whose length counts the embedded NUL. A plain literal
  // would end at it, and the NUL would never reach the loader.
  EXPECT_EQ(load_desc("a\0b c"s), "word:a\0b word:c"s);
  EXPECT_EQ(load_desc("\"a\0b\""s), "str:\"a\\x00b\"");
  EXPECT_EQ(load_desc("1\0"s), "int:1 word:\0"s);
}

TEST_F(Scan, DeepNesting) {
  // 100000 nested blocks around x. The loop below peels one single-element block per level and
  // must count every level before reaching the word.
  const int depth = 100000;
  std::string text(depth, '[');
  text += "x";
  text += std::string(depth, ']');
  Value b = load_text(text);
  ASSERT_EQ(remaining(b), 1);
  Value v = *value_at(b);
  int levels = 0;
  while (v.type == TypeId::Block && remaining(v) == 1) {
    v = *value_at(v);
    levels++;
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(describe(v), "word:x");

  // Unterminated, mixed.
  std::string open;
  // Alternating "[" and "(" with no closers must still load as a single outer value.
  for (int i = 0; i < depth; i++) open += i % 2 ? '(' : '[';
  b = load_text(open);
  EXPECT_EQ(remaining(b), 1);
}

// Molded values read back as the same values.
TEST_F(Scan, MoldRoundTrip) {
  // Each value in these texts is molded alone and loaded back.
  const char* texts[] = {
    "1:30 -1:30 -0:00:00.5 1:02:03.25 0:00 -0:30 100:00:01",
    "15-Jan-2024 1-Feb-2024/10:20:30+5:30 1-Feb-2024/10:20-1:00 2024-02-01T10:20:30.5 1-Jan--5 29-Feb-0",
    "1.2.3 1.2.3.4.5.6.7.8.9.10 255.0.0 10x20 -3x-1 1.5 -0.25 1e300 0 -9223372036854775808 $1.25 $-1.5",
    "\"abc\" \"a^\"b\" \"tab^-nl^/^(line)^(00)\" {a{b}c} {a^{b} {}",
    "#{0A1B} 64#{SGVsbG8=} #\"a\" #\"^(00)\" #\"^\"\" #\"^(tab)\" #abc #",
    "abc abc: :abc 'abc /abc a/b 'a/b :a/b a/b: a/1/c <b> <a href=x>",
    "http://x.org/a joe@x.org %a/b.txt [1 [2 (3 [])]] (a b) none",
  };
  for (const char* text : texts) {
    Value b = load_text(text);
    for (int64_t i = 0; i < remaining(b); i++) {
      const Value& v = *value_at(b, i);
      std::string molded = mold_text(v);
      Value back = load_text(molded);
      // ASSERT stops here when a molded value reads back as several values, since comparing only
      // the first of them would say little.
      ASSERT_EQ(remaining(back), 1) << molded;
      EXPECT_EQ(describe(*value_at(back)), describe(v)) << molded;
    }
  }
}

}  // namespace
}  // namespace nv
