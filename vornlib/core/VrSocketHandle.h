#pragma once
// Socket handles: one socket with its local and remote address, the raw calls of the stack
// made on it, and the library's one waiting primitive (WaitReadable, where the anti-freeze
// gets its turn). A connection owns one handle; a server owns a collection of them as its
// bindings.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrStack.h"
#include "vornlib/rtl/VrClasses.h"

namespace vorn {

/// A datagram larger than the system sends in one piece.
VR_DECLARE_EXCEPTION(EVrPackageSizeTooBig, EVrSocketHandleError);
/// A datagram sent only in part.
VR_DECLARE_EXCEPTION(EVrNotAllBytesSent, EVrSocketHandleError);
/// A handle used while no component exists, so that there is no socket stack.
VR_DECLARE_EXCEPTION(EVrNoSocketStack, EVrSocketHandleError);

class TVrSocketHandles;

/// One socket and its addresses.
///
/// Threads: one thread drives a handle (its owner's thread, or a server's listener for a
/// binding). Any other thread may call CloseSocketHandle while that thread is blocked in a
/// wait, a receive, a send, an accept or a connect on it: the close shuts the socket down
/// in both directions at once, which wakes every such call (a receive then sees the end of
/// the stream, a send fails with error 10058), and the descriptor itself is released only
/// when the last call using it has returned. A blocked thread therefore never touches a
/// descriptor number that the system has already given to another socket. The address
/// properties may be read from any thread.
///
/// The stack lives while any component does (the first one makes it, the last one frees
/// it): every call that needs it, raw ones included, throws EVrNoSocketStack when a handle
/// is used without one. Closing never needs it.
///
/// Copying is not allowed; Assign copies the addresses only.
class TVrSocketHandle : public TCollectionItem {
public:
  /// A hold on the open socket for the duration of one raw call made outside the handle
  /// (a wait on several sockets, an accept into another handle, a file transmitter): while
  /// a use lives, a close elsewhere shuts the socket down but does not release its
  /// descriptor. Handle() is Vr_INVALID_SOCKET when the handle had no socket.
  class TUse {
  public:
    TUse() = default;
    TVrSocket Handle() const;
    explicit operator bool() const { return static_cast<bool>(FDescriptor); }

  private:
    friend class TVrSocketHandle;
    struct TDescriptor;
    explicit TUse(std::shared_ptr<TDescriptor> ADescriptor) : FDescriptor(std::move(ADescriptor)) {}
    std::shared_ptr<TDescriptor> FDescriptor;
  };

  /// A handle in ACollection (which owns it from then on and gives it its DefaultPort), or a
  /// free-standing one when ACollection is none.
  explicit TVrSocketHandle(TCollection* ACollection = nullptr);
  /// Closes an open socket (without events).
  ~TVrSocketHandle() override;

  /// From another TVrSocketHandle: copies IP, Port, PeerIP and PeerPort, never the socket.
  void Assign(const TPersistent* ASource) override;

  /// Closes an open socket first (clearing the addresses), then opens a new Internet socket
  /// of AFamily (Vr_AF_INET or Vr_AF_INET6). Throws EVrInvalidSocket.
  void AllocateSocket(int AType = Vr_SOCK_STREAM, int AProtocol = 0, int AFamily = Vr_AF_INET);
  /// AllocateSocket for the family that IP names, keeping IP and Port: an IPv6 address gives
  /// an IPv6-only socket, a dotted address an IPv4 one, and "" one socket for both families
  /// (IPv6 with IPv4 through mapped addresses; IPv4 alone on a system without IPv6). Throws
  /// EVrInvalidSocket, and EVrSocketError when the families cannot be set.
  void AllocateSocketForIP(int AType = Vr_SOCK_STREAM, int AProtocol = 0);
  /// The family of the open socket (Vr_AF_INET or Vr_AF_INET6). Throws EVrSocketError.
  int SocketFamily();
  /// Nothing when no socket is open. Otherwise shuts the socket down in both directions
  /// (the peer gets the same orderly close; waits and receives blocked on it in other
  /// threads return), lets the descriptor go (released by the last call still using it)
  /// and clears the peer address, and the local one when AResetLocal. Never throws; may be
  /// called from any thread.
  virtual void CloseSocketHandle(bool AResetLocal = true);
  /// Connects to PeerIP:PeerPort; blocks until connected or failed. Returns the raw result
  /// (-1 on failure; the caller checks it). On success the addresses are read back.
  virtual int Connect(int AFamily = Vr_AF_INET);
  /// Called for each attempt of ConnectToFirst on its new socket before it connects to the
  /// address: binds, sets options, reports. May throw, which ends the whole connect.
  using TConnectAttemptSetup = std::function<void(TVrSocket ASocket, const std::string& AAddress)>;
  /// Connects to the first of AAddresses (either family) that answers on APort, trying them
  /// in their order: each attempt gets a socket of its address's family, and the next one
  /// starts when the one before has failed or after AStaggerMs without an outcome, while
  /// the earlier ones go on (non-blocking connects waited on together, no thread each). The
  /// first connected wins and becomes the handle's socket (blocking again; the addresses
  /// read back); the others are closed. A single address gets the plain blocking connect.
  /// The handle holds a pending attempt's socket all the time, so that CloseSocketHandle
  /// from another thread ends the connect at once (EVrSocketError 10053). Blocks; without
  /// an outcome the system's connect time-out ends each attempt, and ATimeOutMs (when above
  /// 0) all of them together (EVrSocketError 10060). Throws EVrSocketError with the last
  /// attempt's error when none connects, and what ASetup throws.
  void ConnectToFirst(const std::vector<std::string>& AAddresses, int APort, int AStaggerMs,
                      const TConnectAttemptSetup& ASetup, int ATimeOutMs = 0);
  /// Binds a raw socket to AIP ("" = any) and APort, as Bind does. Throws
  /// EVrCouldNotBindSocket when the address is in use, else EVrSocketError.
  static void BindSocket(TVrSocket ASocket, const std::string& AIP, int APort);
  /// One datagram into ABuffer; AIP and APort receive the sender. Blocks; raw result.
  virtual int ReceiveFrom(void* ABuffer, int ALength, int AFlags, std::string& AIP, int& APort);
  /// Raw send and receive on the socket; block. Without a socket (closed here, perhaps by
  /// another thread on the way in) Receive returns 0, the end of the stream; Send and the
  /// other raw calls fail with the system's error for a bad socket.
  int Send(const void* ABuffer, int ALength, int AFlags = 0);
  int Receive(void* ABuffer, int ALength, int AFlags = 0);
  /// Throws EVrSocketError.
  void SetOption(int ALevel, int AOptionName, const void* AValue, int AValueLength);
  /// Binds to IP and Port (0 = any) and reads the address and chosen port back (IP "" of
  /// a socket for both families reads back as "0.0.0.0", as on IPv4 alone). Throws
  /// EVrCouldNotBindSocket when the address is in use, else EVrSocketError.
  void Bind();
  /// Throws EVrSocketError.
  void Listen(int ABacklog = 5);
  /// Accepts a connection of the listening socket AListener into this handle (which must
  /// hold no socket); blocks. Afterwards IP/Port are the local end and PeerIP/PeerPort the
  /// client. Throws EVrSocketError.
  void Accept(TVrSocket AListener);
  /// The same, holding AListener's socket for the call, so that a close of the listener in
  /// another thread only wakes the accept. Throws EVrSocketError (10058 when AListener has
  /// no socket).
  void Accept(TVrSocketHandle& AListener);
  /// Accept for a non-blocking listening socket AListener: false, with this handle left as
  /// it is, when no connection is waiting. Throws EVrSocketError.
  bool AcceptWaiting(TVrSocket AListener);
  /// Makes the socket's calls return at once (Vr_WSAEWOULDBLOCK) instead of blocking, or
  /// block again. Throws EVrSocketError.
  void SetNonBlocking(bool AValue);
  void AssignPeer(const std::string& AIP, int APort);
  /// One datagram to AIP:APort. Throws EVrPackageSizeTooBig when it is too large for the
  /// system, EVrNotAllBytesSent when only a part went, EVrSocketError on other failures.
  void SendTo(const std::string& AIP, int APort, const void* ABuffer, int ACount);
  /// True when data, or the peer's close, can be read within ATimeout milliseconds
  /// (WaitForever, or any negative value, waits without limit). Blocks; with an active
  /// anti-freeze the wait is cut into slices of its IdleTimeOut and the anti-freeze runs
  /// after each (on the main thread). A failed wait counts as not readable. Throws
  /// EVrConnClosedGracefully when no socket is open.
  bool WaitReadable(int ATimeout);
  /// Read the local / remote address of the socket. Throw EVrSocketError.
  void RefreshLocal();
  void RefreshPeer();
  /// Forgets the socket (releasing it like a close, but without shutting it down) and the
  /// peer address, and the local address when AResetLocal.
  void ClearHandle(bool AResetLocal = true);

  /// Holds the open socket for one outside call (see TUse).
  TUse Use() const;

  /// The raw socket, Vr_INVALID_SOCKET when none. Only meaningful to the thread that drives
  /// the handle; another thread may close it at any time.
  TVrSocket Handle() const { return FHandle.load(std::memory_order_acquire); }
  bool HandleAllocated() const { return Handle() != Vr_INVALID_SOCKET; }

  std::string IP() const;
  void SetIP(const std::string& AValue);
  int32_t Port() const;
  void SetPort(int32_t AValue);
  std::string PeerIP() const;
  int32_t PeerPort() const;

protected:
  /// One wait for readability of at most ATimeout milliseconds, without slicing and without
  /// the anti-freeze; true when readable (or closed meanwhile). A failed wait is false.
  virtual bool SelectReadable(int ATimeout);

private:
  // Takes the descriptor and, when there was one, clears the addresses with it.
  std::shared_ptr<TUse::TDescriptor> TakeDescriptor(bool AResetLocal);
  // The peer address, and the local one when AResetLocal; FLock held.
  void ClearAddresses(bool AResetLocal);
  void SetDescriptor(TVrSocket ASocket);
  // Makes ANew the handle's descriptor if it still holds AExpected; false when another
  // thread has closed the handle meanwhile.
  bool ReplaceDescriptor(const std::shared_ptr<TUse::TDescriptor>& AExpected,
                         const std::shared_ptr<TUse::TDescriptor>& ANew);
  bool WaitSlice(int ATimeout);
  void RefreshAddress(bool APeer);

  // FLock guards the descriptor reference and the addresses; FHandle mirrors the
  // descriptor for lock-free reads.
  mutable std::mutex FLock;
  std::shared_ptr<TUse::TDescriptor> FDescriptor;
  std::atomic<TVrSocket> FHandle{Vr_INVALID_SOCKET};
  std::string FIP;
  std::string FPeerIP;
  int32_t FPort = 0;
  int32_t FPeerPort = 0;
  // IP reads "0.0.0.0" for a socket bound to every address of both families: this says so,
  // so that the next socket serves both again (cleared by SetIP).
  bool FBothFamilies = false;
};

/// The owned collection of socket handles a server keeps as its bindings. New items start
/// with DefaultPort.
class TVrSocketHandles : public TOwnedCollection {
public:
  explicit TVrSocketHandles(TPersistent* AOwner);

  TVrSocketHandle* Add();
  TVrSocketHandle* Items(int AIndex) const;
  int32_t DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(int32_t AValue) { FDefaultPort = AValue; }

private:
  int32_t FDefaultPort = 0;
};

} // namespace vorn
