#pragma once
// A connection over the memory transport for the fuzz targets that read from one: the input
// arrives in small receives, cut where the input's own bytes say, and the peer closes after.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vornlib/core/VrMemoryIntercept.h"
#include "vornlib/core/VrTCPConnection.h"

namespace vorn::fuzz {

struct TFuzzConnection {
  TVrTCPConnection Connection{nullptr};
  TVrMemoryIntercept* Transport = TVrMemoryIntercept::CreateFor(Connection);
  /// The input's first byte, for the target's own choices; it also sets the receive size.
  uint8_t Mode = 0;

  /// Reads the input as: the mode byte (receives of 1 + Mode % AMaxRead bytes at most),
  /// ABreaks bytes (each break B falls at B/256 of what is sent, and no receive crosses
  /// it), then the bytes the peer sends. False, with nothing queued, when the input is
  /// shorter than its leading bytes.
  bool Feed(const uint8_t* AData, size_t ASize, size_t ABreaks, size_t AMaxRead) {
    if (ASize < 1 + ABreaks) return false;
    Mode = AData[0];
    const std::string_view input(reinterpret_cast<const char*>(AData) + 1 + ABreaks, ASize - 1 - ABreaks);
    Transport->SetReadSize(1 + Mode % AMaxRead);
    std::vector<size_t> cuts;
    for (size_t i = 0; i < ABreaks; ++i) cuts.push_back(input.size() * AData[1 + i] / 256);
    std::sort(cuts.begin(), cuts.end());
    size_t from = 0;
    for (const size_t cut : cuts) {
      Transport->PeerSends(input.substr(from, cut - from));
      from = cut;
    }
    Transport->PeerSends(input.substr(from));
    return true;
  }
};

} // namespace vorn::fuzz
