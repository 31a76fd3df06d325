#pragma once
// Date-times as day counts since 1899-12-30 (the fraction is the time of day): the calendar,
// encoding and decoding, the clock, Unix time, day and month names, and FormatDateTime.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

using TDateTime = double;
constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
/// Days from 0001-01-01 to 1899-12-30, for conversions with the proleptic calendar.
constexpr int DateDelta = 693594;
constexpr double UnixDateDelta = 25569.0;

/// Three-letter day names, index 0 = Sunday.
inline constexpr std::array<std::string_view, 7> DayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
/// Three-letter month names, index 0 = January.
inline constexpr std::array<std::string_view, 12> MonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
/// Full day names, index 0 = Sunday, and full month names, index 0 = January.
inline constexpr std::array<std::string_view, 7> LongDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                              "Thursday", "Friday", "Saturday"};
inline constexpr std::array<std::string_view, 12> LongMonthNames{"January",   "February", "March",    "April",
                                                                 "May",       "June",     "July",     "August",
                                                                 "September", "October",  "November", "December"};

bool IsLeapYear(int AYear);
int DaysInMonth(int AYear, int AMonth);
bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& ADate);
bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& ATime);
/// Raise EConvertError on an impossible date or time.
TDateTime EncodeDate(int AYear, int AMonth, int ADay);
TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec);
/// Decoding rounds to the millisecond; a value outside the years 1 to 9999 (or not a
/// number) decodes to all zeros.
void DecodeDate(TDateTime ADate, int& AYear, int& AMonth, int& ADay);
void DecodeTime(TDateTime ATime, int& AHour, int& AMin, int& ASec, int& AMSec);
void DecodeDateTime(TDateTime AValue, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMin, int& ASec, int& AMSec);
TDateTime EncodeDateTime(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec, int AMSec);
/// 1 = Sunday ... 7 = Saturday; the time of day does not count, also before 1899-12-30.
int DayOfWeek(TDateTime ADate);
/// Local time now, and today's date without time.
TDateTime Now();
TDateTime Date();
TDateTime DateOf(TDateTime AValue);
TDateTime TimeOf(TDateTime AValue);
TDateTime UnixToDateTime(int64_t ASeconds);
int64_t DateTimeToUnix(TDateTime AValue);
/// Formats with the platform's date format letters: yyyy yy mmmm mmm mm m dddd ddd dd d
/// hh h nn n ss s zzz z am/pm a/p, "..." or '...' literals, and c, ddddd, t, tt (the short
/// forms). m or mm after an hour token (literals between allowed) means minutes; am/pm and
/// a/p are written in the pattern's own case. Names are empty for a value outside the calendar.
std::string FormatDateTime(std::string_view AFormat, TDateTime AValue);
std::string DateTimeToStr(TDateTime AValue);
std::string DateToStr(TDateTime AValue);
std::string TimeToStr(TDateTime AValue);

} // namespace vorn
