/*
 * Plays a connection's peer from memory: queued chunks feed the receives, and one string gathers
 * what the sends took. Both directions first count a step, which lets one chosen step fail, and
 * then cut the transfer to the configured size. Closing clears an atomic flag, while the queue and
 * the counters carry no lock.
 */
#include "vornlib/core/VrMemoryIntercept.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "vornlib/core/VrSocketHandle.h"
#include "vornlib/core/VrStackLinux.h"
#include "vornlib/core/VrTCPConnection.h"

namespace vorn {

TVrMemoryIntercept::TVrMemoryIntercept(TComponent* AOwner) : TVrConnectionIntercept(AOwner) {
  SetHandlesReceive(true);
  SetHandlesSend(true);
}

TVrMemoryIntercept* TVrMemoryIntercept::CreateFor(TVrTCPConnection& AConnection) {
  auto* transport = new TVrMemoryIntercept(&AConnection);
  AConnection.SetIntercept(transport);
  AConnection.SetInterceptEnabled(true);
  return transport;
}

void TVrMemoryIntercept::PeerSends(std::string_view ABytes) {
  // An empty chunk would make a receive return 0, which means the end of the stream.
  if (!ABytes.empty()) FInput.emplace_back(ABytes);
}

std::string TVrMemoryIntercept::Unread() const {
  std::string unread;
  for (size_t i = 0; i < FInput.size(); ++i) unread.append(FInput[i], i == 0 ? FInputOffset : 0);
  return unread;
}

std::string TVrMemoryIntercept::TakeSent() { return std::exchange(FSent, std::string()); }

void TVrMemoryIntercept::FailAt(int AStep, int AError) {
  // Turns the relative step into an absolute one: with FSteps at 3, an AStep of 2 stores 5, so the
  // second call from now fails. 0 never matches, because FailThisStep counts before it compares.
  FFailAt = AStep > 0 ? FSteps + AStep : 0;
  FFailError = AError;
  FFailed = false;
}

bool TVrMemoryIntercept::FailThisStep() {
  if (++FSteps != FFailAt) return false;
  FFailAt = 0;
  FFailed = true;
  TVrStackLinux::SetLastSocketError(FFailError);
  return true;
}

int TVrMemoryIntercept::InterceptReceive(void* ABuffer, int ACount) {
  if (FailThisStep()) return Vr_SOCKET_ERROR;
  if (FInput.empty() || ACount <= 0) return 0;
  const std::string& chunk = FInput.front();
  size_t n = std::min(chunk.size() - FInputOffset, static_cast<size_t>(ACount));
  if (FReadSize > 0) n = std::min(n, FReadSize);
  std::memcpy(ABuffer, chunk.data() + FInputOffset, n);
  FInputOffset += n;
  if (FInputOffset == chunk.size()) {
    // chunk refers to the element removed here, so it must not be used after this line.
    FInput.pop_front();
    FInputOffset = 0;
  }
  return static_cast<int>(n);
}

int TVrMemoryIntercept::InterceptSend(const void* ABuffer, int ACount) {
  if (FailThisStep()) return Vr_SOCKET_ERROR;
  if (ACount <= 0) return 0;
  size_t n = static_cast<size_t>(ACount);
  if (FWriteSize > 0) n = std::min(n, FWriteSize);
  FSent.append(static_cast<const char*>(ABuffer), n);
  return static_cast<int>(n);
}

bool TVrMemoryIntercept::HasBufferedInput() { return true; }

bool TVrMemoryIntercept::TransportOpen(const TVrSocketHandle& /*ASocket*/) { return Open(); }

void TVrMemoryIntercept::CloseTransport(TVrSocketHandle& ASocket) {
  FOpen.store(false, std::memory_order_release);
  ASocket.CloseSocketHandle(true);
}

} // namespace vorn
