#include "vornlib/server/VrSimpleServer.h"

#include <algorithm>
#include <chrono>

#include "vornlib/core/VrException.h"
#include "vornlib/core/VrResourceStrings.h"
#include "vornlib/core/VrStack.h"

namespace vorn {

TVrSimpleServer::TVrSimpleServer(TComponent* AOwner)
    : TVrTCPConnection(AOwner), FListener(std::make_unique<TVrSocketHandle>()) {}

TVrSimpleServer::~TVrSimpleServer() { StopListening(); }

void TVrSimpleServer::StopListening() noexcept {
  FListeningPort.store(0);
  FListener->CloseSocketHandle(true);
}

void TVrSimpleServer::AbortWaitForClient() noexcept {
  FAborted.store(true);
  // Shutting the listening socket down wakes the wait at once.
  FListener->CloseSocketHandle(true);
}

bool TVrSimpleServer::WaitForClient() {
  using TClock = std::chrono::steady_clock;
  TVrSocketHandle& socket = *SocketHandle();
  if (socket.HandleAllocated()) throw EVrAlreadyConnected(RSAlreadyConnected);
  ResetConnection();
  FAborted.store(false);
  struct TStop {
    TVrSimpleServer& Server;
    ~TStop() { Server.StopListening(); }
  } stop{*this};

  TVrSocketHandle& listener = *FListener;
  listener.SetIP(FBoundIP);
  listener.SetPort(FBoundPort);
  // Its family follows the bound address; "" listens on both.
  listener.AllocateSocketForIP(Vr_SOCK_STREAM, 0);
  const int32_t reuse = 1;
  listener.SetOption(Vr_SOL_SOCKET, Vr_SO_REUSEADDR, &reuse, sizeof reuse);
  listener.Bind();
  // One client is taken; a backlog of one is all the queue there is to keep.
  listener.Listen(1);
  FListeningPort.store(listener.Port());
  if (OnListening) OnListening(this);

  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(std::max(FAcceptWait, 0));
  for (;;) {
    if (FAborted.load()) return false;
    int wait = WaitForever;
    if (FAcceptWait != WaitForever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left <= 0 && FAcceptWait > 0) return false;
      wait = static_cast<int>(std::max<int64_t>(left, 0));
    }
    bool ready;
    try {
      ready = listener.WaitReadable(wait);
    } catch (const EVrConnClosedGracefully&) {
      // The listening socket was closed under the wait: an abort.
      return false;
    }
    if (FAborted.load()) return false;
    if (!ready) {
      if (FAcceptWait != WaitForever) return false;
      continue;
    }
    try {
      socket.Accept(listener);
      break;
    } catch (const EVrSocketError& e) {
      // A client that gave up while it waited in the queue is no client; the wait goes on.
      if (FAborted.load()) return false;
      if (e.LastError() != Vr_WSAECONNABORTED && e.LastError() != Vr_WSAECONNRESET) throw;
    }
  }
  StopListening();
  if (InterceptEnabled() && Intercept() != nullptr) Intercept()->AttachSocket(&socket);
  ReportStatus(TVrStatus::stConnected, {socket.PeerIP()});
  return true;
}

} // namespace vorn
