// The HTTP response parser fed arbitrary bytes through the memory transport, whose peer
// closes after sending them: every response read must end (in a response, the close or the
// parser's refusal), never crash or hang, and what it hands on must keep its bounds.
//
// The first input byte picks the size of each receive, whether the bounds are small and
// whether the request was a HEAD; the second and third, where the input is split.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/VrFuzzConnection.h"
#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/http/VrHTTPResponseParser.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  vorn::fuzz::TFuzzConnection peer;
  if (!peer.Feed(AData, ASize, 2, 32)) return 0;
  const uint8_t mode = peer.Mode;
  vorn::TVrTCPConnection& conn = peer.Connection;

  vorn::TVrHTTPResponseLimits limits;
  if (mode & 0x80) {
    limits.MaxLineLength = 64;
    limits.MaxHeaderSize = 256;
    limits.MaxHeaderLines = 8;
    limits.MaxContentLength = 128;
  }
  const char* method = (mode & 0x40) ? "HEAD" : "GET";

  // Responses follow each other as on a kept-alive connection, until one cannot be taken.
  for (int responses = 0; responses < 64; ++responses) {
    vorn::TVrHTTPClientResponse response;
    vorn::TVrHTTPResponseParser parser(conn, limits);
    try {
      parser.ReadHead(response);
      Check(response.ResponseCode() >= 100 && response.ResponseCode() <= 999);
      Check(response.RawHeaders().Count() <= limits.MaxHeaderLines);
      std::string body;
      parser.ReadBody(response, method, [&](const char* AText, size_t ACount) { body.append(AText, ACount); });
      Check(static_cast<int64_t>(body.size()) <= limits.MaxContentLength);
      Check(static_cast<int64_t>(body.size()) == response.BodyLength());
      if (!response.KeepAlive()) break;
    } catch (const vorn::EVrHTTPResponseError&) {
      break;
    }
  }
  return 0;
}
