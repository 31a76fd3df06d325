/*
 * Cuts, searches and converts byte strings, and wraps system calls for the time zone, temporary
 * files, threads and ticks. The parsers work by consuming text: Fetch cuts a piece off the front
 * of a string, and ParseUrl and ParseRfcDateTime call it step by step, so the order of the cuts
 * decides what each piece means. Decimal fields pass through TryDecimalDigits, which accepts a
 * text whole or not at all. Malformed text yields a neutral result such as 0 or an empty string,
 * while an unreadable time zone or file throws. The only state kept here between calls is the
 * cached temporary folder.
 */
#include "vornlib/core/VrGlobal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "vornlib/core/VrException.h"
#include "vornlib/rtl/VrFormat.h"
#include "vornlib/rtl/VrStrUtils.h"
#include "vornlib/rtl/VrStrings.h"

namespace vorn {

namespace {

// v needs no initial value: it is read only after TryDecimalDigits has succeeded and so has set
// it.
int DecimalOr(std::string_view AText, int ADefault) {
  int v;
  return TryDecimalDigits(AText, v) ? v : ADefault;
}

int HexDigit(char AChar) {
  if (AChar >= '0' && AChar <= '9') return AChar - '0';
  if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
  if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
  return -1;
}

// The result is the array index plus 1, which keeps 0 free for no match. Only names of exactly
// three characters can match, so "Sept" gives 0.
template <size_t N>
int NameToNumber(std::string_view AName, const std::array<std::string_view, N>& ANames) {
  if (AName.size() != 3) return 0;
  for (size_t i = 0; i < N; ++i)
    if (SameText(AName, ANames[i])) return static_cast<int>(i) + 1;
  return 0;
}

std::string ComputeTempFolder() {
  const char* dir = std::getenv("TMPDIR");
  // A TMPDIR that is set but empty counts as unset.
  std::string s = (dir && *dir) ? dir : "/tmp";
  return IncludeTrailingPathDelimiter(s);
}

} // namespace

// --- text ---

bool TryDecimalDigits(std::string_view AText, int& AValue) {
  // Nine digits at most, so the largest value is 999999999, which fits a 32-bit int; the loop
  // below therefore needs no overflow check.
  if (AText.empty() || AText.size() > 9) return false;
  int v = 0;
  for (char c : AText) {
    if (!IsNumeric(c)) return false;
    v = v * 10 + (c - '0');
  }
  // Written only on success: after a refusal the caller's variable still holds its earlier value.
  AValue = v;
  return true;
}

int SingleBytePos(std::string_view ASub, std::string_view AText) {
  // find would report an empty ASub at offset 0, which would become position 1; here it counts as
  // not found.
  if (ASub.empty()) return 0;
  size_t p = AText.find(ASub);
  return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

std::string Fetch(std::string& AInput, std::string_view ADelim, bool ADelete) {
  // TextPos is the byte-wise search on this platform, so search the string directly; a
  // one-byte delimiter (NUL included) takes the single-character search.
  const size_t p = ADelim.empty()       ? std::string::npos
                   : ADelim.size() == 1 ? AInput.find(ADelim[0])
                                        : AInput.find(ADelim);
  // An empty delimiter also ends up here, so it yields the whole input.
  if (p == std::string::npos) {
    std::string result;
    if (ADelete) result.swap(AInput);
    else result = AInput;
    return result;
  }
  // The piece is copied out before the erase below shifts the string. With ":" as delimiter,
  // "a:b:c" returns "a" and leaves "b:c".
  std::string result(AInput, 0, p);
  if (ADelete) AInput.erase(0, p + ADelim.size());
  return result;
}

int FindInTextArray(std::string_view AText, std::initializer_list<std::string_view> AValues, bool ACaseSensitive) {
  int i = 0;
  for (std::string_view v : AValues) {
    if (ACaseSensitive ? AText == v : SameText(AText, v)) return i;
    ++i;
  }
  return -1;
}

int FindInTextArray(std::string_view AText, const std::vector<std::string>& AValues, bool ACaseSensitive) {
  for (size_t i = 0; i < AValues.size(); ++i)
    if (ACaseSensitive ? AText == AValues[i] : SameText(AText, AValues[i])) return static_cast<int>(i);
  return -1;
}

int FindLast(std::string_view ASub, std::string_view AText, int AStart) {
  if (ASub.empty() || ASub.size() > AText.size()) return 0;
  // The last 1-based position where ASub still fits: 6 characters searched for 2 give 5. Clamping
  // start to it means that each substr below has the full length of ASub.
  const int last = static_cast<int>(AText.size() - ASub.size()) + 1;
  int start = AStart == -1 ? static_cast<int>(AText.size()) : AStart;
  if (start > last) start = last;
  for (int i = start; i >= 1; --i)
    if (SameText(AText.substr(static_cast<size_t>(i) - 1, ASub.size()), ASub)) return i;
  return 0;
}

void SplitCommaList(TStrings& AList, std::string_view AText) {
  AList.Clear();
  size_t pos = 0;
  while (pos < AText.size()) {
    const size_t start = pos;
    int quotes = 0;
    while (pos < AText.size()) {
      if (AText[pos] == '"') ++quotes;
      // The quotes are counted per item, not toggled, and only a count of 1 shields a comma. An
      // unclosed quote therefore takes the rest of the text into its item.
      if (AText[pos] == ',' && quotes != 1) break;
      ++pos;
    }
    std::string item = Trim(AText.substr(start, pos - start));
    if (!item.empty()) AList.Add(item);
    ++pos; // the comma
  }
}

// One pass over the input, so the "&" of a reference just written is not escaped again: "<"
// becomes "&lt;" and not "&amp;lt;".
std::string HTMLEscape(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (char c : AText) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string UrlDecode(std::string_view AText) {
  std::string result;
  result.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c == '+') {
      result += ' ';
    } else if (c == '%' && i + 2 < AText.size()) {
      // Both characters after the "%" exist here. A "%" with fewer than two characters behind it
      // goes to the last branch and is kept as it stands.
      const int hi = HexDigit(AText[i + 1]);
      const int lo = HexDigit(AText[i + 2]);
      // hi | lo is 0 only when both digits are 0, so this drops "%00" alone among the valid
      // triples. "%41" gives 4 * 16 + 1 = 65, the letter A.
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0) result += static_cast<char>(hi * 16 + lo);
      // Skips both characters even when the triple was dropped, so "%zz" leaves nothing behind.
      i += 2;
    } else {
      result += c;
    }
  }
  return result;
}

void ParseUrl(std::string AURI, std::string& VProtocol, std::string& VHost, std::string& VPath, std::string& VDocument,
              std::string& VPort, std::string& VFragment) {
  std::string rest = std::move(AURI);
  std::string protocol, host, port;
  // Texts are byte strings in UTF-8 or a single-byte code page. UTF-8 never uses the bytes of
  // "\" or "/" inside a multi-byte character, so a byte-wise replacement cannot split one.
  std::replace(rest.begin(), rest.end(), '\\', '/');
  // The search runs over the whole text, so "/x/http://y" has the protocol "/x/http".
  const size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    protocol = rest.substr(0, sep);
    rest.erase(0, sep + 3);
    // The "/" that ends the host part is consumed here; the path gets a new one below.
    std::string hostPart = Fetch(rest, "/");
    if (!hostPart.empty() && hostPart.front() == '[') {
      // An IPv6 literal: its colons are its own, the port follows the "]". The brackets are
      // no part of the host. A "[" without its "]", or anything but ":" after it, names no
      // host the split could give: host and port stay empty.
      const size_t close = hostPart.find(']');
      if (close != std::string::npos && (close + 1 == hostPart.size() || hostPart[close + 1] == ':')) {
        // In "[::1]:80" close is 4, so the host is the 3 characters from offset 1 and the port
        // starts at offset 6, past the "]:".
        host = hostPart.substr(1, close - 1);
        if (close + 1 < hostPart.size()) port = hostPart.substr(close + 2);
      }
    } else {
      // Fetch leaves what follows the ":" in hostPart, which is the port. Without a ":" it empties
      // hostPart, and the port is empty too.
      host = Fetch(hostPart, ":");
      port = std::move(hostPart);
    }
  }
  // The path runs through the last "/" of the remainder, a "/" inside a query included.
  std::string path;
  const size_t slash = rest.rfind('/');
  if (slash != std::string::npos) {
    path = rest.substr(0, slash + 1);
    rest.erase(0, slash + 1);
  }
  if (path.empty() || path.front() != '/') path.insert(0, 1, '/');
  std::string fragment;
  const size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    fragment = rest.substr(hash + 1);
    rest.erase(hash);
  }
  // Assigned last, so that an output aliasing another output or the input stays coherent.
  VProtocol = std::move(protocol);
  VHost = std::move(host);
  VPort = std::move(port);
  VPath = std::move(path);
  VDocument = std::move(rest);
  VFragment = std::move(fragment);
}

// --- date and time ---

int DayNameToNumber(std::string_view AName) { return NameToNumber(AName, DayNames); }
int MonthNameToNumber(std::string_view AName) { return NameToNumber(AName, MonthNames); }

TDateTime LocalUtcOffset() {
  // tzset picks up a changed TZ; localtime_r alone may keep the zone it read first.
  tzset();
  const time_t now = std::time(nullptr);
  struct tm local;
  if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr)
    throw EVrFailedToRetreiveTimeZoneInfo(RSFailedTimeZoneInfo);
  const long seconds = local.tm_gmtoff;
  // Works on the magnitude in whole minutes and puts the sign back at the end, so that division
  // and remainder see no negative number: -12600 seconds give 210 minutes, 3/24 + 30/1440, then
  // negated.
  const long minutes = (seconds < 0 ? -seconds : seconds) / 60;
  TDateTime offset = static_cast<double>(minutes / 60) / 24.0 + static_cast<double>(minutes % 60) / 1440.0;
  return seconds < 0 ? -offset : offset;
}

std::string UtcOffsetToText(TDateTime AOffset, bool AUseGmt) {
  if (AUseGmt && AOffset == 0.0) return "GMT";
  // Rounded, not truncated: a fraction of a day is seldom exact in binary, and a product just
  // under 330 would otherwise print as 0529 instead of 0530.
  const long minutes = std::lround(std::fabs(AOffset) * 1440.0);
  return Format("%s%.2d%.2d", {AOffset < 0 ? "-" : "+", minutes / 60, minutes % 60});
}

TDateTime TextToUtcOffset(std::string_view AText) {
  // Only the first five characters count, so "+0100 (CET)" reads as "+0100".
  const std::string s = Trim(AText).substr(0, 5);
  if (s.empty() || (s[0] != '+' && s[0] != '-') || s.size() < 5) return 0;
  int hours, minutes;
  TDateTime offset;
  if (!TryDecimalDigits(s.substr(1, 2), hours) || !TryDecimalDigits(s.substr(3, 2), minutes) ||
      !TryEncodeTime(hours, minutes, 0, 0, offset))
    return 0;
  return s[0] == '-' ? -offset : offset;
}

std::string FormatRfcDateTime(TDateTime ADateTime) {
  int year, month, day;
  DecodeDate(ADateTime, year, month, day);
  // A value outside the calendar decodes to all zeros: it has no day or month name.
  const bool inCalendar = month >= 1;
  const std::string_view dayName = inCalendar ? DayNames[static_cast<size_t>(DayOfWeek(ADateTime) - 1)] : "";
  const std::string_view monthName = inCalendar ? MonthNames[static_cast<size_t>(month - 1)] : "";
  return Format("%s, %d %s %d %s %s", {dayName, day, monthName, year, FormatDateTime("hh:nn:ss", ADateTime),
                                       UtcOffsetToText(LocalUtcOffset(), false)});
}

// AText is consumed as the fields are read, so a return of 0 can leave it partly eaten; callers
// that need the original text pass a copy.
TDateTime ParseRfcDateTime(std::string& AText) {
  AText = Trim(AText);
  if (AText.empty()) return 0;
  // Only the first three letters are tested, so "Tue," and "Tuesday," both count as a day name,
  // and the whole word is dropped.
  if (DayNameToNumber(std::string_view(AText).substr(0, 3)) > 0) {
    Fetch(AText, " ");
    AText = TrimLeft(AText); // "Tue,  2 Feb ..." pads the day with a second blank
  }
  const int day = DecimalOr(Fetch(AText, " "), 1);
  AText = TrimLeft(AText);
  // Unlike the day and the year, the month has no default: an unknown name passes 0 on to
  // TryEncodeDate.
  const int month = MonthNameToNumber(Fetch(AText, " "));
  AText = TrimLeft(AText);
  int year = DecimalOr(Fetch(AText, " "), 1900);
  // Two-digit years pivot at 80: 79 becomes 2079 and 80 becomes 1980. Years from 100 up, the
  // default 1900 included, stay as they are.
  if (year < 80) year += 2000;
  else if (year < 100) year += 1900;
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) return 0;
  AText = TrimLeft(AText);
  // The time is optional. A remainder without a colon, such as "+0100", is taken as the zone and
  // left in AText.
  if (AText.find(':') != std::string::npos) {
    std::string time = Fetch(AText, " ");
    const int hours = DecimalOr(Fetch(time, ":"), 0);
    const int minutes = DecimalOr(Fetch(time, ":"), 0);
    // For "10:20" the text is used up by now, so Fetch returns an empty string and the seconds
    // default to 0.
    const int seconds = DecimalOr(Fetch(time, ":"), 0);
    TDateTime t;
    if (!TryEncodeTime(hours, minutes, seconds, 0, t)) return 0;
    result += t;
  }
  AText = TrimLeft(AText);
  return result;
}

TDateTime RfcDateTimeToLocal(std::string_view AText) {
  std::string rest(AText);
  const TDateTime parsed = ParseRfcDateTime(rest);
  if (parsed == 0) return 0;
  // A zone shorter than five characters, such as "GMT" or "EST", counts as offset 0, that is, as
  // UTC.
  const TDateTime offset = rest.size() > 4 ? TextToUtcOffset(rest) : 0;
  // Subtracting the text's offset gives UTC, adding the local one gives local time: 12:00 +0200 is
  // 10:00 UTC, hence 11:00 where the local offset is +0100. The local offset is the one in force
  // now, not on the parsed date.
  return parsed - offset + LocalUtcOffset();
}

// --- files ---

std::string TempFolder() { return ComputeTempFolder(); }

const std::string& CachedTempFolder() {
  // Computed on the first call, and the language makes concurrent first calls wait for it. Later
  // changes of TMPDIR are not seen.
  static const std::string folder = ComputeTempFolder();
  return folder;
}

std::string NewTempFileName() {
  std::string name = CachedTempFolder() + "VornXXXXXX";
  // mkostemp overwrites the six X characters in place, so name holds the final name afterwards. It
  // also creates the file, which keeps the name taken once the descriptor is closed.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) throw EFOpenError("Cannot create file \"" + name + "\". " + std::strerror(errno));
  ::close(fd);
  return name;
}

int64_t FileSizeOf(const std::string& AFileName) {
  const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EFOpenError(FileOpenErrorText(AFileName, errno));
  struct stat st;
  const int rc = ::fstat(fd, &st);
  // Saved before the close, which may overwrite errno; the descriptor is released before either
  // outcome is acted on.
  const int err = errno;
  ::close(fd);
  if (rc != 0) throw EFOpenError(FileOpenErrorText(AFileName, err));
  return static_cast<int64_t>(st.st_size);
}

// --- threads and timing ---

bool IsMainThread() { return CurrentThreadID() == MainThreadID(); }

bool IsCurrentThread(const TThread* AThread) { return AThread && AThread->ThreadID() == CurrentThreadID(); }

void Sleep(uint32_t AMilliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds)); }

uint32_t CurrentTicks() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Computed in 64 bits and cut to 32 only at the end, so the count wraps cleanly at 2^32. An
  // unsigned difference stays right across the wrap: from 4294967290 to 4 is 10 ms.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void ChangeThreadPriority(TThread* AThread, TThreadPriority APriority) {
  if (AThread) AThread->SetPriority(APriority);
}

int LanguageFamilyOfLocale(std::string_view ALocale) {
  // language[_territory][.codeset][@modifier]
  const size_t end = ALocale.find_first_of(".@");
  // When neither "." nor "@" occurs, end is npos and substr takes the whole name. "zh_CN.UTF-8"
  // becomes "zh_CN", then the language "zh" and the territory "CN".
  const std::string_view name = ALocale.substr(0, end);
  const size_t sep = name.find_first_of("_-");
  const std::string_view language = name.substr(0, sep);
  const std::string_view territory = sep == std::string_view::npos ? std::string_view() : name.substr(sep + 1);
  // Chinese without a territory falls in the second group: "zh" gives 1, as "zh_TW" does.
  if (SameText(language, "zh")) return (SameText(territory, "CN") || SameText(territory, "SG")) ? 0 : 1;
  if (SameText(language, "ja")) return 2;
  if (SameText(language, "ko")) return 3;
  return 4;
}

int SystemLanguageFamily() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    // The first variable that is not empty decides alone: with LC_ALL set to "C" the result is 4,
    // even if LANG is "ja_JP".
    if (value && *value) return LanguageFamilyOfLocale(value);
  }
  return 4;
}

} // namespace vorn
