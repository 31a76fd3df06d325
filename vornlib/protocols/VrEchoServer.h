#pragma once
// The Echo server (RFC 862 over TCP): every peer gets back every byte it sends, in order,
// until it leaves.

#include "vornlib/server/VrTCPServer.h"

namespace vorn {

/// An Echo server; DefaultPort defaults to 7. Its peers are served by the protocol, so
/// OnExecute is never called; OnConnect and OnDisconnect still fire, on the peer threads.
class TVrECHOServer : public TVrTCPServer {
public:
  explicit TVrECHOServer(TComponent* AOwner);
  /// Deactivates and waits for every peer thread, which still runs this class's execute
  /// step, before this part of the object goes.
  ~TVrECHOServer() override;

  /// Sends back whatever arrives until the peer closes. On the peer thread; returns true.
  bool FireExecute(TVrPeerThread* AThread) override;
};

} // namespace vorn
