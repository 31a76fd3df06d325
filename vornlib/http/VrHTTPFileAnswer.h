#pragma once
// What a request gets of a file, as plain code over its headers: the validators a file is
// sent with (Last-Modified, an ETag from its size and modification time), the conditional
// headers that turn the answer into 304 or 412, and a single byte range (206, or 416 past
// the end).

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "vornlib/mail/VrHeaderList.h"

namespace vorn {

/// The strong entity tag of a file: its modification time (seconds and nanoseconds) and
/// size, in hexadecimal and quoted.
std::string HTTPFileETag(int64_t ASize, int64_t AMTimeSeconds, int64_t AMTimeNanoseconds);
/// ATime in the fixed GMT form of HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string HTTPDate(time_t ATime);
/// An HTTP date in the fixed form or either obsolete one (RFC 850, asctime); none when it
/// is not one.
std::optional<time_t> ParseHTTPDate(std::string_view AText);

/// What to send of a file.
struct TVrFilePlan {
  /// 200 (the whole file), 206 (the range), 304 (nothing: the client's copy is current),
  /// 412 (a precondition failed) or 416 (the range lies past the end).
  int32_t Status = 200;
  /// The first byte and the count to send (200 and 206).
  int64_t Offset = 0;
  int64_t Length = 0;
  /// The Content-Range value (206: "bytes a-b/size", 416: "bytes */size").
  std::string ContentRange;
};

/// The answer to a request of AMethod with AHeaders for a file of ASize bytes whose
/// validators are AETag and AMTime, in the order HTTP gives the conditions: If-Match,
/// If-Unmodified-Since (412), If-None-Match, If-Modified-Since (304 for GET and HEAD, 412
/// else), then Range for GET and HEAD (with If-Range, a strong ETag or the exact
/// Last-Modified date). One range "a-b", "a-" or "-n" is answered with 206; several, or a
/// range that does not parse, with the whole file; one that starts past the end with 416.
TVrFilePlan PlanFileAnswer(const std::string& AMethod, const TVrHeaderList& AHeaders, int64_t ASize,
                           const std::string& AETag, time_t AMTime);

/// The one range of a Range value for a file of ASize bytes: true with its first byte and
/// count in AOffset and ALength when it is one satisfiable range; false with AUnsatisfiable
/// set when it is one range past the end, and false without it when the value is not a
/// single byte range (several, another unit, or no range at all).
bool ParseByteRange(std::string_view AValue, int64_t ASize, int64_t& AOffset, int64_t& ALength, bool& AUnsatisfiable);

} // namespace vorn
