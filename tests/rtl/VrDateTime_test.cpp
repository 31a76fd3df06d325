/*
 * Tests the conversion between calendar dates with times and a floating-point day number, where
 * day 0 is 1899-12-30 and the time is a fraction of a day. The first test walks the calendar from
 * year 1 to 9999; the later ones use tables of known dates, impossible input, round trips to the
 * millisecond, values outside the calendar and format patterns. SCOPED_TRACE names the case at
 * hand when a check in a table fails.
 */
#include "vornlib/rtl/VrDateTime.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vorn {
namespace {

struct TYmd {
  int Y, M, D;
};

TEST(VrDateTime, EveryDayEncodesToTheNextNumberAndDecodesBack) {
  TDateTime expected = EncodeDate(1, 1, 1);
  EXPECT_EQ(expected, -693593.0);
  int failures = 0;
  // The failure count is looked at once a year, so the walk finishes the current year before it
  // gives up.
  for (int y = 1; y <= 9999 && failures < 5; ++y)
    for (int m = 1; m <= 12; ++m)
      for (int d = 1; d <= DaysInMonth(y, m); ++d) {
        TDateTime v = EncodeDate(y, m, d);
        int yy, mm, dd;
        DecodeDate(v, yy, mm, dd);
        if (v != expected || yy != y || mm != m || dd != d) {
          ADD_FAILURE() << y << "-" << m << "-" << d << ": " << v << " decodes to " << yy << "-" << mm << "-" << dd;
          ++failures;
        }
        // Continues from the encoded value, not from a separate count, so one wrong day does not
        // make each later day fail as well.
        expected = v + 1;
      }
  EXPECT_EQ(expected, 2958466.0) << "9999-12-31 is day 2958465";
}

TEST(VrDateTime, KnownDatesAndDaysOfTheWeek) {
  struct TCase {
    TYmd Date;
    double Value;
    int DayOfWeek; // 1 = Sunday
  };
  const TCase cases[] = {
      {{1899, 12, 30}, 0, 7},    {{1899, 12, 31}, 1, 1},   {{1900, 1, 1}, 2, 2},         {{1899, 12, 29}, -1, 6},
      {{1800, 1, 1}, -36522, 4}, {{1, 1, 1}, -693593, 2},  {{2000, 1, 1}, 36526, 7},     {{2000, 2, 29}, 36585, 3},
      {{2024, 2, 29}, 45351, 5}, {{1970, 1, 1}, 25569, 5}, {{9999, 12, 31}, 2958465, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Date.Y << "-" << c.Date.M << "-" << c.Date.D);
    TDateTime v = EncodeDate(c.Date.Y, c.Date.M, c.Date.D);
    EXPECT_EQ(v, c.Value);
    EXPECT_EQ(DayOfWeek(v), c.DayOfWeek);
    // The time of day does not change the day, before 1899 as after it.
    TDateTime withTime = EncodeDateTime(c.Date.Y, c.Date.M, c.Date.D, 18, 0, 0, 0);
    EXPECT_EQ(DayOfWeek(withTime), c.DayOfWeek);
    // 18:00 is 0.75 of a day. For 1899-12-29 the date must stay -1 and the time must read 0.75, so
    // negative days must not turn the time around.
    EXPECT_EQ(DateOf(withTime), v);
    EXPECT_DOUBLE_EQ(TimeOf(withTime), 0.75);
  }
  // 2000 is divisible by 400 and so a leap year; 1900 is divisible by 100 but not by 400 and is
  // not.
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(2023));
}

TEST(VrDateTime, ImpossibleDatesAndTimesRaise) {
  const TYmd dates[] = {{1900, 2, 29}, {2023, 2, 29}, {2023, 4, 31}, {2023, 13, 1},
                        {2023, 0, 1},  {2023, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const TYmd& d : dates) {
    SCOPED_TRACE(testing::Message() << d.Y << "-" << d.M << "-" << d.D);
    // An arbitrary mark that shows whether a failed TryEncodeDate wrote to its output.
    TDateTime v = 123;
    EXPECT_FALSE(TryEncodeDate(d.Y, d.M, d.D, v));
    EXPECT_EQ(v, 123) << "a failed try leaves the value";
    EXPECT_THROW(EncodeDate(d.Y, d.M, d.D), EConvertError);
  }
  // These values are one past the largest allowed: hour 23, minute 59, second 59 and millisecond
  // 999. A negative part is refused too.
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 60, 0), EConvertError);
  EXPECT_THROW(EncodeTime(0, 0, 0, 1000), EConvertError);
  EXPECT_THROW(EncodeTime(-1, 0, 0, 0), EConvertError);
}

TEST(VrDateTime, DateTimesRoundTripToTheMillisecond) {
  struct TCase {
    TYmd Date;
    int H, N, S, Z;
  };
  // Covers both ends of the calendar, one millisecond after day 0, and days before it, where the
  // number is negative.
  const TCase cases[] = {
      {{2024, 2, 29}, 23, 59, 59, 999}, {{1899, 12, 30}, 0, 0, 0, 1}, {{1899, 12, 29}, 6, 0, 0, 0},
      {{1800, 1, 1}, 12, 30, 15, 500},  {{1, 1, 1}, 0, 0, 0, 0},      {{9999, 12, 31}, 23, 59, 59, 999},
      {{1970, 1, 1}, 0, 0, 1, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Date.Y << "-" << c.Date.M << "-" << c.Date.D << " " << c.H << ":" << c.N << ":"
                                    << c.S << "." << c.Z);
    TDateTime v = EncodeDateTime(c.Date.Y, c.Date.M, c.Date.D, c.H, c.N, c.S, c.Z);
    int y, m, d, h, n, s, z;
    DecodeDateTime(v, y, m, d, h, n, s, z);
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}),
              (std::vector<int>{c.Date.Y, c.Date.M, c.Date.D, c.H, c.N, c.S, c.Z}));
  }
  // Less than half a millisecond before midnight is midnight of the next day.
  int y, m, d, h, n, s, z;
  // The time is rounded to the nearest millisecond, and 0.4 ms before midnight rounds up. The
  // carry must run through day, month and year: 2023-12-31 becomes 2024-01-01 00:00:00.000.
  DecodeDateTime(EncodeDate(2023, 12, 31) + 1 - 0.4 / MSecsPerDay, y, m, d, h, n, s, z);
  EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{2024, 1, 1, 0, 0, 0, 0}));
  // Whole seconds must survive the way through a fraction of a day without being off by one.
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
  EXPECT_EQ(UnixToDateTime(0), EncodeDate(1970, 1, 1));
}

TEST(VrDateTime, ValuesOutsideTheCalendarDecodeAsZero) {
  const double values[] = {
      -1e7, 1e7, 1e300, -1e300, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
  for (double v : values) {
    SCOPED_TRACE(v);
    // Starts at -1, so the zeros expected below must have been written by the call.
    int y = -1, m = -1, d = -1, h = -1, n = -1, s = -1, z = -1;
    DecodeDateTime(v, y, m, d, h, n, s, z);
    EXPECT_EQ((std::vector<int>{y, m, d, h, n, s, z}), (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
    // Month 0 has no name, so mmm yields nothing and the text ends with the space before it.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss mmm", v), "0000-00-00 00:00:00 ");
    // The text is not compared; the call must merely return for patterns that look up day names.
    FormatDateTime("dddd ddd c", v);
    int dow = DayOfWeek(v);
    // Zero is no valid answer here: even NaN must give a day from 1 to 7.
    EXPECT_TRUE(dow >= 1 && dow <= 7);
  }
}

TEST(VrDateTime, FormatDateTimePatterns) {
  // Month, day, minute and second have one digit, so missing or extra padding shows, and hour 14
  // tells the 24-hour clock from the 12-hour one.
  const TDateTime afternoon = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45); // a Tuesday
  const TDateTime morning = EncodeDateTime(2024, 3, 5, 0, 30, 0, 0);
  struct TCase {
    const char* Format;
    TDateTime Value;
    const char* Expected;
  };
  // m and mm mean minutes after an hour and months elsewhere: "hh:mm" gives 14:07, but "mm/dd hh"
  // gives 03/05 14. An am/pm or a/p mark turns the hour to the 12-hour clock, so 14 becomes 2 and
  // half past midnight shows 12. Quoted text is copied unchanged, even when it contains pattern
  // letters.
  const TCase cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", afternoon, "2024-03-05 14:07:09.045"},
      {"yy/m/d", afternoon, "24/3/5"},
      {"dddd, mmmm d", afternoon, "Tuesday, March 5"},
      {"ddd dd mmm", afternoon, "Tue 05 Mar"},
      {"hh:mm", afternoon, "14:07"},
      {"h:mm:ss", afternoon, "14:07:09"},
      {"h'h'mm", afternoon, "14h07"},
      {"mm/dd hh", afternoon, "03/05 14"},
      {"h:nn am/pm", afternoon, "2:07 pm"},
      {"hh:nn AM/PM", afternoon, "02:07 PM"},
      {"h a/p", afternoon, "2 p"},
      {"h:nn AM/PM", morning, "12:30 AM"},
      {"\"at\" hh:nn", afternoon, "at 14:07"},
      {"'quoted mm' yyyy", afternoon, "quoted mm 2024"},
      {"ddddd", afternoon, "3/5/2024"},
      {"c", afternoon, "3/5/2024 2:07:09 PM"},
      {"t", afternoon, "2:07 PM"},
      {"tt", afternoon, "2:07:09 PM"},
      {"z zzz", afternoon, "45 045"},
      {"yyyy", EncodeDate(5, 1, 1), "0005"},
      {"yy", EncodeDate(2005, 1, 1), "05"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Format);
    EXPECT_EQ(FormatDateTime(c.Format, c.Value), c.Expected);
  }
  // These use a fixed year-month-day form with a 24-hour clock, unlike pattern c, which gives
  // 3/5/2024 2:07:09 PM for the same value.
  EXPECT_EQ(DateTimeToStr(afternoon), "2024-03-05 14:07:09");
  EXPECT_EQ(DateToStr(afternoon), "2024-03-05");
  EXPECT_EQ(TimeToStr(afternoon), "14:07:09");
}

} // namespace
} // namespace vorn
