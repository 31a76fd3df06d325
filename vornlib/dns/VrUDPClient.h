#pragma once
// The UDP client: a UDP component with a default destination and a receive time-out.

#include <string>

#include "vornlib/dns/VrUDPBase.h"

namespace vorn {

/// Sends to Host:Port by default. Same threading and ownership as TVrUDPBase.
class TVrUDPClient : public TVrUDPBase {
public:
  explicit TVrUDPClient(TComponent* AOwner) : TVrUDPBase(AOwner) {}

  /// The default destination; Port starts at 0.
  using TVrUDPBase::Host;
  using TVrUDPBase::Port;
  using TVrUDPBase::SetHost;
  using TVrUDPBase::SetPort;
  /// Milliseconds; starts at WaitForever.
  using TVrUDPBase::ReceiveTimeout;
  using TVrUDPBase::SetReceiveTimeout;

  using TVrUDPBase::Send;
  /// One datagram to Host:Port; throws as TVrUDPBase::Send.
  void Send(const std::string& AData);
};

} // namespace vorn
