#pragma once
// A loopback UDP socket for the datagram tests: the test's side of an exchange, made with
// plain POSIX calls so that a fault in the library cannot hide behind the same fault here.

#include <string>
#include <string_view>

#include "tests/support/VrTestPeer.h"

namespace vorn::test {

/// A UDP socket bound to 127.0.0.1 with a port the system chose; closed by the destructor.
/// Bound and never read, it is also "a port where nothing answers".
class TTestUdpSocket {
public:
  TTestUdpSocket();
  ~TTestUdpSocket();
  TTestUdpSocket(const TTestUdpSocket&) = delete;
  TTestUdpSocket& operator=(const TTestUdpSocket&) = delete;

  int Port() const { return FPort; }
  /// One datagram to 127.0.0.1:APort.
  void SendTo(int APort, std::string_view AData) const;
  /// Waits up to ATimeoutMs for one datagram; false when none came. ASenderPort receives
  /// the port it came from.
  bool Receive(std::string& AData, int* ASenderPort = nullptr, int ATimeoutMs = kPeerTimeoutMs) const;

private:
  int FFd = -1;
  int FPort = 0;
};

} // namespace vorn::test
