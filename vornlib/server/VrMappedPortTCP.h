#pragma once
// The mapped-port server: a TCP server that relays every connection it accepts to one fixed
// host and port and back. Each client's peer thread connects to the mapped host and copies
// bytes both ways until both directions have ended: when one side stops sending, the other
// side is told so (its sending side is shut down) and the other direction goes on flowing.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "vornlib/server/VrTCPServer.h"

namespace vorn {

/// A relay from its bindings to MappedHost:MappedPort.
///
/// Threads: every client is relayed on its peer thread, which owns both the client's
/// connection and the one to the mapped host; OnConnect and OnDisconnect run there as for
/// any TCP server. Set the properties while the server is inactive; they may be read from
/// any thread.
///
/// The relay moves the bytes between the sockets as they are: an intercept of the server
/// does not apply to them. A mapped host that cannot be reached closes the client's
/// connection without a byte; urgent (out-of-band) data from a client that has nothing
/// else in flight ends the relay. Each direction holds at most RelayBufferSize bytes that its
/// receiver has not taken yet; the relay reads no more from a sender until they went.
///
/// Time limits end a relay (and close both connections): bytes the relay holds that their
/// receiver, client or mapped host, has not taken SendTimeOut after they came (the TCP
/// server's property, 60000 here), so that a side that never reads cannot hold the thread;
/// and, when IdleTimeOut is set, a relay that moved no byte either way for that long.
class TVrMappedPortTCP : public TVrTCPServer {
public:
  explicit TVrMappedPortTCP(TComponent* AOwner);
  /// Deactivates and waits for every peer thread.
  ~TVrMappedPortTCP() override;

  /// The host name or dotted address that clients are relayed to.
  std::string MappedHost() const;
  void SetMappedHost(const std::string& AValue);
  /// The port on MappedHost that clients are relayed to (0 until set).
  int32_t MappedPort() const { return FMappedPort.load(); }
  void SetMappedPort(int32_t AValue) { FMappedPort.store(AValue); }
  /// The most bytes held for one direction, in bytes (default 65536, at least 1).
  int32_t RelayBufferSize() const { return FRelayBufferSize.load(); }
  void SetRelayBufferSize(int32_t AValue) { FRelayBufferSize.store(AValue < 1 ? 1 : AValue); }

  /// How long a relay may move no byte either way before it ends, in milliseconds (default
  /// 0: no limit). Read as each relay begins.
  int32_t IdleTimeOut() const { return FIdleTimeOut.load(); }
  void SetIdleTimeOut(int32_t AValue) { FIdleTimeOut.store(AValue); }

  /// Connects to the mapped host, relays until both directions have ended (or either side
  /// failed, a time limit was reached, or the server ends its peers) and closes both
  /// connections. Always returns true. On the peer thread.
  bool FireExecute(TVrPeerThread* AThread) override;

private:
  mutable std::mutex FMappedHostLock;
  std::string FMappedHost;
  std::atomic<int32_t> FMappedPort{0};
  std::atomic<int32_t> FRelayBufferSize{65536};
  std::atomic<int32_t> FIdleTimeOut{0};
};

} // namespace vorn
