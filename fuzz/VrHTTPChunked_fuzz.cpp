// The chunked-body reader fed arbitrary bytes through the memory transport, whose peer
// closes after sending them: every body read must end (its last chunk, or a fault), never
// crash or hang, and keep its bounds; what the writer makes of the body reads back the same.
//
// The first input byte picks the size of each receive and whether the bounds are small; the
// second and third, where the input is split.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/VrFuzzConnection.h"
#include "vornlib/core/VrMemoryIntercept.h"
#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/http/VrHTTPChunked.h"

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
  vorn::fuzz::TFuzzConnection peer;
  if (!peer.Feed(AData, ASize, 2, 32)) return 0;
  vorn::TVrChunkedLimits limits;
  if (peer.Mode & 0x80) {
    limits.MaxContentLength = 64;
    limits.MaxLineLength = 16;
    limits.MaxTrailerSize = 48;
    limits.MaxTrailerLines = 3;
  }
  // Bodies follow each other as requests do on a kept connection, until one fails.
  for (int bodies = 0; bodies < 16; ++bodies) {
    vorn::TVrHTTPChunkedReader reader(peer.Connection, limits);
    std::string body;
    try {
      reader.ReadBody(body);
    } catch (const vorn::EVrHTTPChunkedError&) {
      Check(static_cast<int64_t>(body.size()) <= limits.MaxContentLength);
      break;
    }
    Check(reader.Finished());
    Check(static_cast<int64_t>(body.size()) == reader.ContentLength());
    Check(static_cast<int64_t>(body.size()) <= limits.MaxContentLength);

    // Written again in chunks of any size, it reads back whole.
    vorn::TVrTCPConnection out(nullptr);
    vorn::TVrMemoryIntercept* sink = vorn::TVrMemoryIntercept::CreateFor(out);
    vorn::TVrHTTPChunkedWriter writer(out);
    const size_t piece = 1 + peer.Mode % 7;
    for (size_t at = 0; at < body.size(); at += piece) writer.Write(std::string_view(body).substr(at, piece));
    writer.Finish();
    vorn::TVrTCPConnection back(nullptr);
    vorn::TVrMemoryIntercept::CreateFor(back)->PeerSends(sink->Sent());
    vorn::TVrChunkedLimits open;
    open.MaxContentLength = 0;
    open.MaxTrailerSize = 0;
    vorn::TVrHTTPChunkedReader again(back, open);
    Check(again.ReadBody() == body);
  }
  return 0;
}
