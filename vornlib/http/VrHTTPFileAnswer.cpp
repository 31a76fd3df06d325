/*
 * Decides from a request's headers which status and which bytes of a file to send, without
 * touching the file itself. The caller passes in the size, tag and modification time;
 * PlanFileAnswer tests the preconditions first and looks at the range only while the status is
 * still 200. The helpers above it split header lists, compare tags and parse dates and ranges. A
 * date or range that cannot be parsed is ignored rather than refused. The only state kept between
 * calls is the last formatted date of each thread.
 */
#include "vornlib/http/VrHTTPFileAnswer.h"

#include <cstdio>
#include <cstring>

#include "vornlib/rtl/VrClasses.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace vorn {

namespace {

std::string_view TrimView(std::string_view AText) {
  while (!AText.empty() && (AText.front() == ' ' || AText.front() == '\t')) AText.remove_prefix(1);
  while (!AText.empty() && (AText.back() == ' ' || AText.back() == '\t')) AText.remove_suffix(1);
  return AText;
}

// Every value of the header AName, its comma-separated items trimmed.
std::vector<std::string> Items(const TVrHeaderList& AHeaders, const std::string& AName) {
  std::vector<std::string> items;
  TStringList values;
  AHeaders.CollectValues(AName, &values);
  for (int i = 0; i < values.Count(); ++i) {
    const std::string value = values.Strings(i);
    std::string_view rest = value;
    // Empty items vanish: "a, ,b" gives a and b. With no comma left, substr takes the whole rest
    // and the loop ends.
    while (!rest.empty()) {
      const size_t comma = rest.find(',');
      const std::string_view item = TrimView(rest.substr(0, comma));
      if (!item.empty()) items.emplace_back(item);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return items;
}

// Drops the weak mark, so W/"x" and "x" compare alike.
std::string_view Opaque(std::string_view ATag) { return ATag.starts_with("W/") ? ATag.substr(2) : ATag; }

// Whether a list of entity tags holds ATag ("*" holds every one): compared weakly (the
// opaque parts alike) for If-None-Match, strongly (neither weak) for If-Match.
bool ListMatches(const std::vector<std::string>& AList, const std::string& ATag, bool AStrong) {
  for (const std::string& item : AList) {
    if (item == "*") return true;
    // A strong match needs identical text, and testing ATag alone for the mark is enough because
    // both sides are then equal.
    if (AStrong ? (item == ATag && !ATag.starts_with("W/")) : Opaque(item) == Opaque(ATag)) return true;
  }
  return false;
}

bool HasHeader(const TVrHeaderList& AHeaders, const char* AName) { return AHeaders.FindHeader(AName) >= 0; }

// A count of digits, without sign or blanks, that fits 63 bits.
bool ParsePosition(std::string_view AText, int64_t& AValue) {
  // Eighteen digits reach at most 999999999999999999, well below the 63-bit limit, so the sum
  // below cannot overflow. A longer number is refused even if leading zeros make it small.
  if (AText.empty() || AText.size() > 18 || AText.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  AValue = 0;
  for (const char c : AText) AValue = AValue * 10 + (c - '0');
  return true;
}

} // namespace

std::string HTTPFileETag(int64_t ASize, int64_t AMTimeSeconds, int64_t AMTimeNanoseconds) {
  char text[64];
  // Three numbers of at most 16 hex digits plus four marks make 52 characters, so the buffer never
  // truncates and n is the true length. Size 1024 modified at second 16 gives "10.0-400".
  const int n = std::snprintf(text, sizeof text, "\"%llx.%llx-%llx\"", static_cast<unsigned long long>(AMTimeSeconds),
                              static_cast<unsigned long long>(AMTimeNanoseconds),
                              static_cast<unsigned long long>(ASize));
  return std::string(text, static_cast<size_t>(n));
}

std::string HTTPDate(time_t ATime) {
  // Most answers name the same few times over and over: the last one is kept per thread.
  thread_local time_t cachedTime = 0;
  thread_local std::string cached;
  // The empty check matters for time 0, which equals the initial cachedTime before anything has
  // been formatted.
  if (ATime == cachedTime && !cached.empty()) return cached;
  struct tm parts;
  gmtime_r(&ATime, &parts);
  char text[40];
  const size_t n = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  cached.assign(text, n);
  cachedTime = ATime;
  return cached;
}

std::optional<time_t> ParseHTTPDate(std::string_view AText) {
  const std::string text(TrimView(AText));
  // The fixed form first, then RFC 850's and asctime's, which old clients still send.
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    // Cleared for each format, since a failed attempt may have filled some fields already.
    struct tm parts;
    std::memset(&parts, 0, sizeof parts);
    const char* end = ::strptime(text.c_str(), format, &parts);
    // The whole text must be used up, so trailing characters reject a format. timegm reads the
    // fields as UTC, whatever the local time zone.
    if (end != nullptr && *end == '\0') return ::timegm(&parts);
  }
  return std::nullopt;
}

bool ParseByteRange(std::string_view AValue, int64_t ASize, int64_t& AOffset, int64_t& ALength, bool& AUnsatisfiable) {
  // Reset first, so that a plain false means "ignore the range". AOffset and ALength are written
  // only on success.
  AUnsatisfiable = false;
  std::string_view value = TrimView(AValue);
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos || !SameText(std::string(TrimView(value.substr(0, equals))), "bytes"))
    return false;
  const std::string_view spec = TrimView(value.substr(equals + 1));
  if (spec.find(',') != std::string_view::npos) return false; // several: the whole file
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return false;
  const std::string_view first = TrimView(spec.substr(0, dash));
  const std::string_view last = TrimView(spec.substr(dash + 1));
  int64_t from = 0, to = 0;
  if (first.empty()) {
    // The last n bytes.
    if (!ParsePosition(last, to)) return false;
    // "-0" asks for no bytes and an empty file has none to give, so neither can be satisfied.
    if (to == 0 || ASize == 0) {
      AUnsatisfiable = true;
      return false;
    }
    // For 2000 bytes, "-500" gives offset 1500 and length 500, while "-5000" starts at 0 and takes
    // the whole file.
    AOffset = to >= ASize ? 0 : ASize - to;
    ALength = ASize - AOffset;
    return true;
  }
  if (!ParsePosition(first, from)) return false;
  if (last.empty()) {
    to = ASize - 1;
  } else {
    // A reversed range such as "5-2" counts as malformed, not as past the end, so it leads to the
    // whole file and not to 416.
    if (!ParsePosition(last, to) || to < from) return false;
  }
  // Also catches every "a-" on an empty file, where to has become -1.
  if (from >= ASize) {
    AUnsatisfiable = true;
    return false;
  }
  // An end past the file is cut back: "1500-9999" of 2000 bytes becomes 1500 to 1999, a length of
  // 500.
  if (to >= ASize) to = ASize - 1;
  AOffset = from;
  ALength = to - from + 1;
  return true;
}

TVrFilePlan PlanFileAnswer(const std::string& AMethod, const TVrHeaderList& AHeaders, int64_t ASize,
                           const std::string& AETag, time_t AMTime) {
  TVrFilePlan plan;
  plan.Length = ASize;
  const bool read = AMethod == "GET" || AMethod == "HEAD";
  // The presence of a tag header switches off its date counterpart, even when the tag list turns
  // out empty. The same holds for If-None-Match below.
  if (HasHeader(AHeaders, "If-Match")) {
    if (!ListMatches(Items(AHeaders, "If-Match"), AETag, true)) plan.Status = 412;
  } else if (HasHeader(AHeaders, "If-Unmodified-Since")) {
    const std::optional<time_t> since = ParseHTTPDate(AHeaders.GetHeader("If-Unmodified-Since"));
    if (since && AMTime > *since) plan.Status = 412;
  }
  // A 412 from the first pair is final; the second pair must not turn it into 304.
  if (plan.Status == 200) {
    if (HasHeader(AHeaders, "If-None-Match")) {
      if (ListMatches(Items(AHeaders, "If-None-Match"), AETag, false)) plan.Status = read ? 304 : 412;
    } else if (read && HasHeader(AHeaders, "If-Modified-Since")) {
      const std::optional<time_t> since = ParseHTTPDate(AHeaders.GetHeader("If-Modified-Since"));
      // Equal times count as unchanged, because the client sends back the very date it was given.
      if (since && AMTime <= *since) plan.Status = 304;
    }
  }
  if (plan.Status != 200) {
    plan.Length = 0;
    return plan;
  }
  if (!read || !HasHeader(AHeaders, "Range")) return plan;
  if (HasHeader(AHeaders, "If-Range")) {
    // The range only of the copy the client has; else the whole file.
    const std::string condition = Trim(AHeaders.GetHeader("If-Range"));
    // Stays false for a weak tag or an unreadable date, which then yields the full file with
    // status 200.
    bool same = false;
    if (condition.starts_with("\"")) {
      same = condition == AETag;
    } else if (!condition.starts_with("W/")) {
      const std::optional<time_t> date = ParseHTTPDate(condition);
      same = date && *date == AMTime;
    }
    if (!same) return plan;
  }
  int64_t offset = 0, length = 0;
  bool unsatisfiable = false;
  if (ParseByteRange(AHeaders.GetHeader("Range"), ASize, offset, length, unsatisfiable)) {
    plan.Status = 206;
    plan.Offset = offset;
    plan.Length = length;
    // The end is inclusive, hence the minus one: offset 1500 and length 500 of 2000 give "bytes
    // 1500-1999/2000".
    plan.ContentRange = "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" +
                        std::to_string(ASize);
  } else if (unsatisfiable) {
    plan.Status = 416;
    plan.Length = 0;
    plan.ContentRange = "bytes */" + std::to_string(ASize);
  }
  return plan;
}

} // namespace vorn
