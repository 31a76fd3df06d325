#pragma once
// The datagram side of the library: a component that owns one UDP socket and sends and
// receives single datagrams on it. There is no connection and no framing: one send is one
// datagram, one receive returns one datagram.

#include <cstdint>
#include <memory>
#include <string>

#include "vornlib/core/VrComponent.h"
#include "vornlib/core/VrException.h"
#include "vornlib/core/VrGlobal.h"
#include "vornlib/core/VrSocketHandle.h"

namespace vorn {

VR_DECLARE_EXCEPTION(EVrUDPException, EVrException);
/// A datagram of zero bytes arrived where data was expected.
VR_DECLARE_EXCEPTION(EVrUDPReceiveErrorZeroBytes, EVrUDPException);

/// One UDP socket, opened on first use (a send, a receive, or Active set to true) and bound
/// by the system to an ephemeral port on the first send, which it keeps while open, so that
/// replies arrive on the socket that sent the request.
///
/// Threads: used by the thread that calls it; receives block that thread (with anti-freeze
/// slices when an anti-freeze is active). Not copyable.
class TVrUDPBase : public TVrComponent {
public:
  explicit TVrUDPBase(TComponent* AOwner);
  /// Closes the socket.
  ~TVrUDPBase() override;

  /// True while the socket is open (or, while loading or designing, when it is to be
  /// opened). Setting true opens it, false closes it; while the component is being loaded
  /// or designed the value is only kept until Loaded. Throws EVrInvalidSocket and
  /// EVrSocketError when the socket cannot be opened.
  bool Active() const { return GetActive(); }
  void SetActive(bool AValue);
  /// The socket handle, created and opened when needed. Owned by the component.
  TVrSocketHandle& Binding() { return GetBinding(); }

  /// Size of the receive buffer of ReceiveString: the largest datagram received whole.
  int32_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(int32_t AValue) { FBufferSize = AValue; }
  /// Whether the socket may send to broadcast addresses; applied when the socket opens, or
  /// at once while it is open (throws EVrSocketError when the system refuses).
  bool BroadcastEnabled() const { return FBroadcastEnabled; }
  void SetBroadcastEnabled(bool AValue);

  /// Waits up to AMSec milliseconds (-1: ReceiveTimeout; WaitForever: no limit) for one
  /// datagram and copies at most ABufferSize bytes of it into ABuffer. Returns the byte
  /// count with the sender in VPeerIP and VPeerPort, or 0 with both cleared on time-out.
  /// Throws EVrUDPReceiveErrorZeroBytes for an empty datagram, EVrSocketError when the
  /// receive fails. Opens the socket when it is not open.
  int ReceiveBuffer(void* ABuffer, int ABufferSize, std::string& VPeerIP, int& VPeerPort, int AMSec = -1);
  /// One datagram of at most BufferSize bytes as text; "" on time-out.
  std::string ReceiveString(std::string& VPeerIP, int& VPeerPort, int AMSec = -1);
  std::string ReceiveString(int AMSec = -1);
  /// One datagram to AHost:APort (a name, a dotted address or an IPv6 address; the first
  /// send to an IPv6 address opens the socket again as one for both families, on a new
  /// ephemeral port). Blocks on the name lookup; throws EVrSocketError when the
  /// host cannot be resolved or the send fails, EVrPackageSizeTooBig when the datagram is
  /// too large, EVrNotAllBytesSent when it went only in part.
  void Send(const std::string& AHost, int APort, const std::string& AData);
  void SendBuffer(const std::string& AHost, int APort, const void* ABuffer, int AByteCount);

protected:
  /// Frees the binding, closing its socket.
  virtual void CloseBinding();
  virtual bool GetActive() const;
  /// Creates the binding when there is none and opens a datagram socket when it has none.
  virtual TVrSocketHandle& GetBinding();
  /// Applies BroadcastEnabled to the open socket.
  virtual void BroadcastChanged();
  /// Opens the socket of a component stored as active, now that loading has ended.
  void Loaded() override;

  // The default destination and receive time-out; published by TVrUDPClient.
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& AValue) { FHost = AValue; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t AValue) { FPort = AValue; }
  /// Milliseconds; the time-out of receives called with -1.
  int32_t ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t AValue) { FReceiveTimeout = AValue; }

private:
  std::unique_ptr<TVrSocketHandle> FBinding;
  int32_t FBufferSize = 8192;
  bool FPendingActive = false;
  std::string FHost;
  int32_t FPort = 0;
  int32_t FReceiveTimeout = WaitForever;
  bool FBroadcastEnabled = false;
};

} // namespace vorn
