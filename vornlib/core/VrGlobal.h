#pragma once
// Free-standing routines the protocol code shares: the tokenizer, text searches, the
// Internet date format with the local time zone offset, URL decoding, the URI split,
// temporary files, and thread and timing helpers. Strings are byte strings; positions are
// 1-based, 0 = not found. Every routine is reentrant.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "vornlib/rtl/VrDateTime.h"
#include "vornlib/rtl/VrFileUtils.h"
#include "vornlib/rtl/VrThreads.h"

namespace vorn {

class TStrings;

/// A time-out of no limit, for every wait that takes milliseconds.
inline constexpr int WaitForever = -2;

// --- text ---

/// The library's tokenizer. Returns the text of AInput before the first ADelim; when
/// ADelete, removes that text and the delimiter from AInput. When ADelim does not occur the
/// result is all of AInput, which ADelete empties.
std::string Fetch(std::string& AInput, std::string_view ADelim = " ", bool ADelete = true);
/// Index (0-based) of the first element equal to AText, -1 when none. Without
/// ACaseSensitive the comparison ignores (ASCII) case.
int FindInTextArray(std::string_view AText, std::initializer_list<std::string_view> AValues,
                    bool ACaseSensitive = false);
int FindInTextArray(std::string_view AText, const std::vector<std::string>& AValues, bool ACaseSensitive = false);
/// True for the digits "0" to "9" only.
inline bool IsNumeric(char AChar) { return AChar >= '0' && AChar <= '9'; }
/// Reads a text of 1 to 9 decimal digits and nothing else (no sign, blank or prefix).
bool TryDecimalDigits(std::string_view AText, int& AValue);
/// Position of the last ASub (ignoring case) that starts at or before AStart (-1 = the end
/// of AText); 0 when none, or when ASub is empty.
int FindLast(std::string_view ASub, std::string_view AText, int AStart = -1);
/// Clears AList and adds the comma-separated items of AText, trimmed, skipping empty ones.
/// A comma after exactly one double quote of the item belongs to the item, so
/// `a, "b, c", d` gives three items (the quotes are kept).
void SplitCommaList(TStrings& AList, std::string_view AText);
/// "+" becomes a blank; "%hh" becomes the byte hh (hexadecimal, 1 to 255); a triple with
/// code 0 or with characters that are not hexadecimal is dropped.
std::string UrlDecode(std::string_view AText);
/// AText with &, <, >, " and ' written as character references.
std::string HTMLEscape(std::string_view AText);
/// Plain byte-wise position of ASub in AText.
int SingleBytePos(std::string_view ASub, std::string_view AText);
/// The position search the tokenizer uses. Texts are single-byte here, so it is SingleBytePos.
inline int TextPos(std::string_view ASub, std::string_view AText) { return SingleBytePos(ASub, AText); }
inline int MinOf(int A, int B) { return A < B ? A : B; }
/// Splits a URI text into protocol, host, path, document, port and fragment, in this order of
/// the outputs; TVrURI::SplitURI (vornlib/core/VrURI.h) is this split. Purely textual: nothing
/// is validated or decoded, backslashes count as "/", the query stays in the document, the
/// path runs through the last "/" after the host part and always starts with "/", and the
/// host part is cut at its first ":", except that a host part starting with "[" is an IPv6
/// literal: the host is the text inside the brackets, the port what follows "]:" ("[::1]:80"
/// gives "::1" and "80"), and a "[" without "]" or with anything but ":" after the "]" gives
/// an empty host and port. Works on its own copy, so an output may be the very
/// string passed as AURI; every output is assigned.
void ParseUrl(std::string AURI, std::string& VProtocol, std::string& VHost, std::string& VPath, std::string& VDocument,
              std::string& VPort, std::string& VFragment);

// --- date and time (TDateTime: days since 1899-12-30; an offset of one hour is 1/24) ---
// The day and month names are DayNames and MonthNames of vornlib/rtl/VrDateTime.h.

/// 1 (Sunday) to 7 (Saturday) for a three-letter name in any case; 0 otherwise.
int DayNameToNumber(std::string_view AName);
/// 1 (January) to 12 for a three-letter name in any case; 0 otherwise.
int MonthNameToNumber(std::string_view AName);
/// The system time zone's offset from UTC at this moment, positive east of UTC.
/// Throws EVrFailedToRetreiveTimeZoneInfo when the zone cannot be read.
TDateTime LocalUtcOffset();
/// "GMT" for 0 when AUseGmt, else a sign and hhmm ("+0100", "-0530", "+0000").
std::string UtcOffsetToText(TDateTime AOffset, bool AUseGmt = false);
/// The offset of a "+hhmm"/"-hhmm" text; 0 for anything else ("GMT", "EST", "").
TDateTime TextToUtcOffset(std::string_view AText);
/// "Fri, 5 Jan 2001 10:20:30 +0100", with the local offset of this moment.
/// Throws EVrFailedToRetreiveTimeZoneInfo.
std::string FormatRfcDateTime(TDateTime ADateTime);
/// Reads "[Day[,]] d Mon yyyy [hh:mm[:ss]] [zone]" and leaves the zone (what follows the
/// time) in AText. A date that does not parse gives 0; never throws.
TDateTime ParseRfcDateTime(std::string& AText);
/// The Internet date of AText converted to local time (0 when it does not parse).
/// Throws EVrFailedToRetreiveTimeZoneInfo when the local zone cannot be read.
TDateTime RfcDateTimeToLocal(std::string_view AText);

// --- files ---

/// The system's temporary folder ($TMPDIR, else "/tmp"), always ending with "/".
std::string TempFolder();
/// TempFolder as computed once at start-up.
const std::string& CachedTempFolder();
/// Creates a new empty file with a unique name starting with "Vorn" in CachedTempFolder
/// and returns its name; the caller deletes the file. Throws EFOpenError when it cannot.
std::string NewTempFileName();
/// The size of the file in bytes. Throws EFOpenError when it cannot be opened.
int64_t FileSizeOf(const std::string& AFileName);

// --- threads and timing ---

bool IsMainThread();
/// True when the calling thread is AThread's system thread.
bool IsCurrentThread(const TThread* AThread);
/// Suspends the calling thread.
void Sleep(uint32_t AMilliseconds);
/// Milliseconds of a monotonic clock; wraps after about 49.7 days. Compare with unsigned
/// subtraction.
uint32_t CurrentTicks();
void ChangeThreadPriority(TThread* AThread, TThreadPriority APriority);
/// 0 simplified Chinese, 1 other Chinese, 2 Japanese, 3 Korean, 4 anything else, from the
/// user's locale (LC_ALL, LC_MESSAGES, LANG, the first that is set).
int SystemLanguageFamily();
/// The same classification for one locale name such as "zh_CN.UTF-8" or "ja_JP".
int LanguageFamilyOfLocale(std::string_view ALocale);

} // namespace vorn
