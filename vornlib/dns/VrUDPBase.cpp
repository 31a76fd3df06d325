/*
 * Opens one datagram socket on demand and sends or receives single datagrams on it. Sending and
 * receiving both go through GetBinding, so either one opens the socket; CloseBinding drops it, and
 * the next use starts with a new one. The broadcast setting outlives the socket and is applied
 * again when another is opened.
 */
#include "vornlib/dns/VrUDPBase.h"

#include <algorithm>

#include "vornlib/core/VrStack.h"
#include "vornlib/dns/VrDNSResourceStrings.h"

namespace vorn {

TVrUDPBase::TVrUDPBase(TComponent* AOwner) : TVrComponent(AOwner) {}

TVrUDPBase::~TVrUDPBase() { CloseBinding(); }

bool TVrUDPBase::GetActive() const { return FPendingActive || (FBinding && FBinding->HandleAllocated()); }

void TVrUDPBase::SetActive(bool AValue) {
  if (AValue == Active()) {
    return;
  }
  if (IsLoading() || IsDesigning()) {
    FPendingActive = AValue;
  } else if (AValue) {
    GetBinding();
  } else {
    CloseBinding();
  }
}

void TVrUDPBase::Loaded() {
  TVrComponent::Loaded();
  bool pending = FPendingActive;
  // Cleared first: Active() reports this flag, so SetActive(true) would otherwise see no change
  // and return without opening the socket.
  FPendingActive = false;
  SetActive(pending);
}

TVrSocketHandle& TVrUDPBase::GetBinding() {
  if (!FBinding) {
    FBinding = std::make_unique<TVrSocketHandle>();
  }
  if (!FBinding->HandleAllocated()) {
    FBinding->AllocateSocket(Vr_SOCK_DGRAM, 0);
    BroadcastChanged();
  }
  return *FBinding;
}

// Ends the life of the handle GetBinding returned, so a reference kept from before must be fetched
// again.
void TVrUDPBase::CloseBinding() { FBinding.reset(); }

void TVrUDPBase::BroadcastChanged() {
  int32_t value = FBroadcastEnabled ? -1 : 0;
  FBinding->SetOption(Vr_SOL_SOCKET, Vr_SO_BROADCAST, &value, sizeof value);
}

void TVrUDPBase::SetBroadcastEnabled(bool AValue) {
  if (AValue == FBroadcastEnabled) {
    return;
  }
  FBroadcastEnabled = AValue;
  if (FBinding && FBinding->HandleAllocated()) {
    BroadcastChanged();
  }
}

int TVrUDPBase::ReceiveBuffer(void* ABuffer, int ABufferSize, std::string& VPeerIP, int& VPeerPort, int AMSec) {
  int timeout = AMSec == -1 ? FReceiveTimeout : AMSec;
  TVrSocketHandle& binding = GetBinding();
  if (!binding.WaitReadable(timeout)) {
    VPeerIP.clear();
    VPeerPort = 0;
    return 0;
  }
  int count = binding.ReceiveFrom(ABuffer, ABufferSize, 0, VPeerIP, VPeerPort);
  GlobalStack()->CheckResult(count);
  // An empty datagram raises, which leaves a return of 0 to mean a time-out alone.
  if (count == 0) {
    throw EVrUDPReceiveErrorZeroBytes(RSUDPReceiveErrorZeroBytes);
  }
  return count;
}

std::string TVrUDPBase::ReceiveString(std::string& VPeerIP, int& VPeerPort, int AMSec) {
  // A negative size would become a huge one in the cast to size_t, so it counts as 0.
  std::string data(static_cast<size_t>(std::max(FBufferSize, 0)), '\0');
  data.resize(
      static_cast<size_t>(ReceiveBuffer(data.data(), static_cast<int>(data.size()), VPeerIP, VPeerPort, AMSec)));
  return data;
}

std::string TVrUDPBase::ReceiveString(int AMSec) {
  std::string ip;
  int port = 0;
  return ReceiveString(ip, port, AMSec);
}

void TVrUDPBase::Send(const std::string& AHost, int APort, const std::string& AData) {
  SendBuffer(AHost, APort, AData.data(), static_cast<int>(AData.size()));
}

void TVrUDPBase::SendBuffer(const std::string& AHost, int APort, const void* ABuffer, int AByteCount) {
  // Looked up before GetBinding, so that a failed lookup opens no socket.
  std::string address = GlobalStack()->ResolveHostAddress(AHost);
  TVrSocketHandle& binding = GetBinding();
  if (TVrStack::AddressFamily(address) == Vr_AF_INET6 && binding.SocketFamily() != Vr_AF_INET6) {
    // An IPv4 socket cannot reach an IPv6 server: the socket is opened again as a
    // dual-stack one, which reaches both (IPv4 through mapped addresses).
    binding.AllocateSocketForIP(Vr_SOCK_DGRAM, 0);
    // The option was set on the socket just replaced, and the new one starts without it.
    BroadcastChanged();
  }
  binding.SendTo(address, APort, ABuffer, AByteCount);
}

} // namespace vorn
