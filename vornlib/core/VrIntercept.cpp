/*
 * Supplies the neutral behaviour of a connection intercept: it remembers the socket handle, looks
 * on at the traffic without acting on it and leaves opening and closing to the socket. The
 * attachment is one atomic pointer, stored with release and read with acquire, so another thread
 * may detach it.
 */
#include "vornlib/core/VrIntercept.h"

#include "vornlib/core/VrSocketHandle.h"

namespace vorn {

TVrConnectionIntercept::TVrConnectionIntercept(TComponent* AOwner) : TVrBaseComponent(AOwner) {}

void TVrConnectionIntercept::AttachSocket(TVrSocketHandle* ASocketHandle) {
  // Stored before OnConnect fires, so a handler already finds the handle through AttachedSocket.
  FAttachedSocket.store(ASocketHandle, std::memory_order_release);
  if (OnConnect) OnConnect(this);
}

void TVrConnectionIntercept::DetachSocket() { FAttachedSocket.store(nullptr, std::memory_order_release); }

void TVrConnectionIntercept::AfterReceive(const void* /*ABuffer*/, int /*ACount*/) {}

void TVrConnectionIntercept::AfterSend(const void* /*ABuffer*/, int /*ACount*/) {}

int TVrConnectionIntercept::InterceptReceive(void* /*ABuffer*/, int /*ACount*/) { return 0; }

int TVrConnectionIntercept::InterceptSend(const void* /*ABuffer*/, int /*ACount*/) { return 0; }

bool TVrConnectionIntercept::HasBufferedInput() { return false; }

bool TVrConnectionIntercept::TransportOpen(const TVrSocketHandle& ASocket) { return ASocket.HandleAllocated(); }

void TVrConnectionIntercept::CloseTransport(TVrSocketHandle& ASocket) { ASocket.CloseSocketHandle(true); }

TVrServerIntercept::TVrServerIntercept(TComponent* AOwner) : TVrBaseComponent(AOwner) {}

} // namespace vorn
