/*
 * Checks a time stamp held as year, day of year, second of day and millisecond. One helper fills
 * those four fields, and the tests then read derived forms from them, change them or load them
 * from a TDateTime. A value outside a field's range carries into or borrows from the next larger
 * field, and a change that would pass the largest year throws. Days count from 1, seconds and
 * milliseconds from 0.
 */
#include "vornlib/core/VrDateTimeStamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "vornlib/rtl/VrDateTime.h"
#include "vornlib/rtl/VrSysExceptions.h"

using namespace vorn;

namespace {

// The year goes in first because SetDay normalises against the length of the year already stored.
// Day 366 stays put in 2008, but would roll over into the next year if a 365-day year were still
// set.
std::unique_ptr<TVrDateTimeStamp> Stamp(int32_t AYear, int32_t ADay, int32_t ASecond, int32_t AMillisecond) {
  auto s = std::make_unique<TVrDateTimeStamp>(nullptr);
  s->SetYear(AYear);
  s->SetDay(ADay);
  s->SetSecond(ASecond);
  s->SetMillisecond(AMillisecond);
  return s;
}

TEST(DateTimeStamp, EveryFormOfAStamp) {
  struct TCase {
    int32_t Year, Day, Second;
    int DayOfMonth, Month, DayOfWeek, Week;
    const char* RFC822;
    const char* Calendar;
    const char* Ordinal;
    const char* WeekForm;
  };
  // These dates sit where the forms disagree. 1 January 2000 is a Saturday, so its ISO week is
  // still week 52 of 1999, while 31 December 2008 already falls in week 1 of 2009. Day 60 is 29
  // February in 2000 but 1 March in 2001. Weekdays run from Monday as 1 to Sunday as 7. Year 12000
  // gets a plus sign in the ISO forms but not in the RFC one.
  const TCase cases[] = {
      {2000, 1, 1, 1, 1, 6, 52, "Sat, 01 Jan 2000 00:00:01 +0000", "2000-01-01T00:00:01", "2000-001T00:00:01",
       "1999-W52-6T00:00:01"},
      {2000, 60, 43200, 29, 2, 2, 9, "Tue, 29 Feb 2000 12:00:00 +0000", "2000-02-29T12:00:00", "2000-060T12:00:00",
       "2000-W09-2T12:00:00"},
      {2001, 60, 0, 1, 3, 4, 9, "Thu, 01 Mar 2001 00:00:00 +0000", "2001-03-01T00:00:00", "2001-060T00:00:00",
       "2001-W09-4T00:00:00"},
      {2008, 366, 86399, 31, 12, 3, 1, "Wed, 31 Dec 2008 23:59:59 +0000", "2008-12-31T23:59:59", "2008-366T23:59:59",
       "2009-W01-3T23:59:59"},
      {2010, 3, 3723, 3, 1, 7, 53, "Sun, 03 Jan 2010 01:02:03 +0000", "2010-01-03T01:02:03", "2010-003T01:02:03",
       "2009-W53-7T01:02:03"},
      {1, 1, 1, 1, 1, 1, 1, "Mon, 01 Jan 0001 00:00:01 +0000", "0001-01-01T00:00:01", "0001-001T00:00:01",
       "0001-W01-1T00:00:01"},
      {-44, 75, 0, 15, 3, 4, 11, "Thu, 15 Mar -0044 00:00:00 +0000", "-0044-03-15T00:00:00", "-0044-075T00:00:00",
       "-0044-W11-4T00:00:00"},
      {12000, 1, 0, 1, 1, 6, 52, "Sat, 01 Jan 12000 00:00:00 +0000", "+12000-01-01T00:00:00", "+12000-001T00:00:00",
       "+11999-W52-6T00:00:00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Calendar);
    auto stamp = Stamp(c.Year, c.Day, c.Second, 0);
    TVrDateTimeStamp& s = *stamp;
    EXPECT_EQ(s.GetDayOfMonth(), c.DayOfMonth);
    EXPECT_EQ(s.GetMonthOFYear(), c.Month);
    EXPECT_EQ(s.GetDayOfWeek(), c.DayOfWeek);
    EXPECT_EQ(s.GetWeekOFYear(), c.Week);
    EXPECT_EQ(s.GetAsRFC882(), c.RFC822);
    EXPECT_EQ(s.GetAsISO8601Calendar(), c.Calendar);
    EXPECT_EQ(s.GetAsISO8601Ordinal(), c.Ordinal);
    EXPECT_EQ(s.GetAsISO8601Week(), c.WeekForm);
  }
}

TEST(DateTimeStamp, TimeOfDayNamesAndTheYear) {
  auto stamp = Stamp(2024, 1, 13 * 3600 + 7 * 60 + 5, 500);
  TVrDateTimeStamp& s = *stamp;
  EXPECT_EQ(s.GetHourOf24Day(), 13);
  EXPECT_EQ(s.GetHourOf12Day(), 1);
  EXPECT_FALSE(s.GetIsMorning());
  EXPECT_EQ(s.GetMinuteOFDay(), 13 * 60 + 7);
  EXPECT_EQ(s.GetMinuteOfHour(), 7);
  // 47225 s and 500 ms make 47225500 ms. A beat is a thousandth of a day, 86400 ms, so integer
  // division gives 546.
  EXPECT_EQ(s.GetBeatOFDay(), (47225 * 1000 + 500) / 86400);
  EXPECT_EQ(s.GetDayOfWeekName(), "Monday");
  EXPECT_EQ(s.GetDayOfWeekShortName(), "Mon");
  EXPECT_EQ(s.GetMonthName(), "January");
  EXPECT_EQ(s.GetMonthShortName(), "Jan");
  EXPECT_TRUE(s.IsLeapYear());
  EXPECT_EQ(s.GetSecondsInYear(), 31622400);
  s.SetSecond(0);
  EXPECT_EQ(s.GetHourOf12Day(), 12);
  EXPECT_TRUE(s.GetIsMorning());
  EXPECT_EQ(s.GetBeatOFDay(), 0);
  s.SetSecond(86399);
  s.SetMillisecond(999);
  EXPECT_EQ(s.GetBeatOFDay(), 999);
  s.SetYear(2023);
  EXPECT_FALSE(s.IsLeapYear());
  EXPECT_EQ(s.GetSecondsInYear(), 31536000);
  // The century rule holds below zero too: -100 is not divisible by 400, but -400 is. Year 0
  // exists and is a leap year.
  for (int32_t year : {1900, 2100, -100}) EXPECT_FALSE(TVrDateTimeStamp::LeapYear(year)) << year;
  for (int32_t year : {2000, 0, -4, -400}) EXPECT_TRUE(TVrDateTimeStamp::LeapYear(year)) << year;
}

TEST(DateTimeStamp, CarriesAndBorrowsRunThroughEveryField) {
  struct TCase {
    const char* Name;
    int32_t Year, Day, Second, Millisecond;
    void (*Change)(TVrDateTimeStamp&);
    int32_t ToYear, ToDay, ToSecond, ToMillisecond;
  };
  // Month and year steps clamp the day: 31 January plus a month gives 28 February, day 59, or day
  // 60 in leap year 2000. Other changes carry: day 400 of 2001 is 400 - 365 = day 35 of 2002, and
  // an hour back from second 60 gives 60 - 3600 + 86400 = 82860 of the day before. Year 1 borrows
  // from year 0, which has 366 days.
  const TCase cases[] = {
      {"999 ms + 1", 2001, 10, 5, 999, [](TVrDateTimeStamp& s) { s.AddMilliseconds(1); }, 2001, 10, 6, 0},
      {"the last ms of a year + 1", 2000, 366, 86399, 999, [](TVrDateTimeStamp& s) { s.AddMilliseconds(1); }, 2001, 1,
       0, 0},
      {"the first ms of year 1 - 1", 1, 1, 0, 0, [](TVrDateTimeStamp& s) { s.SubtractMilliseconds(1); }, 0, 366, 86399,
       999},
      {"day 0", 2001, 5, 1, 1, [](TVrDateTimeStamp& s) { s.SetDay(0); }, 2000, 366, 1, 1},
      {"day 400", 2001, 5, 1, 1, [](TVrDateTimeStamp& s) { s.SetDay(400); }, 2002, 35, 1, 1},
      {"second 86400", 2001, 5, 1, 1, [](TVrDateTimeStamp& s) { s.SetSecond(86400); }, 2001, 6, 0, 1},
      {"millisecond -1", 2001, 5, 0, 1, [](TVrDateTimeStamp& s) { s.SetMillisecond(-1); }, 2001, 4, 86399, 999},
      {"an hour back over midnight", 2001, 5, 60, 0, [](TVrDateTimeStamp& s) { s.SubtractHours(1); }, 2001, 4, 82860,
       0},
      {"a week over the year's end", 2001, 362, 0, 0, [](TVrDateTimeStamp& s) { s.AddWeeks(1); }, 2002, 4, 0, 0},
      {"Jan 31 + 1 month", 2001, 31, 0, 0, [](TVrDateTimeStamp& s) { s.AddMonths(1); }, 2001, 59, 0, 0},
      {"Jan 31 + 1 month, leap year", 2000, 31, 0, 0, [](TVrDateTimeStamp& s) { s.AddMonths(1); }, 2000, 60, 0, 0},
      {"Feb 29 + 1 year", 2000, 60, 0, 0, [](TVrDateTimeStamp& s) { s.AddYears(1); }, 2001, 59, 0, 0},
      {"Mar 31 - 1 month", 2001, 90, 0, 0, [](TVrDateTimeStamp& s) { s.SubtractMonths(1); }, 2001, 59, 0, 0},
      {"Jan 15 - 1 month", 2001, 15, 0, 0, [](TVrDateTimeStamp& s) { s.SubtractMonths(1); }, 2000, 350, 0, 0},
      {"a minute and a day", 2001, 365, 86340, 0, [](TVrDateTimeStamp& s) { s.AddMinutes(1); }, 2002, 1, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto stamp = Stamp(c.Year, c.Day, c.Second, c.Millisecond);
    TVrDateTimeStamp& s = *stamp;
    c.Change(s);
    EXPECT_EQ(s.Year(), c.ToYear);
    EXPECT_EQ(s.Day(), c.ToDay);
    EXPECT_EQ(s.Second(), c.ToSecond);
    EXPECT_EQ(s.Millisecond(), c.ToMillisecond);
  }
}

TEST(DateTimeStamp, FromADateTimeAndBeyondTheYearsItCanHold) {
  TVrDateTimeStamp s(nullptr);
  s.SetFromTDateTime(EncodeDateTime(2026, 12, 25, 7, 26, 34, 123));
  EXPECT_EQ(s.Year(), 2026);
  EXPECT_EQ(s.Day(), 359);
  EXPECT_EQ(s.Second(), 7 * 3600 + 26 * 60 + 34);
  EXPECT_EQ(s.Millisecond(), 123);
  // Counted straight back from 1899-12-30 00:00, 36 hours land on noon of the 28th; the fraction
  // is not read as a time of day added to day -1.
  s.SetFromTDateTime(-1.5); // 1899-12-28 12:00
  EXPECT_EQ(s.GetAsISO8601Calendar(), "1899-12-28T12:00:00");

  s.SetYear(std::numeric_limits<int32_t>::max());
  s.SetDay(1);
  EXPECT_THROW(s.AddYears(1), EConvertError);
  // Day 400 would have to carry into the year after the largest int32_t.
  EXPECT_THROW(s.SetDay(400), EConvertError);
  // The stamp is left as it was.
  EXPECT_EQ(s.Year(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(s.Day(), 1);
  EXPECT_THROW(s.SetFromTDateTime(std::numeric_limits<double>::quiet_NaN()), EConvertError);
}

} // namespace
