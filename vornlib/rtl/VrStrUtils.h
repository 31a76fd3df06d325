#pragma once
// Byte-string helpers with ASCII case rules (one byte is one character): integer and
// floating-point conversions, case, trimming, comparison, 1-based positions and copies,
// replacing and quoting.

#include <cstdint>
#include <string>
#include <string_view>

#include "vornlib/rtl/VrSysExceptions.h"

namespace vorn {

/// The ASCII upper and lower case of one byte; every other byte stays.
inline char UpCase(char AChar) { return (AChar >= 'a' && AChar <= 'z') ? static_cast<char>(AChar - 32) : AChar; }
inline char LowCase(char AChar) { return (AChar >= 'A' && AChar <= 'Z') ? static_cast<char>(AChar + 32) : AChar; }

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
std::string StringReplace(std::string_view AText, std::string_view AOld, std::string_view ANew, bool AAll = true,
                          bool AIgnoreCase = false);
std::string QuotedStr(std::string_view AText, char AQuote = '\'');
/// Removes one pair of surrounding AQuote characters and undoubles the inner ones.
std::string DequotedStr(std::string_view AText, char AQuote = '"');
bool StartsText(std::string_view ASub, std::string_view AText);
bool EndsText(std::string_view ASub, std::string_view AText);

} // namespace vorn
