#pragma once
// A transport in memory for a connection: what the peer sends is given up front, what the
// connection sends is kept, receives and sends can be cut to any size, and the Nth of them
// can be made to fail. A protocol's reader runs on it at every read size and every split of
// its input, and its dialogue with each step failing in turn, without a socket or a thread.

#include <atomic>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "vornlib/core/VrIntercept.h"
#include "vornlib/core/VrStack.h"

namespace vorn {

class TVrTCPConnection;

/// An intercept that is a connection's whole transport. Enabled on a connection without a
/// socket, it makes the connection open from the start; it reports its end of input as the
/// peer's orderly close, and the connection's close closes it. Enabled on a connection whose
/// socket is open (a client connected to a listener, say), it takes every receive and send
/// in the socket's place, and closing closes both.
///
/// A receive returns the bytes of one PeerSends call at most (so the calls mark where the
/// input is split), no more than ReadSize and never waits. A send takes at most WriteSize.
///
/// Threads: the connection's thread drives it; the connection's close may come from another
/// thread. Not for two connections at once.
class TVrMemoryIntercept : public TVrConnectionIntercept {
public:
  explicit TVrMemoryIntercept(TComponent* AOwner = nullptr);

  /// A transport owned by AConnection (freed with it), set as its intercept and enabled.
  static TVrMemoryIntercept* CreateFor(TVrTCPConnection& AConnection);

  /// Queues bytes the peer sends after those queued before. Nothing when ABytes is empty.
  void PeerSends(std::string_view ABytes);
  /// The bytes queued that no receive has taken yet.
  std::string Unread() const;
  /// What the connection has sent, in order.
  const std::string& Sent() const { return FSent; }
  /// Returns what was sent and forgets it.
  std::string TakeSent();

  /// The most one receive returns (at least 1); 0, the default, limits it only by what the
  /// connection asks for.
  size_t ReadSize() const { return FReadSize; }
  void SetReadSize(size_t AValue) { FReadSize = AValue; }
  /// The most one send takes (at least 1); 0, the default, takes all that is offered.
  size_t WriteSize() const { return FWriteSize; }
  void SetWriteSize(size_t AValue) { FWriteSize = AValue; }

  /// Makes the AStep-th receive or send from now (1: the next one) fail: it returns -1 and
  /// the stack's LastSocketError reports AError. Those after it work again. 0 fails none.
  void FailAt(int AStep, int AError = Vr_WSAECONNRESET);
  /// The receives and sends made so far, failed ones included.
  int Steps() const { return FSteps; }
  /// Whether the step FailAt asked for has failed.
  bool Failed() const { return FFailed; }

  /// Open from creation until the connection closes it.
  bool Open() const { return FOpen.load(std::memory_order_acquire); }

  int InterceptReceive(void* ABuffer, int ACount) override;
  int InterceptSend(const void* ABuffer, int ACount) override;
  /// Always true: a receive never waits (with nothing queued it is the end of input).
  bool HasBufferedInput() override;
  bool TransportOpen(const TVrSocketHandle& ASocket) override;
  void CloseTransport(TVrSocketHandle& ASocket) override;

private:
  // Counts a step; true when it is the one to fail (the error is then set).
  bool FailThisStep();

  std::deque<std::string> FInput;
  size_t FInputOffset = 0; // taken of FInput.front()
  std::string FSent;
  size_t FReadSize = 0;
  size_t FWriteSize = 0;
  int FSteps = 0;
  int FFailAt = 0; // the step that fails, 0 for none
  int FFailError = Vr_WSAECONNRESET;
  bool FFailed = false;
  std::atomic<bool> FOpen{true};
};

} // namespace vorn
