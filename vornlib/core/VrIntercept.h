#pragma once
// Intercepts: objects that see, or take over, every byte a connection exchanges with its
// socket. Encryption plugs in here: a connection intercept that handles receives and sends
// turns the socket's bytes into plain text and back; a server intercept makes one
// connection intercept for each connection a server accepts.

#include <atomic>
#include <string>

#include "vornlib/core/VrBaseComponent.h"
#include "vornlib/rtl/VrClasses.h"

namespace vorn {

class TVrSocketHandle;

/// The intercept of one connection. The base sees the traffic (AfterReceive, AfterSend) and
/// passes it on; a subclass that sets HandlesReceive or HandlesSend replaces the socket's
/// receive or send with InterceptReceive or InterceptSend.
///
/// Threads: the connection's thread calls every operation, except that a close from another
/// thread (a server ending its peers) calls DetachSocket there; the base's attachment is
/// safe to change from any thread, and a subclass that keeps state of its own guards it.
class TVrConnectionIntercept : public TVrBaseComponent {
public:
  explicit TVrConnectionIntercept(TComponent* AOwner);

  /// Remembers the socket handle it serves (not owned), then fires OnConnect.
  virtual void AttachSocket(TVrSocketHandle* ASocketHandle);
  /// Forgets the socket handle; the connection calls it when it closes.
  virtual void DetachSocket();
  /// Sees ACount bytes just received (after InterceptReceive when it handled the receive).
  virtual void AfterReceive(const void* ABuffer, int ACount);
  /// Sees the bytes offered to the send that just took place (all of them, not only those
  /// the send took).
  virtual void AfterSend(const void* ABuffer, int ACount);
  /// In place of the socket's receive when HandlesReceive: fills at most ACount bytes of
  /// ABuffer and returns the count, 0 for the end of the stream, or -1 for a failure whose
  /// error number the stack's LastSocketError reports. Blocks. The base returns 0.
  virtual int InterceptReceive(void* ABuffer, int ACount);
  /// In place of the socket's send when HandlesSend: the count taken, or -1 as above.
  /// Blocks. The base returns 0.
  virtual int InterceptSend(const void* ABuffer, int ACount);
  /// Whether received bytes already wait inside the intercept (decrypted ahead of the
  /// caller, or scripted), so that InterceptReceive returns at once: the connection then
  /// receives without waiting for its socket first. Asked only when HandlesReceive. The
  /// base holds none.
  virtual bool HasBufferedInput();
  /// Whether the connection served, whose socket is ASocket, is open. The base asks the
  /// socket; an intercept that is a transport of its own, with no socket under it, answers
  /// for itself. May be called from any thread.
  virtual bool TransportOpen(const TVrSocketHandle& ASocket);
  /// Closes the connection's transport, when the connection closes: the base closes
  /// ASocket (shut down both ways and released, its addresses cleared). Never throws; may
  /// be called from another thread than the connection's, like CloseSocketHandle.
  virtual void CloseTransport(TVrSocketHandle& ASocket);

  /// The socket handle served, none when detached.
  TVrSocketHandle* AttachedSocket() const { return FAttachedSocket.load(std::memory_order_acquire); }
  bool HandlesReceive() const { return FHandlesReceive; }
  bool HandlesSend() const { return FHandlesSend; }
  /// The host, as named by the caller, that the connection was made to (a client sets it
  /// before AttachSocket; empty for accepted connections): a name where the caller gave one,
  /// so that a security layer can check the peer against the name rather than its address.
  const std::string& PeerHostName() const { return FPeerHostName; }
  void SetPeerHostName(const std::string& AValue) { FPeerHostName = AValue; }

  /// Fired on attaching, on the thread that attaches.
  TNotifyEvent OnConnect;

protected:
  void SetHandlesReceive(bool AValue) { FHandlesReceive = AValue; }
  void SetHandlesSend(bool AValue) { FHandlesSend = AValue; }

private:
  std::atomic<TVrSocketHandle*> FAttachedSocket{nullptr};
  std::string FPeerHostName;
  bool FHandlesReceive = false;
  bool FHandlesSend = false;
};

/// The intercept of a server: it prepares what all its connections share (a security
/// context, say) and makes the intercept of each accepted connection.
class TVrServerIntercept : public TVrBaseComponent {
public:
  explicit TVrServerIntercept(TComponent* AOwner);

  /// Prepares the shared state. May block; throws what the preparation throws.
  virtual void InitIntercept() = 0;
  /// Makes the intercept of the newly accepted socket ASocketHandle, on the server's
  /// listener thread; may block (a handshake) and throw, which drops that client. A server
  /// that is deactivated meanwhile closes ASocketHandle, so a wait on it returns. Each call
  /// makes a new intercept, which the server takes out of its owner's tree (if it was
  /// made with an owner) and frees together with the connection, on the peer's thread.
  /// What it shares with this intercept must outlive the server's peers.
  virtual TVrConnectionIntercept* AcceptIntercept(TVrSocketHandle* ASocketHandle) = 0;
};

} // namespace vorn
