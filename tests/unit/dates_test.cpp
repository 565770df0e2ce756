// Dates and times: dates made from blocks, date field reads and writes
// (normalised results, the errors of bad values), and the signed parts of
// times.
#include <gtest/gtest.h>
#include <string>
#include "core/error.h"
#include "core/symbols.h"
#include "core/date_fields.h"
#include "syntax/mold.h"
#include "syntax/scan.h"

using namespace nv;

namespace {

// Runs symbols_init before every test of the suite, ahead of any intern or load_text call that
// test makes.
class Dates : public ::testing::Test {
 protected:
  void SetUp() override { symbols_init(); }
};

// The block of the values written in `text`.
Value blk(const char* text) { return load_text(text); }
// Unlike blk, which keeps the whole block, this hands load_result the loaded block, so the tests
// use it to get the one date, time, number or string written in `text`.
Value val(const char* text) { return load_result(load_text(text)); }

// The molded date a block makes, or "no date".
std::string from_block(const char* text) {
  Value out = make_none();
  // A rejected block is never molded, so "no date" is the expected text for every row that
  // date_from_block turns down. For example, "0 3 2024" is accepted: day 0 of March carries back
  // to 29 Feb, since 2024 is a leap year.
  return date_from_block(blk(text), out) ? mold_text(out) : std::string("no date");
}

TEST_F(Dates, FromBlock) {
  struct Row { const char* block; const char* want; };
  const Row rows[] = {
    {"15 6 2024", "15-Jun-2024"},
    {"2024 6 15", "15-Jun-2024"},
    {"15.4 6 2024", "15-Jun-2024"},          // decimals round
    {"14.5 6.0 2024", "15-Jun-2024"},        // halves away from zero
    {"31 4 2024", "1-May-2024"},             // days are not checked: the calendar carries them
    {"0 3 2024", "29-Feb-2024"},
    {"1 1 0", "1-Jan-0000"},                 // a first value at most 99 is the day
    {"100 1 1", "1-Jan-0100"},
    {"2024 6 15 10:30", "15-Jun-2024/10:30"},
    {"2024 6 15 10:30:15.75", "15-Jun-2024/10:30:15"},   // whole seconds only
    {"2024 6 15 10:30 5:30", "15-Jun-2024/10:30+5:30"},
    {"2024 6 15 10:30 -8:00", "15-Jun-2024/10:30-8:00"},
    {"2024 6 15 25:00", "16-Jun-2024/1:00"},   // a time past a day carries
    {"2024 6 15 -1:00", "14-Jun-2024/23:00"},
    {"2024 13 1", "no date"},
    {"2024 0 1", "no date"},
    {"1 1 10000", "no date"},
    {"1 1 -1", "no date"},
    {"2024 6", "no date"},
    {"2024 6 15 10:30 5:30 1", "no date"},
    {"2024 6 15 10", "no date"},
    {"2024 6 15 10:00 2", "no date"},
    {"1e300 6 15", "no date"},
    {"\"x\" 6 2024", "31-May-2024"},   // a value that is no number counts as 0
  };
  // Streaming the block text names the failing row in the test output.
  for (const Row& r : rows) EXPECT_EQ(from_block(r.block), r.want) << r.block;
}

TEST_F(Dates, FromBlockStartsAtTheIndex) {
  Value b = blk("junk 2024 6 15");
  // With the index at 1, the read starts after the word junk, so date_from_block must honour the
  // block's index rather than its head.
  b.ser.index = 1;
  Value out = make_none();
  ASSERT_TRUE(date_from_block(b, out));
  EXPECT_EQ(mold_text(out), "15-Jun-2024");
  // The quoted text loads as a string, not a block, so the call answers false even though the
  // string's words would make a date.
  EXPECT_FALSE(date_from_block(val("\"2024 6 15\""), out));
}

std::string get(const char* date, const char* field) {
  Value out = make_none();
  Value d = val(date);
  // Time values go to time_field_get and all others to date_field_get, so the "1:00"/"year" row
  // tests the time reader turning down a date field.
  bool ok = d.type == TypeId::Time ? time_field_get(d, intern(field), out) : date_field_get(d, intern(field), out);
  return ok ? mold_text(out) : std::string("no field");
}

TEST_F(Dates, FieldReads) {
  struct Row { const char* value; const char* field; const char* want; };
  // Weekdays run from Monday as 1 to Sunday as 7: 1-Jan-1970 gives 4 and 15-Dec-2024 gives 7.
  // Field names match in any case. In a negative time each part carries the sign, and a zero hour
  // leaves it on the minute and second, as with -0:59:59.5.
  const Row rows[] = {
    {"1-Jan-1970", "weekday", "4"},
    {"1-Jan-1970", "yearday", "1"},
    {"31-Dec-2024", "yearday", "366"},
    {"31-Dec-2023", "yearday", "365"},
    {"1-Mar-2024", "yearday", "61"},
    {"1-Mar-2100", "yearday", "60"},      // 2100 is no leap year
    {"29-Feb-2000", "yearday", "60"},     // 2000 is one
    {"15-Dec-2024", "weekday", "7"},
    {"16-Dec-2024", "WEEKDAY", "1"},
    {"31-Dec-1969", "weekday", "3"},
    {"15-Jun-2024/10:30+5:30", "year", "2024"},
    {"15-Jun-2024/10:30+5:30", "Month", "6"},
    {"15-Jun-2024/10:30+5:30", "day", "15"},
    {"15-Jun-2024/10:30+5:30", "date", "15-Jun-2024"},
    {"15-Jun-2024/10:30+5:30", "time", "10:30"},
    {"15-Jun-2024/10:30+5:30", "zone", "5:30"},
    {"15-Jun-2024/10:30-3:30", "zone", "-3:30"},
    {"15-Jun-2024", "time", "none"},
    {"15-Jun-2024", "zone", "0:00"},
    {"15-Jun-2024", "hour", "no field"},
    {"-1:30:15", "hour", "-1"},
    {"-1:30:15", "minute", "-30"},
    {"-1:30:15", "second", "-15.0"},
    {"-0:59:59.5", "hour", "0"},
    {"-0:59:59.5", "minute", "-59"},
    {"-0:59:59.5", "second", "-59.5"},
    {"-0:00:00.5", "second", "-0.5"},
    {"-1:00", "second", "0.0"},
    {"25:10:05.25", "hour", "25"},
    {"25:10:05.25", "minute", "10"},
    {"25:10:05.25", "second", "5.25"},
    {"1:00", "year", "no field"},
  };
  for (const Row& r : rows) EXPECT_EQ(get(r.value, r.field), r.want) << r.value << "/" << r.field;
}

TEST_F(Dates, Ordinals) {
  Value d = val("15-Jun-2024/10:00");
  // Ordinals 1 to 3 give year, month and day. The date's time is not reachable by ordinal, and 0
  // or 4 give none rather than raising.
  EXPECT_EQ(mold_text(date_part(d, 1)), "2024");
  EXPECT_EQ(mold_text(date_part(d, 2)), "6");
  EXPECT_EQ(mold_text(date_part(d, 3)), "15");
  EXPECT_EQ(mold_text(date_part(d, 4)), "none");
  EXPECT_EQ(mold_text(date_part(d, 0)), "none");
  Value t = val("-0:59:59.5");
  // For a time, ordinals 1 to 3 give the same signed hour, minute and second as the named fields.
  EXPECT_EQ(mold_text(time_part(t, 1)), "0");
  EXPECT_EQ(mold_text(time_part(t, 2)), "-59");
  EXPECT_EQ(mold_text(time_part(t, 3)), "-59.5");
  EXPECT_EQ(mold_text(time_part(t, 4)), "none");
}

// The date `date` after setting `field` to the value written in `value`, or
// the id and first argument of the error raised.
std::string set(const char* date, const char* field, const char* value) {
  Value d = val(date);
  try {
    // The word none stands for the none value, as evaluation would give it.
    date_field_set(d, intern(field), std::string(value) == "none" ? make_none() : val(value));
  } catch (const ScriptError&) {
    // The result is the id, a space, then arg1 or nothing, which is why the out-of-range rows
    // expect a trailing space.
    return *g_error.id + " " + g_error.arg1.value_or("");
  }
  // date_field_set changes `d` in place, so molding it shows the normalised result.
  return mold_text(d);
}

TEST_F(Dates, FieldWrites) {
  struct Row { const char* date; const char* field; const char* value; const char* want; };
  // Writes carry like reads. Setting year 2023 on 29-Feb-2024 gives 1-Mar-2023, and month 13 rolls
  // into January of the next year. A date written to the date field keeps the target's own time
  // and zone. A number written to time counts seconds, so 90.25 becomes 0:01:30.25.
  const Row rows[] = {
    {"15-Jun-2024", "year", "2023", "15-Jun-2023"},
    {"29-Feb-2024", "year", "2023", "1-Mar-2023"},
    {"15-Jun-2024/10:00", "month", "13", "15-Jan-2025/10:00"},
    {"15-Jun-2024", "day", "31", "1-Jul-2024"},
    {"15-Jun-2024", "day", "0", "31-May-2024"},
    {"15-Jun-2024", "day", "1.5", "invalid-arg date"},
    {"15-Jun-2024", "year", "9223372036854775807", "out-of-range "},
    {"15-Jun-2024/10:00+2:00", "date", "1-Jan-2000/5:00", "1-Jan-2000/10:00+2:00"},
    {"15-Jun-2024", "date", "1", "invalid-arg date"},
    {"15-Jun-2024/10:00", "zone", "2", "15-Jun-2024/10:00+2:00"},
    {"15-Jun-2024/10:00", "zone", "-5:30", "15-Jun-2024/10:00-5:30"},
    {"15-Jun-2024/10:00", "zone", "1-Jan-2000/1:00+3:00", "15-Jun-2024/10:00+3:00"},
    {"15-Jun-2024/10:00", "zone", "\"x\"", "invalid-arg zone"},
    {"15-Jun-2024/10:00", "zone", "1000", "out-of-range "},
    {"15-Jun-2024", "zone", "1", "15-Jun-2024/0:00+1:00"},
    {"15-Jun-2024", "time", "10:00", "15-Jun-2024/10:00"},
    {"15-Jun-2024/10:00+2:00", "time", "none", "15-Jun-2024"},
    {"15-Jun-2024/10:00+2:00", "time", "11:30", "15-Jun-2024/11:30+2:00"},
    {"15-Jun-2024", "time", "3600", "15-Jun-2024/1:00"},
    {"15-Jun-2024", "time", "90.25", "15-Jun-2024/0:01:30.25"},
    {"15-Jun-2024", "time", "1-Jan-2000/7:15", "15-Jun-2024/7:15"},
    {"15-Jun-2024", "time", "25:00", "16-Jun-2024/1:00"},
    {"15-Jun-2024", "time", "-0:00:00.5", "14-Jun-2024/23:59:59.5"},
    {"15-Jun-2024", "time", "\"x\"", "invalid-arg time"},
    {"15-Jun-2024", "time", "1e300", "out-of-range "},
    {"15-Jun-2024", "hour", "1", "no-field hour"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(set(r.date, r.field, r.value), r.want) << r.date << "/" << r.field << ": " << r.value;
}

// Dates at the ends of the day range: every read answers without overflow,
// and a write that would leave the range raises instead of wrapping.
TEST_F(Dates, EndsOfTheDayRange) {
  // The days sit at each end of int64_t, 400 days in from each, and at -1. Any year, weekday or
  // yearday worked out from the day number must therefore stay within range.
  for (int64_t day : {INT64_MIN, INT64_MIN + 400, int64_t(-1), INT64_MAX - 400, INT64_MAX}) {
    Value d = make_date(day, true, 86399, 999999999, -720);
    for (const char* f : {"year", "month", "day", "date", "time", "weekday", "yearday", "zone"}) {
      Value out = make_none();
      EXPECT_TRUE(date_field_get(d, intern(f), out)) << day << "/" << f;
    }
    // Even at the extremes, ordinals 1 to 3 answer integers, not none.
    for (int n = 1; n <= 3; n++) EXPECT_EQ(date_part(d, n).type, TypeId::Integer);
  }
  // The lambda takes the date by value, so each call starts from the unchanged extreme date. It
  // answers only the error id, or "no error".
  auto raises = [](Value d, const char* field, Value v) {
    try {
      date_field_set(d, intern(field), v);
    } catch (const ScriptError&) {
      return *g_error.id;
    }
    return std::string("no error");
  };
  Value last = make_date(INT64_MAX, true, 0, 0, 0);
  Value first = make_date(INT64_MIN, true, 0, 0, 0);
  // A time of 86400 pushes the last day one further, past INT64_MAX. A time of -1 pulls the first
  // day back past INT64_MIN. Both must raise rather than wrap.
  EXPECT_EQ(raises(last, "time", make_time(86400, 0)), "out-of-range");
  EXPECT_EQ(raises(first, "time", make_time(-1, 0)), "out-of-range");
  EXPECT_EQ(raises(last, "day", make_integer(INT64_MAX)), "out-of-range");
  EXPECT_EQ(raises(first, "year", make_integer(INT64_MIN)), "out-of-range");
  EXPECT_EQ(raises(last, "zone", make_integer(INT64_MIN)), "out-of-range");
  // The largest time below 86400 stays on the same day, so the last date accepts it without error.
  EXPECT_EQ(raises(last, "time", make_time(86399, 999999999)), "no error");
}

}  // namespace
