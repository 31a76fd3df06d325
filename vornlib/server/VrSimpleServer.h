#pragma once
// The one-connection server: a buffered connection that gets its peer by listening and
// accepting one client instead of connecting. Each WaitForClient listens anew, takes one
// client and stops listening, so the server serves one client at a time and can be armed
// again once it has let the last one go.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "vornlib/core/VrSocketHandle.h"
#include "vornlib/core/VrTCPConnection.h"
#include "vornlib/rtl/VrClasses.h"

namespace vorn {

/// A TCP connection whose peer is the one client that connects while WaitForClient waits.
///
/// Threads: used by one thread, which WaitForClient blocks (with an active anti-freeze the
/// wait is cut into slices and the window's events are handled between them). The one call
/// allowed from another thread, or from a handler that runs during those slices, is
/// AbortWaitForClient. Events run on the waiting thread.
class TVrSimpleServer : public TVrTCPConnection {
public:
  explicit TVrSimpleServer(TComponent* AOwner);
  /// Closes the listening socket and the connection without events.
  ~TVrSimpleServer() override;

  /// Listens on BoundIP:BoundPort, waits up to AcceptWait for one client, makes it the peer
  /// and stops listening (so clients that come later are refused). The listening socket
  /// reuses its address: a port whose last connection this server closed itself (and which
  /// the system therefore still holds for a while) can be listened on again at once.
  /// Returns true when a client was taken; false when the wait ended without one (AcceptWait
  /// passed, or AbortWaitForClient). Blocks. Reports "Connected." and fires OnListening once
  /// listening. Throws EVrAlreadyConnected while a peer is connected, EVrCouldNotBindSocket
  /// when the address is in use, EVrSocketError for other failures of the socket calls.
  bool WaitForClient();
  /// Ends a WaitForClient in progress, which then returns false; nothing otherwise. Any
  /// thread; never throws.
  void AbortWaitForClient() noexcept;

  /// The local address to listen on; "" (the default) listens on every address of both
  /// families, "0.0.0.0" on IPv4's and "::" on IPv6's only.
  const std::string& BoundIP() const { return FBoundIP; }
  void SetBoundIP(const std::string& AValue) { FBoundIP = AValue; }
  /// The local port to listen on; 0 (the default) lets the system choose one, which
  /// ListeningPort tells.
  int32_t BoundPort() const { return FBoundPort; }
  void SetBoundPort(int32_t AValue) { FBoundPort = AValue; }
  /// The longest wait of WaitForClient, in milliseconds; WaitForever (the default) waits
  /// until a client comes or the wait is aborted.
  int AcceptWait() const { return FAcceptWait; }
  void SetAcceptWait(int AValue) { FAcceptWait = AValue; }
  /// The port being listened on during a wait (from OnListening on); 0 otherwise.
  int32_t ListeningPort() const { return FListeningPort.load(); }

  /// Fired on the waiting thread once the socket listens, before the wait.
  TNotifyEvent OnListening;

private:
  void StopListening() noexcept;

  std::string FBoundIP;
  int32_t FBoundPort = 0;
  int FAcceptWait = WaitForever;
  std::atomic<int32_t> FListeningPort{0};
  std::atomic<bool> FAborted{false};
  // The listening socket; its close may come from another thread (AbortWaitForClient).
  std::unique_ptr<TVrSocketHandle> FListener;
};

} // namespace vorn
