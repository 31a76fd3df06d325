// What a request gets of a file by its conditional and range headers, as plain code: the
// order of the conditions, the forms of a single range and every way a range misses.

#include "vornlib/http/VrHTTPFileAnswer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vorn;

namespace {

constexpr time_t kMTime = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
// Rows built from kTag name the copy the file still has, because Plan passes this same tag as the
// current one. Any other tag in a row stands for an outdated copy.
const std::string kTag = HTTPFileETag(1000, kMTime, 5);

// Flattens a plan into one string so that a whole answer fits in one table column. Bytes 0 to 9 of
// 1000 give "206 0+10 bytes 0-9/1000": status, offset+length, then Content-Range. Offset and
// length are left out for statuses other than 200 and 206.
std::string Plan(const std::string& AMethod, const std::vector<std::string>& AHeaders, int64_t ASize = 1000) {
  TVrHeaderList headers;
  for (const std::string& line : AHeaders) headers.Add(line);
  const TVrFilePlan plan = PlanFileAnswer(AMethod, headers, ASize, kTag, kMTime);
  std::string text = std::to_string(plan.Status);
  if (plan.Status == 200 || plan.Status == 206)
    text += " " + std::to_string(plan.Offset) + "+" + std::to_string(plan.Length);
  if (!plan.ContentRange.empty()) text += " " + plan.ContentRange;
  return text;
}

TEST(HTTPFileAnswer, ValidatorsAndDates) {
  // The tag is the time in hex, the third argument and the size in hex: 784111777 is 2ebc98a1 and
  // 1000 is 3e8.
  EXPECT_EQ(kTag, "\"2ebc98a1.5-3e8\"");
  EXPECT_NE(HTTPFileETag(1000, kMTime, 6), kTag); // changed within the same second
  EXPECT_EQ(HTTPDate(kMTime), "Sun, 06 Nov 1994 08:49:37 GMT");
  // All three spellings must give the same second, including the one with the two-digit year 94.
  for (const char* form :
       {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(form);
    EXPECT_EQ(ParseHTTPDate(form), std::optional<time_t>(kMTime));
  }
  EXPECT_EQ(ParseHTTPDate("yesterday"), std::nullopt);
  // A valid date followed by more text is refused as a whole, not read up to the extra text.
  EXPECT_EQ(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT trailing"), std::nullopt);
}

// Conditions are settled before the range: a matching If-None-Match gives 304 even with a Range
// beside it, and 412 on POST. A weak tag is enough for If-None-Match, but not for If-Match or
// If-Range.
TEST(HTTPFileAnswer, ConditionsAndRanges) {
  const std::string same = HTTPDate(kMTime), later = HTTPDate(kMTime + 10), earlier = HTTPDate(kMTime - 10);
  struct Case {
    const char* Name;
    const char* Method;
    std::vector<std::string> Headers;
    std::string Want;
    // Kept last with a default, so that rows can leave it out; the row for an empty file sets it
    // to 0.
    int64_t Size = 1000;
  };
  // An end beyond the file is cut to the last byte: 500-5000 of 1000 becomes 500-999, 500 bytes. A
  // suffix longer than the file gives all of it, still as 206. A range that starts at or after the
  // size, or a suffix of 0, is 416. Several ranges, a backwards one, another unit or a number too
  // long are ignored, and the whole file goes out with 200.
  const std::vector<Case> cases = {
      {"plain", "GET", {}, "200 0+1000"},
      {"current tag", "GET", {"If-None-Match: " + kTag}, "304"},
      {"current tag, weak", "HEAD", {"If-None-Match: \"x\", W/" + kTag}, "304"},
      {"any tag", "GET", {"If-None-Match: *"}, "304"},
      {"another tag", "GET", {"If-None-Match: \"other\""}, "200 0+1000"},
      {"a tag on POST", "POST", {"If-None-Match: " + kTag}, "412"},
      {"not modified since", "GET", {"If-Modified-Since: " + same}, "304"},
      {"modified since", "GET", {"If-Modified-Since: " + earlier}, "200 0+1000"},
      {"a bad date", "GET", {"If-Modified-Since: never"}, "200 0+1000"},
      {"a tag goes before the date", "GET", {"If-None-Match: \"other\"", "If-Modified-Since: " + later}, "200 0+1000"},
      {"match", "GET", {"If-Match: " + kTag}, "200 0+1000"},
      {"match weak only", "GET", {"If-Match: W/" + kTag}, "412"},
      {"no match", "GET", {"If-Match: \"other\""}, "412"},
      {"unmodified since", "GET", {"If-Unmodified-Since: " + earlier}, "412"},
      {"a range", "GET", {"Range: bytes=0-9"}, "206 0+10 bytes 0-9/1000"},
      {"a range from", "GET", {"Range: bytes=990-"}, "206 990+10 bytes 990-999/1000"},
      {"a suffix", "GET", {"Range: bytes=-100"}, "206 900+100 bytes 900-999/1000"},
      {"a suffix over the size", "GET", {"Range: bytes=-5000"}, "206 0+1000 bytes 0-999/1000"},
      {"an end past the end", "GET", {"Range: bytes=500-5000"}, "206 500+500 bytes 500-999/1000"},
      {"the last byte", "GET", {"Range: Bytes = 999-999"}, "206 999+1 bytes 999-999/1000"},
      {"a range on HEAD", "HEAD", {"Range: bytes=0-0"}, "206 0+1 bytes 0-0/1000"},
      {"past the end", "GET", {"Range: bytes=1000-"}, "416 bytes */1000"},
      {"a null suffix", "GET", {"Range: bytes=-0"}, "416 bytes */1000"},
      {"any range of nothing", "GET", {"Range: bytes=0-"}, "416 bytes */0", 0},
      {"several", "GET", {"Range: bytes=0-1,5-6"}, "200 0+1000"},
      {"backwards", "GET", {"Range: bytes=9-5"}, "200 0+1000"},
      {"another unit", "GET", {"Range: lines=1-2"}, "200 0+1000"},
      {"a sign", "GET", {"Range: bytes=-1-2"}, "200 0+1000"},
      {"too many digits", "GET", {"Range: bytes=0-99999999999999999999"}, "200 0+1000"},
      {"a range on POST", "POST", {"Range: bytes=0-9"}, "200 0+1000"},
      {"if-range, same tag", "GET", {"Range: bytes=0-9", "If-Range: " + kTag}, "206 0+10 bytes 0-9/1000"},
      {"if-range, other tag", "GET", {"Range: bytes=0-9", "If-Range: \"other\""}, "200 0+1000"},
      {"if-range, weak tag", "GET", {"Range: bytes=0-9", "If-Range: W/" + kTag}, "200 0+1000"},
      {"if-range, same date", "GET", {"Range: bytes=0-9", "If-Range: " + same}, "206 0+10 bytes 0-9/1000"},
      {"if-range, other date", "GET", {"Range: bytes=0-9", "If-Range: " + later}, "200 0+1000"},
      {"a current copy needs no range", "GET", {"Range: bytes=0-9", "If-None-Match: " + kTag}, "304"},
  };
  for (const Case& c : cases) {
    // The rows share one expectation, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Plan(c.Method, c.Headers, c.Size), c.Want);
  }
}

} // namespace
