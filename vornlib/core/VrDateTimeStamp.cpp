/*
 * Date arithmetic here runs through a single number, the count of days since 1970-01-01, which
 * DaysFromCivil and CivilFromDays convert from and to calendar dates. The setters and the steps of
 * fixed length hand raw, possibly out-of-range values to Normalize, which carries them upward,
 * while month and year steps go through AddMonthsSigned because their length varies. Both routes
 * store the date through SetDayNumber. A result whose year does not fit 32 bits throws
 * EConvertError and leaves the stamp as it was. The getters and texts are derived from the four
 * fields on each call, so no cached value needs updating.
 */
#include "vornlib/core/VrDateTimeStamp.h"

#include <cmath>
#include <limits>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrResourceStrings.h"

namespace vorn {

namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kMillisecondsPerDay = kSecondsPerDay * 1000;
// 1899-12-30, the day 0 of TDateTime, as days since 1970-01-01.
constexpr int64_t kDateTimeEpoch = -25569;

// Indexed by ISO weekday minus one, so Monday has to stay first; the short names are the first
// three letters of these entries.
constexpr const char* kDayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

// Rounds down instead of toward zero, so that moments before an epoch fall into the right day or
// era: -1 by 7 gives -1 and, in FloorMod, remainder 6, where the built-in operators give 0 and -1.
// With a positive B, FloorMod stays within 0 to B - 1.
int64_t FloorDiv(int64_t A, int64_t B) { return A / B - ((A % B != 0) && ((A < 0) != (B < 0)) ? 1 : 0); }
int64_t FloorMod(int64_t A, int64_t B) { return A - FloorDiv(A, B) * B; }

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t AYear, int AMonth, int ADay) {
  // January and February count as the end of the previous year, which makes a leap day the last
  // day of its year, so it shifts no month after it.
  const int64_t y = AYear - (AMonth <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Months are numbered from March = 0 to February = 11, and (153 * m + 2) / 5 gives the days
  // before month m: 0, 31, 61, 92 and so on.
  const int64_t doy = (153 * (AMonth + (AMonth > 2 ? -3 : 9)) + 2) / 5 + ADay - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  // For 2000-03-01 the era is 5 and doe is 0, giving 730485 - 719468 = 11017.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t ADays, int64_t& AYear, int& AMonth, int& ADay) {
  const int64_t z = ADays + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes the leap days out of doe before dividing by 365; the last term keeps the final day of an
  // era in year 399. For day 11016, doe is 146096 and yoe is (146096 - 100 + 4 - 1) / 365 = 399,
  // which leads to 2000-02-29.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  ADay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  AMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  AYear = yoe + era * 400 + (AMonth <= 2 ? 1 : 0);
}

// AMonth must be 1 to 12, since it indexes the table unchecked.
int DaysInMonth(int64_t AYear, int AMonth) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return AMonth == 2 && TVrDateTimeStamp::LeapYear(AYear) ? 29 : kDays[AMonth - 1];
}

// The sign does not count toward AWidth: -44 with width 4 becomes "-0044".
std::string Digits(int64_t AValue, int AWidth) {
  std::string text = std::to_string(AValue < 0 ? -AValue : AValue);
  if (static_cast<int>(text.size()) < AWidth) text.insert(0, static_cast<size_t>(AWidth) - text.size(), '0');
  return AValue < 0 ? "-" + text : text;
}

// A year as ISO 8601 writes it: four digits, or a sign and at least four beyond 0 to 9999.
std::string IsoYear(int64_t AYear) {
  if (AYear >= 0 && AYear <= 9999) return Digits(AYear, 4);
  return (AYear < 0 ? "-" : "+") + Digits(AYear < 0 ? -AYear : AYear, 4);
}

} // namespace

TVrDateTimeStamp::TVrDateTimeStamp(TComponent* AOwner) : TVrBaseComponent(AOwner) {}

bool TVrDateTimeStamp::LeapYear(int64_t AYear) {
  return FloorMod(AYear, 4) == 0 && (FloorMod(AYear, 100) != 0 || FloorMod(AYear, 400) == 0);
}

void TVrDateTimeStamp::Normalize(int64_t AYear, int64_t ADay, int64_t ASecond, int64_t AMillisecond) {
  // Carries go from the smallest unit up, so each field is reduced only after it has received the
  // carry from below. A millisecond of -1 borrows one second and becomes 999.
  ASecond += FloorDiv(AMillisecond, 1000);
  const int64_t millisecond = FloorMod(AMillisecond, 1000);
  ADay += FloorDiv(ASecond, kSecondsPerDay);
  const int64_t second = FloorMod(ASecond, kSecondsPerDay);
  const int32_t savedYear = FYear;
  const int32_t savedDay = FDay;
  if (AYear < std::numeric_limits<int32_t>::min() || AYear > std::numeric_limits<int32_t>::max())
    throw EConvertError(LoadResString(RSDateTimeStampOutOfRange));
  // DayNumber reads FYear and FDay, so January 1 of the target year is put in place first and ADay
  // - 1 days are added to it. Year 2000 with day 0 thus ends as day 365 of 1999.
  FYear = static_cast<int32_t>(AYear);
  FDay = 1;
  try {
    SetDayNumber(DayNumber() + ADay - 1);
  } catch (...) {
    // The day carry can still push the year out of range. Restoring the pair is enough to undo the
    // call, because the second and millisecond are written only after this block.
    FYear = savedYear;
    FDay = savedDay;
    throw;
  }
  FSecond = static_cast<int32_t>(second);
  FMillisecond = static_cast<int32_t>(millisecond);
}

int64_t TVrDateTimeStamp::DayNumber() const { return DaysFromCivil(FYear, 1, 1) + FDay - 1; }

void TVrDateTimeStamp::SetDayNumber(int64_t ADays) {
  int64_t year;
  int month, day;
  CivilFromDays(ADays, year, month, day);
  if (year < std::numeric_limits<int32_t>::min() || year > std::numeric_limits<int32_t>::max())
    throw EConvertError(LoadResString(RSDateTimeStampOutOfRange));
  // Both fields are written after the range check, so a throw changes neither.
  FYear = static_cast<int32_t>(year);
  FDay = static_cast<int32_t>(ADays - DaysFromCivil(year, 1, 1) + 1);
}

void TVrDateTimeStamp::SetFromTDateTime(TDateTime AValue) {
  // Rounding to whole milliseconds comes before the split into day and time, so a value just short
  // of midnight moves on to the next day instead of yielding a time of 24:00. For 1.5 the total is
  // 129600000, which is 1899-12-31 at noon.
  const double ms = std::round(AValue * static_cast<double>(kMillisecondsPerDay));
  // Within about 290 million years either way: what 64-bit milliseconds hold.
  if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18) throw EConvertError(LoadResString(RSDateTimeStampOutOfRange));
  const int64_t total = static_cast<int64_t>(ms);
  const int64_t days = FloorDiv(total, kMillisecondsPerDay) + kDateTimeEpoch;
  const int64_t ofDay = FloorMod(total, kMillisecondsPerDay);
  int64_t year;
  int month, day;
  CivilFromDays(days, year, month, day);
  Normalize(year, days - DaysFromCivil(year, 1, 1) + 1, ofDay / 1000, ofDay % 1000);
}

// Keeps the day of the year, not the month and day: day 366 of 2000 set to 2001 carries into day 1
// of 2002. AddYears keeps the month and day instead.
void TVrDateTimeStamp::SetYear(int32_t AValue) { Normalize(AValue, FDay, FSecond, FMillisecond); }
void TVrDateTimeStamp::SetDay(int32_t AValue) { Normalize(FYear, AValue, FSecond, FMillisecond); }
void TVrDateTimeStamp::SetSecond(int32_t AValue) { Normalize(FYear, FDay, AValue, FMillisecond); }
void TVrDateTimeStamp::SetMillisecond(int32_t AValue) { Normalize(FYear, FDay, FSecond, AValue); }

void TVrDateTimeStamp::MonthAndDay(int& AMonth, int& ADayOfMonth) const {
  int64_t year;
  CivilFromDays(DayNumber(), year, AMonth, ADayOfMonth);
}

void TVrDateTimeStamp::AddMonthsSigned(int64_t AMonths) {
  int month, day;
  MonthAndDay(month, day);
  // Counts months from year 0 with January as 0, so year borrows fall out of the floor division:
  // January 2000 minus one month is 23999, which is year 1999 and month 11 + 1 = 12.
  const int64_t index = static_cast<int64_t>(FYear) * 12 + (month - 1) + AMonths;
  const int64_t year = FloorDiv(index, 12);
  const int newMonth = static_cast<int>(FloorMod(index, 12)) + 1;
  if (year < std::numeric_limits<int32_t>::min() || year > std::numeric_limits<int32_t>::max())
    throw EConvertError(LoadResString(RSDateTimeStampOutOfRange));
  const int newDay = day < DaysInMonth(year, newMonth) ? day : DaysInMonth(year, newMonth);
  // Changes only the year and day; the time of day stays as it is.
  SetDayNumber(DaysFromCivil(year, newMonth, newDay));
}

void TVrDateTimeStamp::AddMillisecondsSigned(int64_t AMilliseconds) {
  Normalize(FYear, FDay, FSecond, FMillisecond + AMilliseconds);
}

// A year is twelve months here, so the day clamp applies too: February 29, 2000 plus one year is
// February 28, 2001.
void TVrDateTimeStamp::AddYears(uint32_t ACount) { AddMonthsSigned(static_cast<int64_t>(ACount) * 12); }
void TVrDateTimeStamp::AddMonths(uint32_t ACount) { AddMonthsSigned(ACount); }
void TVrDateTimeStamp::AddWeeks(uint32_t ACount) {
  Normalize(FYear, FDay + static_cast<int64_t>(ACount) * 7, FSecond, FMillisecond);
}
void TVrDateTimeStamp::AddDays(uint32_t ACount) {
  Normalize(FYear, FDay + static_cast<int64_t>(ACount), FSecond, FMillisecond);
}
void TVrDateTimeStamp::AddHours(uint32_t ACount) {
  // Widened before multiplying, as the product would wrap in 32 bits from 1193047 hours on.
  Normalize(FYear, FDay, FSecond + static_cast<int64_t>(ACount) * 3600, FMillisecond);
}
void TVrDateTimeStamp::AddMinutes(uint32_t ACount) {
  Normalize(FYear, FDay, FSecond + static_cast<int64_t>(ACount) * 60, FMillisecond);
}
void TVrDateTimeStamp::AddSeconds(uint32_t ACount) {
  Normalize(FYear, FDay, FSecond + static_cast<int64_t>(ACount), FMillisecond);
}
void TVrDateTimeStamp::AddMilliseconds(uint32_t ACount) { AddMillisecondsSigned(ACount); }
// The count is widened before it is negated; negating the unsigned value would wrap to a large
// positive one.
void TVrDateTimeStamp::SubtractYears(uint32_t ACount) { AddMonthsSigned(-static_cast<int64_t>(ACount) * 12); }
void TVrDateTimeStamp::SubtractMonths(uint32_t ACount) { AddMonthsSigned(-static_cast<int64_t>(ACount)); }
void TVrDateTimeStamp::SubtractWeeks(uint32_t ACount) {
  Normalize(FYear, FDay - static_cast<int64_t>(ACount) * 7, FSecond, FMillisecond);
}
void TVrDateTimeStamp::SubtractDays(uint32_t ACount) {
  Normalize(FYear, FDay - static_cast<int64_t>(ACount), FSecond, FMillisecond);
}
void TVrDateTimeStamp::SubtractHours(uint32_t ACount) {
  Normalize(FYear, FDay, FSecond - static_cast<int64_t>(ACount) * 3600, FMillisecond);
}
void TVrDateTimeStamp::SubtractMinutes(uint32_t ACount) {
  Normalize(FYear, FDay, FSecond - static_cast<int64_t>(ACount) * 60, FMillisecond);
}
void TVrDateTimeStamp::SubtractSeconds(uint32_t ACount) {
  Normalize(FYear, FDay, FSecond - static_cast<int64_t>(ACount), FMillisecond);
}
void TVrDateTimeStamp::SubtractMilliseconds(uint32_t ACount) { AddMillisecondsSigned(-static_cast<int64_t>(ACount)); }

int TVrDateTimeStamp::GetDayOfMonth() const {
  int month, day;
  MonthAndDay(month, day);
  return day;
}

int TVrDateTimeStamp::GetMonthOFYear() const {
  int month, day;
  MonthAndDay(month, day);
  return month;
}

// Day 0 gives 3 + 1 = 4, Thursday; the floor remainder keeps days before 1970 right as well, so
// day -1 gives 3.
int TVrDateTimeStamp::GetDayOfWeek() const {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(FloorMod(DayNumber() + 3, 7)) + 1;
}

namespace {
// The ISO 8601 week-numbering year and week of the day ADays (since 1970-01-01) with ISO
// weekday AWeekDay: the week belongs to the year of its Thursday.
void IsoWeek(int64_t ADays, int AWeekDay, int64_t& AYear, int& AWeek) {
  // For 2000-01-01, day 10957 and weekday 6, the Thursday is day 10955, 1999-12-30. It lies 363
  // days into its year, so the week is 363 / 7 + 1 = 52 of 1999.
  const int64_t thursday = ADays - AWeekDay + 4;
  int month, day;
  CivilFromDays(thursday, AYear, month, day);
  AWeek = static_cast<int>((thursday - DaysFromCivil(AYear, 1, 1)) / 7 + 1);
}
} // namespace

int TVrDateTimeStamp::GetWeekOFYear() const {
  int64_t year;
  int week;
  IsoWeek(DayNumber(), GetDayOfWeek(), year, week);
  return week;
}

int TVrDateTimeStamp::GetBeatOFDay() const {
  // A beat lasts 86400 milliseconds, the same number as the seconds of a day, hence this divisor
  // for a millisecond count. Noon is 43200000 / 86400 = 500.
  return static_cast<int>((static_cast<int64_t>(FSecond) * 1000 + FMillisecond) / kSecondsPerDay);
}

int TVrDateTimeStamp::GetMinuteOFDay() const { return FSecond / 60; }
int TVrDateTimeStamp::GetHourOf24Day() const { return FSecond / 3600; }
int TVrDateTimeStamp::GetHourOf12Day() const {
  const int hour = GetHourOf24Day() % 12;
  return hour == 0 ? 12 : hour;
}
int TVrDateTimeStamp::GetMinuteOfHour() const { return (FSecond / 60) % 60; }
bool TVrDateTimeStamp::GetIsMorning() const { return GetHourOf24Day() < 12; }

std::string TVrDateTimeStamp::GetDayOfWeekName() const { return kDayNames[GetDayOfWeek() - 1]; }
std::string TVrDateTimeStamp::GetDayOfWeekShortName() const { return std::string(kDayNames[GetDayOfWeek() - 1], 3); }
std::string TVrDateTimeStamp::GetMonthName() const { return kMonthNames[GetMonthOFYear() - 1]; }
std::string TVrDateTimeStamp::GetMonthShortName() const { return std::string(kMonthNames[GetMonthOFYear() - 1], 3); }

// Shared by the RFC and ISO texts; the milliseconds are dropped, not rounded.
std::string TVrDateTimeStamp::TimeText() const {
  return Digits(GetHourOf24Day(), 2) + ":" + Digits(GetMinuteOfHour(), 2) + ":" + Digits(FSecond % 60, 2);
}

std::string TVrDateTimeStamp::GetAsRFC882() const {
  return GetDayOfWeekShortName() + ", " + Digits(GetDayOfMonth(), 2) + " " + GetMonthShortName() + " " +
         Digits(FYear, 4) + " " + TimeText() + " +0000";
}

std::string TVrDateTimeStamp::GetAsISO8601Calendar() const {
  return IsoYear(FYear) + "-" + Digits(GetMonthOFYear(), 2) + "-" + Digits(GetDayOfMonth(), 2) + "T" + TimeText();
}

std::string TVrDateTimeStamp::GetAsISO8601Ordinal() const {
  return IsoYear(FYear) + "-" + Digits(FDay, 3) + "T" + TimeText();
}

std::string TVrDateTimeStamp::GetAsISO8601Week() const {
  int64_t year;
  int week;
  const int weekDay = GetDayOfWeek();
  IsoWeek(DayNumber(), weekDay, year, week);
  // Uses the year from IsoWeek, which can differ from FYear around January 1.
  return IsoYear(year) + "-W" + Digits(week, 2) + "-" + std::to_string(weekDay) + "T" + TimeText();
}

int32_t TVrDateTimeStamp::GetSecondsInYear() const {
  return static_cast<int32_t>((IsLeapYear() ? 366 : 365) * kSecondsPerDay);
}

} // namespace vorn
