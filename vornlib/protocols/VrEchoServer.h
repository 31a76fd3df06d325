#pragma once
// The Echo server (RFC 862 over TCP): every peer gets back every byte it sends, in order,
// until it leaves.

#include <atomic>
#include <cstdint>

#include "vornlib/server/VrTCPServer.h"

namespace vorn {

/// An Echo server; DefaultPort defaults to 7. Its peers are served by the protocol, so
/// OnExecute is never called; OnConnect and OnDisconnect still fire, on the peer threads.
///
/// SendTimeOut (the TCP server's) is 60000 here: a peer that does not read back what it sent
/// within a minute of each echo is closed.
class TVrECHOServer : public TVrTCPServer {
public:
  explicit TVrECHOServer(TComponent* AOwner);
  /// Deactivates and waits for every peer thread, which still runs this class's execute
  /// step, before this part of the object goes.
  ~TVrECHOServer() override;

  /// How long a peer may send nothing, in milliseconds (default 600000, ten minutes); 0 or
  /// less means no limit. A peer silent for longer is closed, so that idle connections do
  /// not hold their threads for ever. Read as each wait for the peer begins; may be set
  /// from any thread.
  int32_t IdleTimeOut() const { return FIdleTimeOut.load(); }
  void SetIdleTimeOut(int32_t AValue) { FIdleTimeOut.store(AValue); }

  /// Sends back whatever arrives until the peer closes or has been idle for IdleTimeOut. On
  /// the peer thread; returns true.
  bool FireExecute(TVrPeerThread* AThread) override;

private:
  std::atomic<int32_t> FIdleTimeOut{600000};
};

} // namespace vorn
