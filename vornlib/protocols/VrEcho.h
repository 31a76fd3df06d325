#pragma once
// The Echo client (RFC 862 over TCP): sends a text, reads what comes back and times the
// round trip.

#include <cstdint>
#include <string>

#include "vornlib/core/VrTCPClient.h"

namespace vorn {

/// The milliseconds from AStart to AEnd of a 32-bit tick counter (CurrentTicks), correct
/// across one wrap of the counter between the two readings.
constexpr uint32_t TicksBetween(uint32_t AStart, uint32_t AEnd) { return AEnd - AStart; }

/// An Echo client; Port defaults to 7.
///
/// Threads: used by one thread, which Echo blocks; events run on that thread.
class TVrEcho : public TVrTCPClient {
public:
  explicit TVrEcho(TComponent* AOwner);

  /// Sends AText exactly (no line end), then waits without limit for the first bytes of
  /// the answer and returns all that has arrived by then: the whole echo of a text the
  /// network carries in one piece, else its first part. EchoTime becomes the milliseconds
  /// from just before the send to just after the answer. The write span reports the
  /// length of AText plus 2.
  ///
  /// An empty AText returns "" at once (nothing is sent, so nothing could come back) with
  /// EchoTime 0. Throws what the connection throws: EVrConnClosedGracefully when not
  /// connected or closed by the peer, EVrSocketError on socket failures.
  virtual std::string Echo(const std::string& AText);

  /// The milliseconds the last Echo took.
  uint32_t EchoTime() const { return FEchoTime; }

protected:
  /// The clock Echo reads (CurrentTicks).
  virtual uint32_t ReadTicks() const;

private:
  uint32_t FEchoTime = 0;
};

} // namespace vorn
