/*
 * Provides the runtime layer's free functions for number and text conversion, formatting, dates,
 * paths and files; they hold no state of their own between calls. Number parsing and date encoding
 * sit in Try functions that return false on bad input, and the plain versions wrap them to raise
 * EConvertError or return a default. A date-time is a double whose whole part counts days and
 * whose fraction is the time of day, also for negative values. Decoding goes through SplitDateTime
 * and DecodeDateTime, and FormatDateTime builds its text from those parts. Letter case is folded
 * for ASCII only.
 */
#include "vornlib/rtl/VrSysUtils.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace vorn {

namespace {

char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

[[noreturn]] void FormatError(std::string_view APattern) {
  throw EConvertError("Format '" + std::string(APattern) + "' invalid or incompatible with argument");
}

std::string Pad(std::string AText, int AWidth, bool ALeft) {
  if (AWidth > 0 && static_cast<int>(AText.size()) < AWidth) {
    std::string fill(static_cast<size_t>(AWidth) - AText.size(), ' ');
    AText = ALeft ? AText + fill : fill + AText;
  }
  return AText;
}

// A negative APrec picks the default for the type. The cap of 100 keeps the longest result, a
// double near 1e308 with 309 digits before the point, inside the 512 bytes of buf.
std::string FormatFloatSpec(char AType, int APrec, double AValue) {
  char buf[512];
  switch (AType) {
    case 'f':
      std::snprintf(buf, sizeof buf, "%.*f", APrec < 0 ? 2 : std::min(APrec, 100), AValue);
      return buf;
    case 'e':
      std::snprintf(buf, sizeof buf, "%.*E", APrec < 0 ? 14 : std::min(APrec, 100), AValue);
      return buf;
    case 'n': {
      std::snprintf(buf, sizeof buf, "%.*f", APrec < 0 ? 2 : std::min(APrec, 100), AValue);
      std::string s = buf;
      size_t start = (s[0] == '-') ? 1 : 0;
      size_t dot = s.find('.');
      size_t intEnd = dot == std::string::npos ? s.size() : dot;
      // Works leftwards from the end of the integer part, so positions still to visit do not shift
      // as commas go in. 1234567.00 has intEnd 7: commas go in at 4 and then at 1, giving
      // 1,234,567.00. The start offset keeps a comma from following the minus sign.
      for (size_t i = intEnd; i > start + 3; i -= 3) s.insert(i - 3, ",");
      return s;
    }
    default: // g
      std::snprintf(buf, sizeof buf, "%.*G", APrec < 0 ? 15 : std::min(APrec, 100), AValue);
      return buf;
  }
}

} // namespace

std::string Format(std::string_view APattern, TVarRecs AArgs) {
  return Format(APattern, std::vector<TVarRec>(AArgs));
}

// Copies literal text in runs and replaces each % item with one argument. Arguments are taken in
// order through argIndex, and an explicit index moves it, so %1:s %s uses arguments 1 and 2. A
// missing argument, one of the wrong kind or an unknown type raises EConvertError; surplus
// arguments are ignored.
std::string Format(std::string_view APattern, const std::vector<TVarRec>& AArgs) {
  std::string out;
  out.reserve(APattern.size() + 16);
  size_t argIndex = 0;
  size_t i = 0;
  const size_t n = APattern.size();
  auto nextArg = [&]() -> const TVarRec& {
    if (argIndex >= AArgs.size()) FormatError(APattern);
    return AArgs[argIndex++];
  };
  // Reads digits, or a * that takes its value from the next argument. Returns false with AValue
  // untouched when neither is there, so callers can set their default first.
  auto readNumber = [&](int& AValue) -> bool {
    if (i < n && APattern[i] == '*') {
      const TVarRec& a = nextArg();
      if (!a.IsInteger()) FormatError(APattern);
      AValue = static_cast<int>(a.AsInteger());
      ++i;
      return true;
    }
    if (i >= n || APattern[i] < '0' || APattern[i] > '9') return false;
    int v = 0;
    while (i < n && APattern[i] >= '0' && APattern[i] <= '9') {
      // The cap stops a long run of digits from overflowing int.
      v = std::min(v * 10 + (APattern[i] - '0'), 100000);
      ++i;
    }
    AValue = v;
    return true;
  };
  while (i < n) {
    char c = APattern[i];
    if (c != '%') {
      size_t next = APattern.find('%', i);
      if (next == std::string_view::npos) next = n;
      out.append(APattern.substr(i, next - i));
      i = next;
      continue;
    }
    ++i;
    if (i < n && APattern[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // [index:][-][width][.prec]type
    // What looked like an index may be the width: then neither its text nor a `*`
    // argument it took is used up.
    size_t save = i;
    size_t saveArg = argIndex;
    int number = 0;
    if (readNumber(number) && i < n && APattern[i] == ':') {
      if (number < 0) FormatError(APattern);
      argIndex = static_cast<size_t>(number);
      ++i;
    } else {
      i = save;
      argIndex = saveArg;
    }
    bool left = false;
    if (i < n && APattern[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    readNumber(width);
    int prec = -1;
    if (i < n && APattern[i] == '.') {
      ++i;
      // A point without digits means precision 0, which differs from no point at all, kept as -1.
      prec = 0;
      readNumber(prec);
    }
    if (i >= n) FormatError(APattern);
    char type = ToLowerAscii(APattern[i]);
    ++i;
    const TVarRec& arg = nextArg();
    std::string piece;
    switch (type) {
      case 'd':
      case 'u': {
        if (!arg.IsInteger()) FormatError(APattern);
        int64_t v = arg.AsInteger();
        // A negative value is read as its low 32 bits, so -1 prints as 4294967295.
        if (type == 'u' && v < 0) v = static_cast<int64_t>(static_cast<uint32_t>(v));
        // The sign is taken off in unsigned arithmetic because the lowest int64_t has no positive
        // counterpart.
        std::string digits = std::to_string(v < 0 ? -static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
        if (prec > 0 && static_cast<int>(digits.size()) < prec)
          digits.insert(0, static_cast<size_t>(prec) - digits.size(), '0');
        piece = (v < 0 ? "-" : "") + digits;
        break;
      }
      case 'x': {
        if (!arg.IsInteger()) FormatError(APattern);
        // The platform prints hexadecimal in capitals for %x and %X alike, and a negative
        // value that fits 32 bits as the 32-bit integer it was.
        int64_t v = arg.AsInteger();
        uint64_t bits = (v < 0 && v >= INT32_MIN) ? static_cast<uint32_t>(v) : static_cast<uint64_t>(v);
        piece = IntToHex(bits, prec > 0 ? prec : 1);
        break;
      }
      case 's':
        if (!arg.IsText()) FormatError(APattern);
        piece = arg.AsText();
        if (prec >= 0 && static_cast<int>(piece.size()) > prec) piece.resize(static_cast<size_t>(prec));
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'n':
        if (arg.IsFloat())
          piece = FormatFloatSpec(type, prec, arg.AsFloat());
        else if (arg.IsInteger())
          piece = FormatFloatSpec(type, prec, static_cast<double>(arg.AsInteger()));
        else
          FormatError(APattern);
        break;
      default:
        FormatError(APattern);
    }
    out += Pad(std::move(piece), width, left);
  }
  return out;
}

std::string IntToStr(int64_t AValue) { return std::to_string(AValue); }

// Takes the low four bits each round and puts their digit in front. The body runs before the test,
// so 0 still gives one digit. ADigits is a minimum: 255 with 4 digits gives 00FF, and longer
// values are not cut.
std::string IntToHex(uint64_t AValue, int ADigits) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), digits[AValue & 15]);
    AValue >>= 4;
  } while (AValue != 0);
  if (static_cast<int>(s.size()) < ADigits) s.insert(0, static_cast<size_t>(ADigits) - s.size(), '0');
  return s;
}

// Accepts leading spaces, one sign, then decimal digits, or hexadecimal ones after $ or 0x, so
// -$1F gives -31. Text without digits, trailing characters, even blanks, or a value out of range
// give false and leave AValue untouched.
bool TryStrToInt64(std::string_view AText, int64_t& AValue) {
  size_t i = 0, n = AText.size();
  while (i < n && AText[i] == ' ') ++i;
  bool neg = false;
  if (i < n && (AText[i] == '-' || AText[i] == '+')) {
    neg = AText[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && AText[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < n && AText[i] == '0' && (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= n) return false;
  uint64_t v = 0;
  // A negative number may go one further than a positive one, as the range of int64_t does.
  const uint64_t limit = neg ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
  for (; i < n; ++i) {
    char c = AText[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    // Tests before multiplying whether the new digit would pass the limit, so v itself never
    // overflows. With the positive limit, v = 922337203685477580 accepts a last digit of 7 and
    // refuses 8.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  AValue = neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
  return true;
}

bool TryStrToInt(std::string_view AText, int& AValue) {
  int64_t v;
  if (!TryStrToInt64(AText, v) || v < INT_MIN || v > INT_MAX) return false;
  AValue = static_cast<int>(v);
  return true;
}

int64_t StrToInt64(std::string_view AText) {
  int64_t v;
  if (!TryStrToInt64(AText, v))
    throw EConvertError("'" + std::string(AText) + "' is not a valid integer value");
  return v;
}

int StrToInt(std::string_view AText) {
  int v;
  if (!TryStrToInt(AText, v))
    throw EConvertError("'" + std::string(AText) + "' is not a valid integer value");
  return v;
}

int StrToIntDef(std::string_view AText, int ADefault) {
  int v;
  return TryStrToInt(AText, v) ? v : ADefault;
}

int64_t StrToInt64Def(std::string_view AText, int64_t ADefault) {
  int64_t v;
  return TryStrToInt64(AText, v) ? v : ADefault;
}

bool TryStrToFloat(std::string_view AText, double& AValue) {
  std::string s = Trim(AText);
  if (s.empty()) return false;
  const char* begin = s.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(begin, &end);
  // strtod stops at the first character it cannot use, so an end short of the text means something
  // follows the number. ERANGE reports a value too large or too small for a double; errno was
  // cleared above because strtod does not reset it.
  if (end != begin + s.size() || errno == ERANGE) return false;
  // strtod also accepts "inf", "nan" and hexadecimal floats, which the platform does not.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  AValue = v;
  return true;
}

double StrToFloat(std::string_view AText) {
  double v;
  if (!TryStrToFloat(AText, v))
    throw EConvertError("'" + std::string(AText) + "' is not a valid floating point value");
  return v;
}

// Fifteen significant digits hide binary rounding, so 0.1 + 0.2 gives 0.3, but they do not restore
// every double exactly.
std::string FloatToStr(double AValue) { return FormatFloatSpec('g', 15, AValue); }

std::string UpperCase(std::string_view AText) {
  std::string s(AText);
  for (char& c : s) c = ToUpperAscii(c);
  return s;
}

std::string LowerCase(std::string_view AText) {
  std::string s(AText);
  for (char& c : s) c = ToLowerAscii(c);
  return s;
}

// Every byte up to the space counts as blank, control characters included. The unsigned cast keeps
// bytes from 128 up, such as those of UTF-8 letters, from looking negative and being cut.
std::string Trim(std::string_view AText) {
  size_t b = 0, e = AText.size();
  while (b < e && static_cast<unsigned char>(AText[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(AText[e - 1]) <= ' ') --e;
  return std::string(AText.substr(b, e - b));
}

std::string TrimLeft(std::string_view AText) {
  size_t b = 0;
  while (b < AText.size() && static_cast<unsigned char>(AText[b]) <= ' ') ++b;
  return std::string(AText.substr(b));
}

std::string TrimRight(std::string_view AText) {
  size_t e = AText.size();
  while (e > 0 && static_cast<unsigned char>(AText[e - 1]) <= ' ') --e;
  return std::string(AText.substr(0, e));
}

// Folds letters to capitals, so an underscore sorts after them. The first differing byte decides;
// without one, the shorter text comes first. Callers should use only the sign of the result.
int CompareText(std::string_view A, std::string_view B) {
  size_t n = std::min(A.size(), B.size());
  for (size_t i = 0; i < n; ++i) {
    int a = static_cast<unsigned char>(ToUpperAscii(A[i]));
    int b = static_cast<unsigned char>(ToUpperAscii(B[i]));
    if (a != b) return a - b;
  }
  return static_cast<int>(A.size()) - static_cast<int>(B.size());
}

int CompareStr(std::string_view A, std::string_view B) {
  int r = A.compare(B);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool SameText(std::string_view A, std::string_view B) {
  return A.size() == B.size() && CompareText(A, B) == 0;
}

// Positions count from 1, and 0 means not found, which an empty ASub or an offset outside the text
// also gives. Looking for b in abcb from offset 3 starts at index 2 and returns 4.
int Pos(std::string_view ASub, std::string_view AText, int AOffset) {
  if (ASub.empty() || AOffset < 1 || static_cast<size_t>(AOffset) > AText.size()) return 0;
  size_t p = AText.find(ASub, static_cast<size_t>(AOffset - 1));
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

// AIndex counts from 1, and a lower one is raised to 1 without shortening ACount. ACount may run
// past the end, where substr stops.
std::string Copy(std::string_view AText, int AIndex, int ACount) {
  if (AIndex < 1) AIndex = 1;
  if (ACount <= 0 || static_cast<size_t>(AIndex) > AText.size()) return {};
  return std::string(AText.substr(static_cast<size_t>(AIndex - 1), static_cast<size_t>(ACount)));
}

std::string StringReplace(std::string_view AText, std::string_view AOld, std::string_view ANew,
                          bool AAll, bool AIgnoreCase) {
  if (AOld.empty()) return std::string(AText);
  // The search runs on a folded copy while the output is cut from AText, which works because ASCII
  // folding keeps every position.
  std::string hay = AIgnoreCase ? UpperCase(AText) : std::string(AText);
  std::string needle = AIgnoreCase ? UpperCase(AOld) : std::string(AOld);
  std::string out;
  size_t i = 0;
  while (true) {
    size_t p = hay.find(needle, i);
    if (p == std::string::npos) break;
    out.append(AText.substr(i, p - i));
    out.append(ANew);
    // The search goes on behind the match, so inserted text is not searched and matches do not
    // overlap: replacing aa with b in aaa gives ba.
    i = p + AOld.size();
    if (!AAll) break;
  }
  out.append(AText.substr(i));
  return out;
}

std::string QuotedStr(std::string_view AText, char AQuote) {
  std::string s(1, AQuote);
  for (char c : AText) {
    s += c;
    if (c == AQuote) s += c;
  }
  s += AQuote;
  return s;
}

std::string DequotedStr(std::string_view AText, char AQuote) {
  if (AText.size() < 2 || AText.front() != AQuote || AText.back() != AQuote) return std::string(AText);
  std::string s;
  for (size_t i = 1; i + 1 < AText.size(); ++i) {
    s += AText[i];
    // Of a doubled quote the first is kept and the second skipped; the i + 2 test keeps the
    // closing quote from counting as the second of a pair.
    if (AText[i] == AQuote && i + 2 < AText.size() && AText[i + 1] == AQuote) ++i;
  }
  return s;
}

bool StartsText(std::string_view ASub, std::string_view AText) {
  return AText.size() >= ASub.size() && SameText(AText.substr(0, ASub.size()), ASub);
}

bool EndsText(std::string_view ASub, std::string_view AText) {
  return AText.size() >= ASub.size() && SameText(AText.substr(AText.size() - ASub.size()), ASub);
}

// --- date-time ---

namespace {
const int kMonthDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                               {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
const char* const kShortMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Days from 0001-01-01 (day 1) to 9999-12-31.
constexpr int64_t kLastDay = 3652059;

// Splits a date-time into its day, counted from 0001-01-01 as day 1, and the milliseconds
// into that day, rounded as the platform rounds them. Negative date-times count days
// backwards with a positive time of day. False for values no calendar arithmetic can hold.
bool SplitDateTime(TDateTime AValue, int64_t& ADay, int64_t& AMSecs) {
  // NaN and infinities have no integer value, and the bound keeps the millisecond count far inside
  // int64_t.
  if (!std::isfinite(AValue) || std::fabs(AValue) > 1e9) return false;
  // Rounding comes before the split, so a time within half a millisecond of the next whole day
  // carries into the day count instead of showing as 24:00. For -1.25 the parts are one day back
  // and 6 hours.
  int64_t ms = std::llround(std::fabs(AValue) * MSecsPerDay);
  int64_t wholeDays = ms / 86400000;
  AMSecs = ms % 86400000;
  ADay = (AValue < 0 ? -wholeDays : wholeDays) + DateDelta;
  return true;
}
} // namespace

bool IsLeapYear(int AYear) { return (AYear % 4 == 0) && (AYear % 100 != 0 || AYear % 400 == 0); }

int DaysInMonth(int AYear, int AMonth) {
  if (AMonth < 1 || AMonth > 12) return 0;
  return kMonthDays[IsLeapYear(AYear) ? 1 : 0][AMonth - 1];
}

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& ADate) {
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12) return false;
  if (ADay < 1 || ADay > DaysInMonth(AYear, AMonth)) return false;
  int days = ADay;
  for (int m = 1; m < AMonth; ++m) days += DaysInMonth(AYear, m);
  int64_t y = AYear - 1;
  // The full years before AYear give 365 days each plus their leap days. For 2024-03-01 days is 1
  // + 31 + 29 = 61, and the sum 738395 + 505 - 20 + 5 + 61 = 738946 counts from 0001-01-01 as day
  // 1; subtracting DateDelta moves it to the date-time scale.
  ADate = static_cast<double>(y * 365 + y / 4 - y / 100 + y / 400 + days - DateDelta);
  return true;
}

bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& ATime) {
  if (AHour < 0 || AHour > 23 || AMin < 0 || AMin > 59 || ASec < 0 || ASec > 59 || AMSec < 0 || AMSec > 999)
    return false;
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
  // Below zero the time is still counted away from zero, so it is subtracted: day -1 at 6:00 is
  // -1.25, which SplitDateTime takes apart the same way.
  return d >= 0 ? d + t : d - t;
}

void DecodeDateTime(TDateTime AValue, int& AYear, int& AMonth, int& ADay, int& AHour, int& AMin, int& ASec,
                    int& AMSec) {
  AYear = AMonth = ADay = AHour = AMin = ASec = AMSec = 0;
  int64_t days, timePart;
  // Outside the years 1 to 9999 every part is 0.
  if (!SplitDateTime(AValue, days, timePart) || days < 1 || days > kLastDay) return;
  {
    // The count must start at 0 for the divisions below, which peel off whole cycles of 400, 100,
    // 4 and 1 years.
    int64_t d = days - 1;
    int64_t y = 1;
    int64_t n400 = d / 146097; d %= 146097;
    int64_t n100 = d / 36524; d %= 36524;
    // The last day of a 400-year cycle divides out as a fifth century and is put back into the
    // fourth. For 0400-12-31 d is 146096, so n100 becomes 3 and d 36524; then n4 is 24, and n1 is
    // corrected likewise from 4 to 3, leaving d = 365, December 31 of a leap year.
    if (n100 == 4) { n100 = 3; d += 36524; }
    int64_t n4 = d / 1461; d %= 1461;
    int64_t n1 = d / 365; d %= 365;
    if (n1 == 4) { n1 = 3; d += 365; }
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
  DecodeDateTime(ATime, y, mo, d, AHour, AMin, ASec, AMSec);
}

// Returns 1 for Sunday to 7 for Saturday, one more than the index into kShortDays. Adding 7 before
// the second remainder keeps days before year 1 in range. A value that cannot be split gives 1.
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
  // tm_year counts from 1900 and tm_mon from 0. A leap second can give tm_sec 60, which EncodeTime
  // would refuse, so it is held at 59.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), static_cast<int>(tv.tv_usec / 1000));
}

TDateTime Date() { return std::floor(Now()); }
// For -1.25 DateOf gives -1 and TimeOf 0.25, in line with how SplitDateTime reads negative values.
TDateTime DateOf(TDateTime AValue) { return std::trunc(AValue); }
TDateTime TimeOf(TDateTime AValue) { return std::fabs(AValue - std::trunc(AValue)); }
TDateTime UnixToDateTime(int64_t ASeconds) { return static_cast<double>(ASeconds) / SecsPerDay + UnixDateDelta; }
int64_t DateTimeToUnix(TDateTime AValue) {
  return static_cast<int64_t>(std::llround((AValue - UnixDateDelta) * SecsPerDay));
}

// Walks the pattern token by token: a run of one letter, in either case, is a token whose length
// picks the form. Five or more d, and the letters t and c, call this function again with a fixed
// pattern; those patterns hold no such token, so the recursion ends there.
std::string FormatDateTime(std::string_view AFormat, TDateTime AValue) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(AValue, y, mo, d, h, mi, s, ms);
  int dow = DayOfWeek(AValue) - 1;
  // Names of a value outside the calendar are empty.
  auto name = [&](const char* const* ATable, int AIndex) { return y == 0 ? "" : ATable[AIndex]; };
  bool ampm = false;
  {
    // Settled before the loop, because an hour can come before the AM/PM mark that switches it to
    // twelve hours.
    std::string up = UpperCase(AFormat);
    ampm = up.find("AM/PM") != std::string::npos || up.find("A/P") != std::string::npos;
  }
  auto two = [](int v) { char b[16]; std::snprintf(b, sizeof b, "%02d", v); return std::string(b); };
  std::string out;
  size_t i = 0, n = AFormat.size();
  // Whether the last letter token was an hour: "m" then means minutes, also in "hh:mm".
  bool lastWasHour = false;
  auto count = [&](char c) {
    size_t k = i;
    while (k < n && ToLowerAscii(AFormat[k]) == c) ++k;
    return k - i;
  };
  while (i < n) {
    char c = AFormat[i];
    char lc = ToLowerAscii(c);
    if (c == '"' || c == '\'') {
      size_t e = AFormat.find(c, i + 1);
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
      // In hh:mm the m follows an hour and prints minutes; three or more letters give the month
      // name even there.
      if (lastWasHour && k <= 2) {
        out += k == 2 ? two(mi) : std::to_string(mi);
      } else if (k >= 4) out += name(kLongMonths, mo - 1);
      else if (k == 3) out += name(kShortMonths, mo - 1);
      else out += k == 2 ? two(mo) : std::to_string(mo);
      i += k;
    } else if (lc == 'd') {
      size_t k = count('d');
      if (k >= 6) out += FormatDateTime("dddd, mmmm d, yyyy", AValue);
      else if (k == 5) out += FormatDateTime("m/d/yyyy", AValue);
      else if (k == 4) out += name(kLongDays, dow);
      else if (k == 3) out += name(kShortDays, dow);
      else out += k == 2 ? two(d) : std::to_string(d);
      i += k;
    } else if (lc == 'h') {
      size_t k = count('h');
      int hh = h;
      // Hours 0 and 12 both show as 12, and 13 as 1.
      if (ampm) { hh = h % 12; if (hh == 0) hh = 12; }
      out += k >= 2 ? two(hh) : std::to_string(hh);
      i += k;
      lastWasHour = true;
      // Skips the reset at the end of the loop, so the flag lasts through a separator such as a
      // colon.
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
      if (k >= 3) std::snprintf(b, sizeof b, "%03d", ms); else std::snprintf(b, sizeof b, "%d", ms);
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

std::string DateToStr(TDateTime AValue) { return FormatDateTime("yyyy-mm-dd", AValue); }
std::string TimeToStr(TDateTime AValue) { return FormatDateTime("hh:nn:ss", AValue); }
std::string DateTimeToStr(TDateTime AValue) { return FormatDateTime("yyyy-mm-dd hh:nn:ss", AValue); }

// --- files ---

bool FileExists(const std::string& AFileName) {
  // stat follows symbolic links, so a link whose target is missing gives false. Anything but a
  // directory counts as a file here, devices too.
  struct stat st;
  return ::stat(AFileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& ADir) {
  struct stat st;
  return ::stat(ADir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates missing parents first by calling itself on the directory above, until one exists or a
// relative path has no parent left. An existing directory gives true at once, an empty name false.
bool ForceDirectories(const std::string& ADir) {
  std::string dir = ExcludeTrailingPathDelimiter(ADir);
  if (dir.empty() || DirectoryExists(dir)) return !dir.empty() || ADir == "/";
  std::string parent = ExtractFileDir(dir);
  if (!parent.empty() && parent != dir && !ForceDirectories(parent)) return false;
  // Another process may create the directory between the check and mkdir; EEXIST then counts as
  // success if a directory is there.
  return ::mkdir(dir.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(dir));
}

bool DeleteFile(const std::string& AFileName) { return ::unlink(AFileName.c_str()) == 0; }

std::string ExtractFilePath(std::string_view AFileName) {
  size_t p = AFileName.rfind(PathDelim);
  return p == std::string_view::npos ? std::string() : std::string(AFileName.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view AFileName) {
  size_t p = AFileName.rfind(PathDelim);
  if (p == std::string_view::npos) return {};
  if (p == 0) return "/";
  return std::string(AFileName.substr(0, p));
}

std::string ExtractFileName(std::string_view AFileName) {
  size_t p = AFileName.rfind(PathDelim);
  return std::string(p == std::string_view::npos ? AFileName : AFileName.substr(p + 1));
}

std::string ExtractFileExt(std::string_view AFileName) {
  size_t slash = AFileName.rfind(PathDelim);
  size_t dot = AFileName.rfind('.');
  // A dot before the last delimiter belongs to a directory name: a.d/file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(AFileName.substr(dot));
}

// AExt must bring its own dot, as the old extension is cut off together with its dot; an empty
// AExt just removes it.
std::string ChangeFileExt(std::string_view AFileName, std::string_view AExt) {
  std::string ext = ExtractFileExt(AFileName);
  return std::string(AFileName.substr(0, AFileName.size() - ext.size())) + std::string(AExt);
}

std::string IncludeTrailingPathDelimiter(std::string_view ADir) {
  std::string s(ADir);
  if (s.empty() || s.back() != PathDelim) s += PathDelim;
  return s;
}

std::string ExcludeTrailingPathDelimiter(std::string_view ADir) {
  std::string s(ADir);
  while (s.size() > 1 && s.back() == PathDelim) s.pop_back();
  return s;
}

// Apart from getcwd this works on the text alone: links are not followed and the path need not
// exist. In /a/./b/../c/ the single dot is dropped and the double one takes b away, giving /a/c/.
// A double dot at the root is ignored, and a trailing delimiter is kept.
std::string ExpandFileName(std::string_view AFileName) {
  std::string path(AFileName);
  if (path.empty() || path[0] != PathDelim) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) path = IncludeTrailingPathDelimiter(buf) + path;
  }
  std::vector<std::string> parts;
  std::stringstream ss(path);
  std::string part;
  while (std::getline(ss, part, PathDelim)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  if (out.empty()) out = "/";
  if (path.size() > 1 && path.back() == PathDelim && out != "/") out += "/";
  return out;
}

std::string ProgramFolder() {
  char buf[4096];
  // readlink adds no terminator, so one byte of buf is held back for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  buf[n] = 0;
  return ExtractFilePath(buf);
}

std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path is accepted; otherwise the folder is .config under HOME, or under /tmp
  // when HOME is missing or empty.
  if (xdg && *xdg == '/') return IncludeTrailingPathDelimiter(xdg);
  const char* home = std::getenv("HOME");
  return IncludeTrailingPathDelimiter(std::string(home && *home ? home : "/tmp") + "/.config");
}

std::string ReadFileBytes(const std::string& AFileName) {
  std::ifstream in(AFileName, std::ios::binary);
  if (!in) throw EFOpenError("Cannot open file \"" + AFileName + "\". " + std::strerror(errno));
  std::ostringstream ss;
  // An empty file makes this insertion set the fail bit of ss, but str() still returns an empty
  // string.
  ss << in.rdbuf();
  return ss.str();
}

} // namespace vorn
