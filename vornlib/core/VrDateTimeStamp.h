#pragma once
// The date-time stamp: one moment kept as four separate values (year, day of year, second
// of day, millisecond) in the proleptic Gregorian calendar, changed field by field with
// the carries between them, and shown in every form a date-time calculator displays
// (names, week and beat of day, RFC 822 and the three ISO 8601 forms). No time zone: the
// stamp is what it is told.

#include <cstdint>
#include <string>

#include "vornlib/core/VrBaseComponent.h"
#include "vornlib/rtl/VrDateTime.h"

namespace vorn {

/// A date-time stamp component (plain values, no sockets).
///
/// Year is any 32-bit year (astronomical numbering: year 0 is 1 BC, a leap year); Day runs
/// from 1 to the days of the year, Second from 0 to 86399, Millisecond from 0 to 999. A
/// setter or an addition that goes beyond a field's range carries into the next field
/// (1000 milliseconds are one second, and so on up to the year), and below it borrows, so
/// the stamp always holds a valid moment. Weeks follow ISO 8601 (they begin on Monday; week
/// 1 holds the year's first Thursday). Not thread-safe.
class TVrDateTimeStamp : public TVrBaseComponent {
public:
  explicit TVrDateTimeStamp(TComponent* AOwner);

  // --- the four values ---
  int32_t Year() const { return FYear; }
  int32_t Day() const { return FDay; }
  int32_t Second() const { return FSecond; }
  int32_t Millisecond() const { return FMillisecond; }
  bool IsLeapYear() const { return LeapYear(FYear); }

  /// The local date and time AValue (days since 1899-12-30) to the millisecond.
  void SetFromTDateTime(TDateTime AValue);
  /// Each sets its value and carries or borrows what lies beyond its range (SetDay(0) is
  /// the last day of the year before, SetSecond(86400) the first second of the next day).
  void SetYear(int32_t AValue);
  void SetDay(int32_t AValue);
  void SetSecond(int32_t AValue);
  void SetMillisecond(int32_t AValue);

  /// Moving by months or years keeps the day of the month where the new month has it, else
  /// takes its last day (January 31 plus one month is February 28 or 29).
  void AddYears(uint32_t ACount);
  void AddMonths(uint32_t ACount);
  void AddWeeks(uint32_t ACount);
  void AddDays(uint32_t ACount);
  void AddHours(uint32_t ACount);
  void AddMinutes(uint32_t ACount);
  void AddSeconds(uint32_t ACount);
  void AddMilliseconds(uint32_t ACount);
  void SubtractYears(uint32_t ACount);
  void SubtractMonths(uint32_t ACount);
  void SubtractWeeks(uint32_t ACount);
  void SubtractDays(uint32_t ACount);
  void SubtractHours(uint32_t ACount);
  void SubtractMinutes(uint32_t ACount);
  void SubtractSeconds(uint32_t ACount);
  void SubtractMilliseconds(uint32_t ACount);

  /// 1 to 31.
  int GetDayOfMonth() const;
  /// 1 (Monday) to 7 (Sunday).
  int GetDayOfWeek() const;
  /// The ISO 8601 week, 1 to 53 (the first days of January may belong to the last week of
  /// the year before, the last days of December to week 1 of the next).
  int GetWeekOFYear() const;
  /// 1 to 12.
  int GetMonthOFYear() const;
  /// The day in 1000 beats of 86.4 seconds each, 0 to 999.
  int GetBeatOFDay() const;
  /// 0 to 1439.
  int GetMinuteOFDay() const;
  /// 1 to 12 (midnight and noon are 12).
  int GetHourOf12Day() const;
  /// 0 to 23.
  int GetHourOf24Day() const;
  /// 0 to 59.
  int GetMinuteOfHour() const;
  /// Before noon.
  bool GetIsMorning() const;
  /// "Monday" ... "Sunday", "Mon" ... "Sun"; "January" ... "December", "Jan" ... "Dec".
  std::string GetDayOfWeekName() const;
  std::string GetDayOfWeekShortName() const;
  std::string GetMonthName() const;
  std::string GetMonthShortName() const;
  /// "Sat, 01 Jan 2000 00:00:01 +0000": the stamp as an RFC 822 date (the stamp has no time
  /// zone of its own). The name keeps the spelling of the designed call.
  std::string GetAsRFC882() const;
  /// "2000-01-01T00:00:01", "2000-001T00:00:01", "1999-W52-6T00:00:01". Years outside 0 to
  /// 9999 are written with their sign and at least four digits ("-0044", "+12000").
  std::string GetAsISO8601Calendar() const;
  std::string GetAsISO8601Ordinal() const;
  std::string GetAsISO8601Week() const;
  /// The seconds of the stamp's year: 31536000, or 31622400 in a leap year.
  int32_t GetSecondsInYear() const;

  static bool LeapYear(int64_t AYear);

private:
  // Brings every value back into its range, carrying from the millisecond up.
  void Normalize(int64_t AYear, int64_t ADay, int64_t ASecond, int64_t AMillisecond);
  // The stamp's date as days since 1970-01-01 (may be negative).
  int64_t DayNumber() const;
  void SetDayNumber(int64_t ADays);
  void AddMonthsSigned(int64_t AMonths);
  void AddMillisecondsSigned(int64_t AMilliseconds);
  void MonthAndDay(int& AMonth, int& ADayOfMonth) const;
  std::string TimeText() const;

  int32_t FYear = 1;
  int32_t FDay = 1;
  int32_t FSecond = 0;
  int32_t FMillisecond = 0;
};

} // namespace vorn
