/*
 * Converts between calendar fields and a double that counts days, and writes such values as text.
 * Encoding checks the fields, then builds a day number and a fraction; decoding goes through
 * SplitDateTime, which rounds to whole milliseconds before the calendar arithmetic, and DayOfWeek
 * uses the same split so that weekday and date agree. In a negative value the fraction still runs
 * forward from midnight, so both directions treat the sign apart from the time of day.
 * FormatDateTime decodes its value first, walks the pattern token by token and calls itself for
 * the short forms; DateToStr and its siblings are fixed patterns on top of it.
 */
#include "vornlib/rtl/VrDateTime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {
const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days from 0001-01-01 (day 1) to 9999-12-31.
constexpr int64_t kLastDay = 3652059;

// Splits a date-time into its day, counted from 0001-01-01 as day 1, and the milliseconds
// into that day, rounded as the platform rounds them. Negative date-times count days
// backwards with a positive time of day. False for values no calendar arithmetic can hold.
bool SplitDateTime(TDateTime AValue, int64_t& ADay, int64_t& AMSecs) {
  // The bound keeps the product below at most 8.64e16 milliseconds, which int64_t holds, so
  // llround cannot overflow.
  if (!std::isfinite(AValue) || std::fabs(AValue) > 1e9) return false;
  // Rounding comes before the split, so the parts cannot show 1000 milliseconds. The sign is left
  // out until the day is computed: -1.25 becomes 108000000 ms, one whole day and 6 hours, and so
  // means 06:00 on 1899-12-29.
  int64_t ms = std::llround(std::fabs(AValue) * MSecsPerDay);
  int64_t wholeDays = ms / 86400000;
  AMSecs = ms % 86400000;
  ADay = (AValue < 0 ? -wholeDays : wholeDays) + DateDelta;
  return true;
}
} // namespace

bool IsLeapYear(int AYear) { return (AYear % 4 == 0) && (AYear % 100 != 0 || AYear % 400 == 0); }

int DaysInMonth(int AYear, int AMonth) {
  // Returning 0 here keeps the table index in range for a bad month.
  if (AMonth < 1 || AMonth > 12) return 0;
  return kMonthDays[IsLeapYear(AYear) ? 1 : 0][AMonth - 1];
}

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& ADate) {
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12) return false;
  if (ADay < 1 || ADay > DaysInMonth(AYear, AMonth)) return false;
  int days = ADay;
  for (int m = 1; m < AMonth; ++m) days += DaysInMonth(AYear, m);
  // Days of the full years before AYear, with their leap days, plus the day of the year. For
  // 1899-12-30 this is 692770 + 474 - 18 + 4 + 364 = 693594, and taking off DateDelta gives 0.
  int64_t y = AYear - 1;
  ADate = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + days - DateDelta);
  return true;
}

bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& ATime) {
  if (AHour < 0 || AHour > 23 || AMin < 0 || AMin > 59 || ASec < 0 || ASec > 59 || AMSec < 0 || AMSec > 999)
    return false;
  // The fraction of a day: 06:00 is 21600000 / 86400000 = 0.25. The result stays below 1 because
  // hour 24 and second 60 were refused above.
  ATime = (((AHour * 60.0 + AMin) * 60.0 + ASec) * 1000.0 + AMSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  TDateTime d;
  if (!TryEncodeDate(AYear, AMonth, ADay, d)) throw EConvertError("Invalid argument to date encode");
  return d;
}

TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec) {
  TDateTime t;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, t)) throw EConvertError("Invalid argument to time encode");
  return t;
}

TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec) {
  TDateTime d = EncodeDate(AYear, AMonth, ADay);
  TDateTime t = EncodeTime(AHour, AMin, ASec, AMSec);
  // Before 1899-12-30 the time must be subtracted: 1899-12-29 06:00 is -1 - 0.25 = -1.25. Adding
  // would give -0.75, which decodes as 18:00 on 1899-12-30.
  return d >= 0 ? d + t : d - t;
}

void DecodeDateTime(TDateTime AValue, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMin, int& ASec,
                    int& AMSec) {
  AYear = AMonth = ADay = AHour = AMin = ASec = AMSec = 0;
  int64_t days, timePart;
  // Outside the years 1 to 9999 every part is 0.
  if (!SplitDateTime(AValue, days, timePart) || days < 1 || days > kLastDay) return;
  {
    // From a zero-based day, takes off cycles of 400, 100, 4 and 1 years, which have 146097,
    // 36524, 1461 and 365 days.
    int64_t d = days - 1;
    int64_t y = 1;
    int64_t n400 = d / 146097;
    d %= 146097;
    int64_t n100 = d / 36524;
    d %= 36524;
    // The last day of a 400-year cycle divides into a fourth century that does not exist. For
    // 0400-12-31, d is 146096 and n100 comes out as 4; it is put back to 3 with 36524 days left,
    // so the day stays in year 400.
    if (n100 == 4) {
      n100 = 3;
      d += 36524;
    }
    int64_t n4 = d / 1461;
    d %= 1461;
    int64_t n1 = d / 365;
    d %= 365;
    // The same correction for December 31 of a leap year, whose zero-based day 365 would otherwise
    // open a fifth year.
    if (n1 == 4) {
      n1 = 3;
      d += 365;
    }
    y += n400 * 400 + n100 * 100 + n4 * 4 + n1;
    int month = 1;
    const int* table = kMonthDays[IsLeapYear(static_cast<int>(y)) ? 1 : 0];
    while (d >= table[month - 1]) {
      d -= table[month - 1];
      ++month;
    }
    AYear = static_cast<int>(y);
    AMonth = month;
    ADay = static_cast<int>(d) + 1;
  }
  AHour = static_cast<int>(timePart / 3600000);
  AMin = static_cast<int>(timePart / 60000 % 60);
  ASec = static_cast<int>(timePart / 1000 % 60);
  AMSec = static_cast<int>(timePart % 1000);
}

void DecodeDate(TDateTime ADate, int& AYear, int& AMonth, int& ADay) {
  int h, m, s, ms;
  DecodeDateTime(ADate, AYear, AMonth, ADay, h, m, s, ms);
}

void DecodeTime(TDateTime ATime, int& AHour, int& AMin, int& ASec, int& AMSec) {
  int y, mo, d;
  // A bare time such as 0.25 lies on 1899-12-30, inside the calendar, so it decodes like a full
  // date-time.
  DecodeDateTime(ATime, y, mo, d, AHour, AMin, ASec, AMSec);
}

// Returns 1 for a value that SplitDateTime refuses. The double remainder keeps the result in 1 to
// 7 even for day numbers below zero.
int DayOfWeek(TDateTime ADate) {
  int64_t day, ms;
  if (!SplitDateTime(ADate, day, ms)) return 1;
  // Day 1, 0001-01-01, was a Monday.
  return static_cast<int>((day % 7 + 7) % 7) + 1;
}

TDateTime Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  // The system may report second 60 for a leap second, which EncodeTime would reject with an
  // exception, hence the cap at 59.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(tv.tv_usec / 1000));
}

TDateTime Date() { return std::floor(Now()); }
TDateTime DateOf(TDateTime AValue) { return std::trunc(AValue); }
// Truncation goes towards zero, so -1.25 gives the day -1 in DateOf and the time 0.25 here.
TDateTime TimeOf(TDateTime AValue) { return std::fabs(AValue - std::trunc(AValue)); }
TDateTime UnixToDateTime(int64_t ASeconds) { return static_cast<double>(ASeconds) / SecsPerDay + UnixDateDelta; }
int64_t DateTimeToUnix(TDateTime AValue) {
  // Rounds to the nearest second, because most seconds have no exact binary fraction of a day. No
  // time zone is applied in either direction.
  return static_cast<int64_t>(std::llround((AValue - UnixDateDelta) * SecsPerDay));
}

std::string FormatDateTime(std::string_view AFormat, TDateTime AValue) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(AValue, y, mo, d, h, mi, s, ms);
  int dow = DayOfWeek(AValue) - 1;
  // Names of a value outside the calendar are empty.
  auto name = [&](const auto& ATable, int AIndex) {
    // The test on y also guards the index: a value outside the calendar has month 0, and mo - 1
    // would be -1.
    return y == 0 ? std::string_view() : ATable[static_cast<size_t>(AIndex)];
  };
  bool ampm = false;
  {
    // The hour usually stands before its marker, so the whole pattern is searched before the first
    // token is written.
    std::string up = UpperCase(AFormat);
    ampm = up.find("AM/PM") != std::string::npos || up.find("A/P") != std::string::npos;
  }
  auto two = [](int v) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return std::string(b);
  };
  std::string out;
  size_t i = 0, n = AFormat.size();
  // Whether the last letter token was an hour: "m" then means minutes, also in "hh:mm".
  bool lastWasHour = false;
  auto count = [&](char c) {
    size_t k = i;
    while (k < n && LowCase(AFormat[k]) == c) ++k;
    return k - i;
  };
  while (i < n) {
    char c = AFormat[i];
    char lc = LowCase(c);
    if (c == '"' || c == '\'') {
      size_t e = AFormat.find(c, i + 1);
      // An unclosed quote takes the rest of the pattern as literal text.
      if (e == std::string_view::npos) e = n;
      out.append(AFormat.substr(i + 1, e - i - 1));
      i = e < n ? e + 1 : n;
      continue;
    }
    if (lc == 'y') {
      size_t k = count('y');
      char b[16];
      std::snprintf(b, sizeof b, "%04d", y);
      out += k <= 2 ? two(y % 100) : std::string(b);
      i += k;
    } else if (lc == 'm') {
      size_t k = count('m');
      // "hh:mm" gives minutes, but three or more letters remain a month name even after an hour.
      if (lastWasHour && k <= 2) {
        out += k == 2 ? two(mi) : std::to_string(mi);
      } else if (k >= 4) out += name(LongMonthNames, mo - 1);
      else if (k == 3) out += name(MonthNames, mo - 1);
      else out += k == 2 ? two(mo) : std::to_string(mo);
      i += k;
    } else if (lc == 'd') {
      size_t k = count('d');
      // The patterns passed on here contain at most four d in a row, so the recursion ends after
      // one level.
      if (k >= 6) out += FormatDateTime("dddd, mmmm d, yyyy", AValue);
      else if (k == 5) out += FormatDateTime("m/d/yyyy", AValue);
      else if (k == 4) out += name(LongDayNames, dow);
      else if (k == 3) out += name(DayNames, dow);
      else out += k == 2 ? two(d) : std::to_string(d);
      i += k;
    } else if (lc == 'h') {
      size_t k = count('h');
      int hh = h;
      if (ampm) {
        // On the 12-hour clock 0 and 12 both show as 12, and 13 shows as 1.
        hh = h % 12;
        if (hh == 0) hh = 12;
      }
      out += k >= 2 ? two(hh) : std::to_string(hh);
      i += k;
      lastWasHour = true;
      // Skips the reset at the end of the loop, which would make a following "mm" the month.
      continue;
    } else if (lc == 'n') {
      size_t k = count('n');
      out += k >= 2 ? two(mi) : std::to_string(mi);
      i += k;
    } else if (lc == 's') {
      size_t k = count('s');
      out += k >= 2 ? two(s) : std::to_string(s);
      i += k;
    } else if (lc == 'z') {
      size_t k = count('z');
      char b[16];
      if (k >= 3) std::snprintf(b, sizeof b, "%03d", ms);
      else std::snprintf(b, sizeof b, "%d", ms);
      out += b;
      i += k;
    } else if (lc == 't') {
      size_t k = count('t');
      out += FormatDateTime(k >= 2 ? "h:nn:ss AM/PM" : "h:nn AM/PM", AValue);
      i += k;
    } else if (lc == 'c') {
      out += FormatDateTime("m/d/yyyy h:nn:ss AM/PM", AValue);
      ++i;
    } else if (lc == 'a' && n - i >= 5 && SameText(AFormat.substr(i, 5), "am/pm")) {
      // Written in the case of the pattern: "am/pm" gives "pm", "AM/PM" gives "PM".
      out += AFormat.substr(h < 12 ? i : i + 3, 2);
      i += 5;
    } else if (lc == 'a' && n - i >= 3 && SameText(AFormat.substr(i, 3), "a/p")) {
      out += AFormat.substr(h < 12 ? i : i + 2, 1);
      i += 3;
    } else {
      out += c; // a literal: only a letter ends an hour token
      ++i;
      if (lc >= 'a' && lc <= 'z') lastWasHour = false;
      continue;
    }
    lastWasHour = false;
  }
  return out;
}

// These layouts do not depend on the locale; a value outside the calendar gives "0000-00-00".
std::string DateToStr(TDateTime AValue) { return FormatDateTime("yyyy-mm-dd", AValue); }
std::string TimeToStr(TDateTime AValue) { return FormatDateTime("hh:nn:ss", AValue); }
std::string DateTimeToStr(TDateTime AValue) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", AValue); }

} // namespace vorn
