// The HTTP request parser fed arbitrary bytes through the memory transport, whose peer
// closes after sending them: every request read must end (in a request, the peer's close or
// the parser's refusal), never crash or hang, and what it hands on must keep its bounds.
//
// The first input byte picks the size of each receive, whether the bounds are small and
// whether parameters are decoded; the second and third, where the input is split.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/VrFuzzConnection.h"
#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/http/VrHTTPRequestParser.h"
#include "vornlib/rtl/VrStrUtils.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  // Receives of 1 to 32 bytes, none across the two breaks bytes 1 and 2 place: a request
  // line, a header or a body cut anywhere.
  vorn::fuzz::TFuzzConnection peer;
  if (!peer.Feed(AData, ASize, 2, 32)) return 0;
  const uint8_t mode = peer.Mode;
  vorn::TVrTCPConnection& conn = peer.Connection;

  vorn::TVrHTTPRequestLimits limits;
  if (mode & 0x80) {
    limits.MaxRequestLineLength = 64;
    limits.MaxHeaderSize = 256;
    limits.MaxHeaderLines = 8;
    limits.MaxContentLength = 128;
  }
  limits.TimeOut = 0; // the transport's close ends every wait
  limits.ParseParams = (mode & 0x40) != 0;

  // Requests follow each other as on a kept-alive connection, until one cannot be taken.
  for (int requests = 0; requests < 64; ++requests) {
    vorn::TVrHTTPRequestInfo request;
    vorn::TVrHTTPRequestParser parser(conn, limits);
    try {
      if (!parser.ReadRequest(request)) break;
    } catch (const vorn::EVrHTTPRequestRejected& e) {
      const int32_t status = e.Status();
      Check(status == 0 || status == 400 || status == 411 || status == 413 || status == 414 || status == 417 ||
            status == 431);
      break;
    }
    Check(!request.Command().empty() && vorn::UpperCase(request.Command()) == request.Command());
    Check(request.Command().find(' ') == std::string::npos);
    Check(request.Headers().Count() >= 1 &&
          vorn::Trim(request.Headers().Strings(request.Headers().Count() - 1)).empty());
    Check(request.Headers().Count() <= limits.MaxHeaderLines + 1);
    // No header line holds a CR of its own (the blank line that ends them may be blanks).
    for (int i = 0; i + 1 < request.Headers().Count(); ++i) {
      const std::string& line = request.Headers().Strings(i);
      Check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    }
    // The body is at most its bound, the query at most the request line.
    Check(request.ParamText().size() <= static_cast<size_t>(limits.MaxContentLength + 2 + limits.MaxRequestLineLength));
    if (!limits.ParseParams) Check(request.Params().Count() == 0);
  }
  return 0;
}
