#pragma once
// The runtime layer's system utilities: the platform exception root, Format with
// `%s`/`%d` patterns, byte-string helpers, date-times as day counts, and file helpers.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorn {

/// The platform's exception root. Every exception the library and the runtime layer raise
/// derives from it; it carries its message and nothing else.
class Exception : public std::exception {
public:
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string AMessage) { FMessage = std::move(AMessage); }

private:
  std::string FMessage;
};

/// A text that does not convert to a number or date, or a Format argument of the wrong kind.
class EConvertError : public Exception { using Exception::Exception; };
/// A file that cannot be opened or created.
class EFOpenError : public Exception { using Exception::Exception; };
/// Reading or writing a file or stream failed.
class EInOutError : public Exception { using Exception::Exception; };
class EReadError : public EInOutError { using EInOutError::EInOutError; };
class EWriteError : public EInOutError { using EInOutError::EInOutError; };
/// An index outside a list, or a duplicate refused by a sorted list.
class EListError : public Exception { using Exception::Exception; };
class EStringListError : public EListError { using EListError::EListError; };

/// One argument of Format: an integer, a floating-point number or a text.
class TVarRec {
public:
  TVarRec(int v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(long v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(long long v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(unsigned v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(unsigned long v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(unsigned long long v) : FValue(static_cast<int64_t>(v)) {}
  TVarRec(double v) : FValue(v) {}
  TVarRec(char v) : FValue(std::string(1, v)) {}
  TVarRec(const char* v) : FValue(std::string(v ? v : "")) {}
  TVarRec(std::string v) : FValue(std::move(v)) {}
  TVarRec(std::string_view v) : FValue(std::string(v)) {}

  bool IsInteger() const { return std::holds_alternative<int64_t>(FValue); }
  bool IsFloat() const { return std::holds_alternative<double>(FValue); }
  bool IsText() const { return std::holds_alternative<std::string>(FValue); }
  int64_t AsInteger() const { return std::get<int64_t>(FValue); }
  double AsFloat() const { return std::get<double>(FValue); }
  const std::string& AsText() const { return std::get<std::string>(FValue); }

private:
  std::variant<int64_t, double, std::string> FValue;
};

using TVarRecs = std::initializer_list<TVarRec>;

/// Formats APattern with AArgs: `%s` (text), `%d` (integer), `%u`, `%x`/`%X` (hexadecimal),
/// `%f`, `%e`, `%g`, `%n` (floating point), `%%`, with optional index `%1:s`, `-` for
/// left alignment, a width and a precision (`*` takes them from the arguments).
/// Arguments the pattern does not use are ignored; a missing argument or one of the wrong
/// kind raises EConvertError. `%x` prints capitals, and a negative value that fits 32 bits
/// as the 32-bit integer it was ("FFFFFFFF" for -1).
std::string Format(std::string_view APattern, TVarRecs AArgs);
std::string Format(std::string_view APattern, const std::vector<TVarRec>& AArgs);

// --- byte-string helpers (ASCII case rules: one byte is one character) ---
std::string IntToStr(int64_t AValue);
std::string IntToHex(uint64_t AValue, int ADigits);
/// Strict conversion: optional blanks, sign, decimal digits or `$`/`0x` hexadecimal;
/// anything else raises EConvertError "'%s' is not a valid integer value".
int64_t StrToInt64(std::string_view AText);
int StrToInt(std::string_view AText);
int StrToIntDef(std::string_view AText, int ADefault);
int64_t StrToInt64Def(std::string_view AText, int64_t ADefault);
bool TryStrToInt(std::string_view AText, int& AValue);
bool TryStrToInt64(std::string_view AText, int64_t& AValue);
/// Floating point with '.' as the decimal separator; raises EConvertError.
double StrToFloat(std::string_view AText);
bool TryStrToFloat(std::string_view AText, double& AValue);
std::string FloatToStr(double AValue);

std::string UpperCase(std::string_view AText);
std::string LowerCase(std::string_view AText);
/// Trim removes control characters and blanks (bytes up to 32) from both ends.
std::string Trim(std::string_view AText);
std::string TrimLeft(std::string_view AText);
std::string TrimRight(std::string_view AText);
bool SameText(std::string_view A, std::string_view B);
/// Compares ignoring ASCII case: negative, 0 or positive.
int CompareText(std::string_view A, std::string_view B);
int CompareStr(std::string_view A, std::string_view B);
/// 1-based position of ASub in AText, 0 when absent (an empty ASub is never found).
int Pos(std::string_view ASub, std::string_view AText, int AOffset = 1);
/// 1-based copy of at most ACount bytes from AIndex, clamped like the platform's Copy.
std::string Copy(std::string_view AText, int AIndex, int ACount);
/// Replaces every (or the first) occurrence; AIgnoreCase compares ignoring ASCII case.
std::string StringReplace(std::string_view AText, std::string_view AOld, std::string_view ANew,
                          bool AAll = true, bool AIgnoreCase = false);
std::string QuotedStr(std::string_view AText, char AQuote = '\'');
/// Removes one pair of surrounding AQuote characters and undoubles the inner ones.
std::string DequotedStr(std::string_view AText, char AQuote = '"');
bool StartsText(std::string_view ASub, std::string_view AText);
bool EndsText(std::string_view ASub, std::string_view AText);

// --- date-time: days since 1899-12-30, the fraction is the time of day ---
using TDateTime = double;
constexpr double MSecsPerDay = 86400000.0;
constexpr double SecsPerDay = 86400.0;
/// Days from 0001-01-01 to 1899-12-30, for conversions with the proleptic calendar.
constexpr int DateDelta = 693594;
constexpr double UnixDateDelta = 25569.0;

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
void DecodeDateTime(TDateTime AValue, int& AYear, int& AMonth, int& ADay,
                    int& AHour, int& AMin, int& ASec, int& AMSec);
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

// --- files and folders (the separator is "/") ---
constexpr char PathDelim = '/';
bool FileExists(const std::string& AFileName);
bool DirectoryExists(const std::string& ADir);
bool ForceDirectories(const std::string& ADir);
bool DeleteFile(const std::string& AFileName);
std::string ExtractFilePath(std::string_view AFileName);
std::string ExtractFileDir(std::string_view AFileName);
std::string ExtractFileName(std::string_view AFileName);
std::string ExtractFileExt(std::string_view AFileName);
std::string ChangeFileExt(std::string_view AFileName, std::string_view AExt);
std::string IncludeTrailingPathDelimiter(std::string_view ADir);
std::string ExcludeTrailingPathDelimiter(std::string_view ADir);
/// Absolute, with "." and ".." removed; symbolic links are not followed.
std::string ExpandFileName(std::string_view AFileName);
/// Folder of the running program, ending with "/".
std::string ProgramFolder();
/// The user's configuration folder ($XDG_CONFIG_HOME or ~/.config), ending with "/".
std::string UserConfigFolder();

/// Reads a whole file into a byte string; raises EFOpenError when it cannot be opened.
std::string ReadFileBytes(const std::string& AFileName);

} // namespace vorn
